#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "QORCryptXML/src/xml/CXmlString.h"
#include "foundation/qorstd/QORArray.h"

namespace QORCryptXmlLib {

// Appends the bytes of a Base64 text and returns their number ("" gives 0).
// Null: XmlException 102 "in = NULL"; undecodable: 111.
int XmlBase64Decode(const char* text, qorstd::QORByteArray& out);
int XmlBase64Decode(const std::string& text, qorstd::QORByteArray& out);

// Appends the Base64 text and returns its length. Line mode 0: one line; 1: lines of 76
// separated by "\r\n"; other: separated by "\n". Null data: 102 "in = NULL"; length 0:
// 102 "len = 0"; encoder failure: 110. Nothing is appended on failure.
int XmlBase64Encode(const unsigned char* data, std::size_t length, std::string& out, int lineMode);
int XmlBase64Encode(const qorstd::QORByteArray& data, std::string& out, int lineMode);

// Percent-decoding of a reference URI ("+" stays); returns the output's length. An empty
// input leaves the output untouched; a failure (195) leaves it unchanged.
int XmlUriDecode(const CXmlString& in, CXmlString& out);
// Why text is no URI reference, or null when it is one. A Reference's URI is an xs:anyURI:
// after XML Schema's whitespace collapse and the escaping of what may stand unescaped in
// one (spaces, controls, characters outside ASCII, and < > " { } | \ ^ `), it must be a
// URI reference (RFC 3986, 4.1) in which every '%' begins an escape of two hexadecimal
// digits, as XmlUriDecode reads them.
const wchar_t* UriReferenceFault(std::string_view text);
// Why text cannot be the URI of a detached signature's content, or null when it can: it must
// be a URI reference (UriReferenceFault) that names the whole of something outside the
// signature document, as the digest covers the whole content. So not "" (nor only
// whitespace), no raw '#' (a fragment; "%23" is a '#' of a name), and no escape "%00" (a
// decoded name ends at its NUL: "a%00b.pdf" would name "a").
const wchar_t* ContentUriFault(std::string_view text);
// "" when text is a content URI; else "<what> is not a URI reference: <fault>." or "<what>
// does not name the whole content: <fault>." with ContentUriFault's fault.
std::wstring ContentUriRefusal(std::string_view text, const wchar_t* what);
// XmlException 102 with ContentUriRefusal's text when text is no content URI.
void RequireContentUri(std::string_view text, const wchar_t* what);
// Two hexadecimal digits as a byte; another character: 195.
unsigned char XmlHexPairToByte(char high, char low);
// Pairs of characters from the start (an odd length ends in a one-character piece), each
// read with XmlHexDigitsToInt; returns the vector's size after the append.
std::size_t XmlHexToBytes(const char* text, qorstd::QORByteArray& out);
// Place values from the last character; "x" or "X" ends the reading ("0x" is ignored).
int XmlHexDigitsToInt(const char* text);
// Removes from the end every character that occurs in the set (null: nothing).
void TrimRight(std::string& text, const char* characters);
std::string XmlWideToUtf8(const wchar_t* text);
// Text a signer writes into the document must be UTF-8 of XML 1.0 characters
// (qorstd::IsXmlText): otherwise XmlException 102 naming what (e.g. L"URI").
void RequireXmlText(const CXmlString& text, const wchar_t* what);
void RequireXmlText(const std::string& text, const wchar_t* what);

}  // namespace QORCryptXmlLib
