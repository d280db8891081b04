/*
 * Converts between bytes and the text forms used in signature documents (Base64, hexadecimal,
 * percent escapes, UTF-8) and checks text before it is written there. The URI checks build on each
 * other: escapes are examined first, then the syntax, then whether the URI can name a whole
 * outside content. The fault functions return a reason or null, and the Require functions turn a
 * failed check into an exception. Decoders of bytes append to the caller's buffer, so earlier
 * content stays in place.
 */
#include "QORCryptXML/src/xml/XmlEncoding.h"

#include <libxml/uri.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "QORCrypt2/src/internal/TextConversion.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlOwners.h"
#include "foundation/cutil/qor_base64.h"
#include "foundation/qorstd/Convert.h"

namespace QORCryptXmlLib {
namespace {

// A multiple of 4, so a full line holds 19 whole Base64 groups, or 57 bytes.
constexpr int kBase64LineLength = 76;

struct CFree {
  void operator()(void* p) const noexcept { std::free(p); }
};

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The position of the first '%' (an escape read whole, "%2500" is "%25" and "00") for which
// found is true, or npos.
template <typename Found>
std::size_t FirstEscapeWhere(std::string_view text, Found found) {
  // Moving on by 3 skips the two digits of an escape. A search that starts beyond the end yields
  // npos, so a '%' near the end is harmless here.
  for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 3)) {
    if (found(i)) return i;
  }
  return std::string_view::npos;
}

// The position of the first '%' that does not begin an escape of two hexadecimal digits,
// or npos.
std::size_t FirstBadEscape(std::string_view text) {
  return FirstEscapeWhere(text, [text](std::size_t i) {
    // The length test comes first and guards the two reads after it: in "ab%4" the '%' is at 2,
    // and 4 - 2 = 2 characters are too few.
    return text.size() - i < 3 || HexDigitValue(text[i + 1]) < 0 || HexDigitValue(text[i + 2]) < 0;
  });
}

// The URI reference an xs:anyURI value stands for (XML Schema 1.0, 3.2.17): whitespace
// collapsed, then the characters that XLink 1.0, 5.4 escapes written as %HH of their bytes.
std::string AnyUriReference(std::string_view value) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  // '%' is missing on purpose from this set: escapes already in the value must pass through
  // unchanged, not become "%25".
  static constexpr std::string_view kEscapedAscii = "<>\"{}|\\^`";
  std::string reference;
  bool spaceBefore = false;
  for (const char c : value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // Whitespace is only remembered here and written when another character follows. Leading and
      // trailing runs therefore vanish and an inner run becomes one escape: " a \n b " gives
      // "a%20b".
      spaceBefore = !reference.empty();
      continue;
    }
    if (spaceBefore) reference += "%20";
    spaceBefore = false;
    // Where char is signed, a byte such as 0xC3 would be negative and index the digit table
    // wrongly. As unsigned it gives 12 and 3, hence "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || kEscapedAscii.find(c) != std::string_view::npos) {
      reference += '%';
      reference += kHexDigits[byte >> 4];
      reference += kHexDigits[byte & 0x0F];
    } else {
      reference += c;
    }
  }
  return reference;
}

}  // namespace

int XmlBase64Decode(const char* text, qorstd::QORByteArray& out) {
  if (text == nullptr) ThrowXmlException(102, L"in = NULL");
  if (text[0] == '\0') return 0;
  int length = 0;
  // The decoder's buffer is released with std::free, also when the insert below throws.
  std::unique_ptr<unsigned char, CFree> bytes(QOR_Base64_Decode(text, &length));
  if (!bytes || length < 0) ThrowXmlException(111, nullptr);
  // Appending comes after the checks, so undecodable text leaves the output as it was.
  out.insert(out.end(), bytes.get(), bytes.get() + length);
  return length;
}

int XmlBase64Decode(const std::string& text, qorstd::QORByteArray& out) {
  return XmlBase64Decode(text.c_str(), out);
}

int XmlBase64Encode(const unsigned char* data, std::size_t length, std::string& out, int lineMode) {
  if (data == nullptr) ThrowXmlException(102, L"in = NULL");
  if (length == 0) ThrowXmlException(102, L"len = 0");
  // Base64 of more than INT_MAX / 4 * 3 bytes would not fit the encoder's int length.
  if (length > static_cast<std::size_t>(INT_MAX) / 4 * 3) ThrowXmlException(110, nullptr);
  const char* separator = lineMode == 0 ? nullptr : (lineMode == 1 ? "\r\n" : "\n");
  std::unique_ptr<char, CFree> text(
      QOR_Base64_Encode(data, static_cast<int>(length), lineMode == 0 ? 0 : kBase64LineLength, separator));
  if (!text) ThrowXmlException(110, nullptr);
  // The returned length counts the line separators but not what the output held before.
  std::size_t textLength = std::strlen(text.get());
  out.append(text.get(), textLength);
  return static_cast<int>(textLength);
}

int XmlBase64Encode(const qorstd::QORByteArray& data, std::string& out, int lineMode) {
  return XmlBase64Encode(data.GetData(), data.size(), out, lineMode);
}

int XmlUriDecode(const CXmlString& in, CXmlString& out) {
  if (in.IsEmpty()) return 0;
  const std::string_view text = in.GetChars();
  // All escapes are checked before decoding begins, so the loop below can read two digits after
  // each '%' and a failure leaves the output unchanged.
  const std::size_t bad = FirstBadEscape(text);
  if (bad != std::string_view::npos) {
    // Tells a cut-off escape such as "%4" from one with a wrong digit such as "%4G"; both raise
    // 195 with different texts.
    if (text.size() - bad < 3) {
      ThrowXmlException(195,
                        L"'%' is at the end of string. Has to be followed by two hexadecimal characters.");
    }
    ThrowXmlException(195, L"Character is not a hexadecimal digit");
  }
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    decoded.push_back(static_cast<char>(XmlHexPairToByte(text[i + 1], text[i + 2])));
    // With the loop's own increment this passes the whole escape: "%2B" becomes 2 * 16 + 11 = 43,
    // a '+', and reading resumes after the 'B'.
    i += 2;
  }
  // The output is a libxml2 text: a decoded zero byte ends it.
  out = CXmlString(decoded.c_str());
  return out.Length();
}

const wchar_t* UriReferenceFault(std::string_view text) {
  if (FirstBadEscape(text) != std::string_view::npos)
    return L"a '%' does not begin an escape of two hexadecimal digits (a '%' of a name is written %25)";
  // The parsed URI is used just to learn whether parsing succeeds. The escaped form is parsed, so
  // a raw space inside a name is accepted.
  const XmlUriPtr parsed(xmlParseURI(AnyUriReference(text).c_str()));
  if (!parsed) {
    return L"it does not follow RFC 3986 (a name's '#', '%', '?', '[', ']' and ':' are written as "
           L"percent escapes)";
  }
  return nullptr;
}

const wchar_t* ContentUriFault(std::string_view text) {
  // This has to come first, as the NUL search below relies on every '%' starting a complete
  // escape.
  if (const wchar_t* fault = UriReferenceFault(text)) return fault;
  // What xs:anyURI reads as "" (nothing, or only whitespace) is the signature document.
  if (AnyUriReference(text).empty()) return L"it is empty, which names the signature document itself";
  // The raw text is searched, so an escaped "%23" passes.
  if (text.find('#') != std::string_view::npos) {
    return L"it holds a fragment ('#'), which names a part while the digest covers the whole content (a "
           L"name's '#' is written %23)";
  }
  // Escapes are compared whole: "a%2500" reads as "%25" followed by "00" and is accepted, while a
  // plain search for "%00" inside "a%00b" and this one agree.
  if (FirstEscapeWhere(text, [text](std::size_t i) { return text.compare(i, 3, "%00") == 0; }) !=
      std::string_view::npos)
    return L"an escape decodes to a NUL byte (%00), where a reader of the name stops";
  return nullptr;
}

std::wstring ContentUriRefusal(std::string_view text, const wchar_t* what) {
  const wchar_t* fault = ContentUriFault(text);
  if (fault == nullptr) return std::wstring();
  // The syntax check runs again to choose the wording: "a%zz" is no URI reference, whereas "a#b"
  // is one but names a part.
  const wchar_t* verdict = UriReferenceFault(text) != nullptr ? L" is not a URI reference: "
                                                              : L" does not name the whole content: ";
  return std::wstring(what) + verdict + fault + L".";
}

void RequireContentUri(std::string_view text, const wchar_t* what) {
  const std::wstring refusal = ContentUriRefusal(text, what);
  if (!refusal.empty()) ThrowXmlException(102, refusal);
}

// '4' and '1' give 4 * 16 + 1 = 65.
unsigned char XmlHexPairToByte(char high, char low) {
  int h = HexDigitValue(high);
  int l = HexDigitValue(low);
  if (h < 0 || l < 0) ThrowXmlException(195, L"Character is not a hexadecimal digit");
  return static_cast<unsigned char>(h * 16 + l);
}

std::size_t XmlHexToBytes(const char* text, qorstd::QORByteArray& out) {
  if (text == nullptr) return out.size();
  std::size_t length = std::strlen(text);
  for (std::size_t i = 0; i < length; i += 2) {
    // An odd last character forms a piece of its own, so "ABC" gives the bytes 171 and 12.
    char piece[3] = {text[i], i + 1 < length ? text[i + 1] : '\0', '\0'};
    out.push_back(static_cast<unsigned char>(XmlHexDigitsToInt(piece) & 0xFF));
  }
  return out.size();
}

// Reads from the end, so a prefix is met last and stops the loop: "0x1F" gives 15 * 1 + 1 * 16 =
// 31. An empty text gives 0.
int XmlHexDigitsToInt(const char* text) {
  if (text == nullptr) return 0;
  // Unsigned arithmetic: a long text wraps round instead of overflowing.
  unsigned int value = 0;
  unsigned int place = 1;
  for (std::size_t i = std::strlen(text); i > 0; --i) {
    char c = text[i - 1];
    if (c == 'x' || c == 'X') break;
    int digit = HexDigitValue(c);
    if (digit < 0) digit = c - '0';
    value += static_cast<unsigned int>(digit) * place;
    place *= 16;
  }
  return static_cast<int>(value);
}

void TrimRight(std::string& text, const char* characters) {
  if (characters == nullptr) return;
  std::size_t end = text.find_last_not_of(characters);
  // When every character is in the set, nothing is found and the whole text is erased. Otherwise
  // the last kept character stays: "ab  " trimmed of spaces is cut from position 2.
  text.erase(end == std::string::npos ? 0 : end + 1);
}

void RequireXmlText(const CXmlString& text, const wchar_t* what) {
  // An empty text counts as acceptable; callers that need a value must test for it themselves.
  if (text.IsEmpty()) return;
  RequireXmlText(std::string(text.GetChars()), what);
}

void RequireXmlText(const std::string& text, const wchar_t* what) {
  if (qorstd::IsXmlText(text)) return;
  ThrowXmlException(102, std::wstring(what) + L" holds a character that XML 1.0 does not allow.");
}

std::string XmlWideToUtf8(const wchar_t* text) {
  if (text == nullptr || text[0] == L'\0') return std::string();
  return QORCrypt2Lib::WideToCharset(text, "UTF-8");
}

}  // namespace QORCryptXmlLib
