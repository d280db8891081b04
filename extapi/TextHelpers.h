#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/qorstd/Wiped.h"

// Text, Base64 and result-buffer helpers of the extended family.
namespace MrvxApi {

// ---- Result buffers (released by the host with MrvxFreeBuffer) ----
// 0, or 0x87820005 when no block of count bytes can be had (*out untouched).
std::int32_t AllocResultBuffer(std::size_t count, char** out, bool secret = false);
// Null text or null out: 0x87820011; else a copy of the text up to its first NUL.
// Secret buffers are wiped when released.
std::int32_t CopyResultText(const char* text, char** out, bool secret = false);
std::int32_t CopyResultText(const std::string& text, char** out, bool secret = false);
// Wide text as UTF-8, then as CopyResultText (the caller checks out). The conversion's
// buffers are wiped, so a secret text leaves no copy behind.
std::int32_t CopyResultTextUtf8(const wchar_t* text, char** out, bool secret = false);
std::int32_t CopyResultTextUtf8(const std::wstring& text, char** out);
void ReleaseResultBuffer(const void* buffer);

// ---- Base64 ----
// Strict decoding (QOR_BASE64_STRICT): the standard alphabet in whole groups of four with
// "=" padding only at the end, white space anywhere, PEM armour lines ("-----...") skipped. Appends the bytes
// and returns their count; "" appends nothing. Null: MrvxException 100 "in = NULL";
// anything else: 104.
std::size_t DecodeBase64Text(const char* text, std::vector<std::uint8_t>& out);
std::size_t DecodeBase64Text(std::string_view text, std::vector<std::uint8_t>& out);
// Standard Base64 appended to out; lineMode 0 one line, 1 CR LF and 2 LF after every 76
// characters (not at the end). Null data: 100 "in = NULL"; no bytes: 100 "len = 0";
// encoder failure: 105.
std::size_t EncodeBase64Bytes(const std::uint8_t* data, std::size_t count, std::string& out,
                              int lineMode = 0);
std::size_t EncodeBase64Bytes(const std::vector<std::uint8_t>& data, std::string& out, int lineMode = 0);

// ---- Character sets ----
// Caller text, UTF-8, as wide text; null gives "". Text that is not UTF-8 of Unicode scalar
// values (of XML 1.0 characters under the Xml rule) throws MrvxException 100
// (MRVX_E_INVALID_ARGUMENT) saying which text and why: it is refused, never emptied.
std::wstring FromUtf8(const char* text, const wchar_t* what = L"text");
std::wstring FromUtf8Xml(const char* text, const wchar_t* what = L"text");
// The same check for caller text that goes on as UTF-8.
void RequireUtf8(const char* text, const wchar_t* what);
// Wide text in a character set ("char" is UTF-8 here); null gives "". A failure throws
// MrvxException 100 saying why.
std::string WideToCharset(const wchar_t* text, const char* charset);
// The same for a secret: every buffer of the conversion is wiped, and so is the result.
qorstd::WipedText WideToCharsetWiped(const wchar_t* text, const char* charset);
std::string WideToNarrow(const wchar_t* text, bool ascii);
std::string ToUtf8(const std::wstring& text);
// Text the library holds itself (names of files and entries, fixed texts) as wide text;
// "" when it is not UTF-8 text.
std::wstring NarrowToWide(const char* text);
// How a caller's text appears in a log: "null", the text, or a note that it is no UTF-8
// text. Never throws.
std::wstring ShowText(const char* text);
// How a path of the file system appears in a log: its text, each byte that is no part of
// UTF-8 text as "\xNN". Never throws but for lack of memory.
std::wstring ShowPath(std::string_view path);

// ---- Text ----
std::string ToUpperCopy(std::string text);
std::wstring ToUpperCopyW(std::wstring text);
std::string Trim(std::string text, const char* set);
std::wstring TrimW(std::wstring text, const wchar_t* set);
std::wstring TrimRightW(std::wstring text, const wchar_t* set);
// Removes the text from the last occurrence of pattern on; unchanged without one.
std::wstring EraseFromLast(std::wstring text, const wchar_t* pattern);
// Removes every occurrence of a non-empty pattern.
std::string EraseAll(std::string text, std::string_view pattern);
std::wstring ReplaceAllW(std::wstring text, std::wstring_view from, std::wstring_view to);
// Non-empty runs between delimiter characters.
std::vector<std::wstring> SplitW(const std::wstring& text, const wchar_t* delimiters);
std::vector<std::string> SplitString(const std::string& text, const char* delimiters);

}  // namespace MrvxApi
