#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/qorstd/Wiped.h"

namespace qorstd {

// Why a text did not convert (foundation/cutil/qor_charset.h).
enum class TextFault {
  kNotUnicode,   // a broken, cut or overlong sequence, a surrogate, a value above U+10FFFF
  kNotXml,       // a character XML 1.0 does not allow
  kUnmappable,   // a character the target set lacks
  kUnavailable,  // no converter between the sets
  kNoMemory,
};

// Which characters a converted text may hold.
enum class TextRule { kUnicode, kXml };

class TextConversionError : public std::runtime_error {
 public:
  explicit TextConversionError(TextFault fault);
  TextFault Fault() const noexcept { return fault_; }

 private:
  TextFault fault_;
};

// The one converter's contract: the whole text converted ("char" names the process's narrow
// set, UTF-8 here), or TextConversionError saying why. Caller text goes through these.
std::wstring ToWide(std::string_view text, const char* charset, TextRule rule = TextRule::kUnicode);
std::string FromWide(std::wstring_view text, const char* charset, TextRule rule = TextRule::kUnicode);
// The same for secrets: every buffer the conversion used is wiped, and so is the result.
WipedWideText ToWideWiped(std::string_view text, const char* charset);
WipedText FromWideWiped(std::wstring_view text, const char* charset);

// Lenient forms for text the library holds itself (names read from files, certificates and
// documents): ToWide up to the first NUL, "" on any failure. length 0 means up to the NUL.
std::wstring ConvertToWide(const char* text, std::size_t length, const char* charset);
std::wstring ConvertToWide(const char* text, const char* charset);
std::wstring ConvertStringToWide(const std::string& text, const char* charset);

// UTF-8 form of wide text; code points that are not Unicode scalar values become U+FFFD.
std::string WideToUtf8(const std::wstring& text);
WipedText WideToUtf8Wiped(std::wstring_view text);

// The caller-text check of foundation/cutil/qor_unicode.h: wide text up to its NUL (null
// passes) and UTF-8 text of the given bytes, every character a Unicode scalar value (or,
// for the Xml forms, an XML 1.0 character).
bool IsUnicodeText(const wchar_t* text);
bool IsUnicodeText(std::string_view utf8);
bool IsXmlText(const wchar_t* text);
bool IsXmlText(std::string_view utf8);

// Maps the converter names the components use onto glibc's iconv names.
const char* IconvCharsetName(const char* charset);

}  // namespace qorstd
