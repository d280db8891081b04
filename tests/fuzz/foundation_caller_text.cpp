// Caller text through the checks and conversions the exports run on it: the input as UTF-8
// bytes and, in 4-byte units, as wide text of any value (surrogates, values past U+10FFFF,
// negative ones). Each check must agree with a reading of its own here (RFC 3629's table of
// well-formed UTF-8, XML 1.0's characters); text that passes converts to the other form and
// back unchanged through every converter that takes it, and text that fails is refused by
// them with the fault the check implies (not Unicode, not XML), never cut or emptied.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extapi/MrvxException.h"
#include "extapi/TextHelpers.h"
#include "foundation/cutil/qor_unicode.h"
#include "foundation/qorstd/Convert.h"
#include "pdfcore/TextConversion.h"
#include "tests/fuzz/exact_input.h"

namespace {

bool IsScalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The characters of well-formed UTF-8 (RFC 3629, 4: the first byte bounds the second), or
// nothing.
std::optional<std::wstring> ReadUtf8(std::string_view text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    const auto first = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;
    std::uint32_t value = first;
    if (first < 0x80) {
      out += static_cast<wchar_t>(first);
      ++i;
      continue;
    }
    if (first >= 0xC2 && first <= 0xDF) {
      length = 2;
      value = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
      length = 3;
      value = first & 0x0F;
      if (first == 0xE0) low = 0xA0;
      if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      length = 4;
      value = first & 0x07;
      if (first == 0xF0) low = 0x90;
      if (first == 0xF4) high = 0x8F;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return std::nullopt;
      value = (value << 6) | (next & 0x3F);
    }
    out += static_cast<wchar_t>(value);
    i += length;
  }
  return out;
}

// UTF-8 of scalar values: the lead byte's marker over the top bits, then 6 bits a byte.
std::string WriteUtf8(std::wstring_view text) {
  static constexpr unsigned char kLead[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  std::string out;
  for (const wchar_t wc : text) {
    const auto c = static_cast<std::uint32_t>(wc);
    const int length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    out += static_cast<char>(kLead[length] | (c >> (6 * (length - 1))));
    for (int k = length - 2; k >= 0; --k) out += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
  }
  return out;
}

bool AllXml(std::wstring_view text) {
  for (const wchar_t c : text)
    if (!IsXmlChar(static_cast<std::uint32_t>(c))) return false;
  return true;
}

bool AllScalar(std::wstring_view text) {
  for (const wchar_t c : text)
    if (!IsScalar(static_cast<std::uint32_t>(c))) return false;
  return true;
}

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// What a converter does with the text: its result, or the fault it refused the text for.
template <typename Convert>
auto Outcome(Convert convert) -> std::optional<decltype(convert())> {
  try {
    return convert();
  } catch (const qorstd::TextConversionError&) {
    return std::nullopt;
  }
}

template <typename Convert>
std::optional<qorstd::TextFault> FaultOf(Convert convert) {
  try {
    convert();
    return std::nullopt;
  } catch (const qorstd::TextConversionError& e) {
    return e.Fault();
  }
}

// The three converters of one direction against the reference: refused as not Unicode when
// the reference reads no text, else its result, and under the XML rule refused as not XML
// when a character is none.
template <typename Result, typename Plain, typename Strict, typename Wiped>
void CheckConverters(const std::optional<Result>& expected, bool xml, Plain plain, Strict strict,
                     Wiped wiped) {
  if (!expected) {
    Require(FaultOf(plain) == qorstd::TextFault::kNotUnicode);
    Require(FaultOf(strict) == qorstd::TextFault::kNotUnicode);
    Require(FaultOf(wiped) == qorstd::TextFault::kNotUnicode);
    return;
  }
  Require(Outcome(plain) == expected);
  Require(xml ? Outcome(strict) == expected : FaultOf(strict) == qorstd::TextFault::kNotXml);
  const auto secret = wiped();
  Require(Result(secret.data(), secret.size()) == *expected);
}

// The extended family refuses the text as an invalid argument.
template <typename Call>
void RequireRefused(Call call) {
  try {
    call();
  } catch (const MrvxApi::MrvxException& e) {
    Require(e.GetErrorNumber() == MrvxApi::MrvxException::kInvalidParameter);
    return;
  }
  __builtin_trap();
}

void CheckUtf8(std::string_view text) {
  const std::optional<std::wstring> wide = ReadUtf8(text);
  const bool xml = wide && AllXml(*wide);
  Require(qorstd::IsUnicodeText(text) == wide.has_value());
  Require(qorstd::IsXmlText(text) == xml);
  Require(QOR_Unicode_CheckUtf8(text.data(), text.size(), QOR_TEXT_UNICODE) == (wide ? 1 : 0));
  if (!text.empty()) {
    std::uint32_t value = 0;
    const int length =
        QOR_Unicode_DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &value);
    const std::optional<std::wstring> first = ReadUtf8(text.substr(0, length > 0 ? length : 1));
    if (length > 0) Require(first && first->size() == 1 && static_cast<std::uint32_t>((*first)[0]) == value);
  }

  CheckConverters(
      wide, xml, [&] { return qorstd::ToWide(text, "UTF-8"); },
      [&] { return qorstd::ToWide(text, "UTF-8", qorstd::TextRule::kXml); },
      [&] { return qorstd::ToWideWiped(text, "UTF-8"); });
  if (!wide) return;
  Require(qorstd::FromWide(*wide, "UTF-8") == text);
  Require(qorstd::WideToUtf8(*wide) == text);

  // Up to the first NUL, as the exports read C text.
  const std::string c(text.substr(0, text.find('\0')));
  const std::wstring cWide = wide->substr(0, wide->find(L'\0'));
  Require(MrvxApi::FromUtf8(c.c_str()) == cWide);
  Require(MrvxApi::ShowText(c.c_str()) == cWide);
  Require(MrvxApi::ShowPath(text) == *wide);
  Require(QORPDFCoreLib::MultiByteStringToWide(c, QORPDFCoreLib::kCodePageUtf8) == cWide);
  if (AllXml(cWide))
    Require(MrvxApi::FromUtf8Xml(c.c_str()) == cWide);
  else
    RequireRefused([&] { MrvxApi::FromUtf8Xml(c.c_str()); });
}

// A C text that is not UTF-8 is refused by the extended family's readers, never emptied.
void CheckRefusedC(const std::string& c) {
  if (qorstd::IsUnicodeText(c)) return;
  RequireRefused([&] { MrvxApi::FromUtf8(c.c_str()); });
  Require(MrvxApi::ShowText(c.c_str()) == L"(not UTF-8 text)");
}

void CheckWide(std::wstring_view wide) {
  const bool scalar = AllScalar(wide);
  const bool xml = scalar && AllXml(wide);
  Require(QOR_Unicode_CheckWide(wide.data(), wide.size(), QOR_TEXT_UNICODE) == (scalar ? 1 : 0));
  Require(QOR_Unicode_CheckWide(wide.data(), wide.size(), QOR_TEXT_XML) == (xml ? 1 : 0));
  const std::wstring c(wide.substr(0, wide.find(L'\0')));
  Require(qorstd::IsUnicodeText(c.c_str()) == AllScalar(c));
  Require(qorstd::IsXmlText(c.c_str()) == (AllScalar(c) && AllXml(c)));

  const std::optional<std::string> utf8 = scalar ? std::optional(WriteUtf8(wide)) : std::nullopt;
  CheckConverters(
      utf8, xml, [&] { return qorstd::FromWide(wide, "UTF-8"); },
      [&] { return qorstd::FromWide(wide, "UTF-8", qorstd::TextRule::kXml); },
      [&] { return qorstd::FromWideWiped(wide, "UTF-8"); });
  if (!AllScalar(c)) RequireRefused([&] { MrvxApi::WideToCharset(c.c_str(), "UTF-8"); });
  if (!scalar) return;
  Require(qorstd::WideToUtf8(std::wstring(wide)) == *utf8);
  Require(qorstd::ToWide(*utf8, "UTF-8") == wide);
  Require(MrvxApi::WideToCharset(c.c_str(), "UTF-8") == WriteUtf8(c));
  const std::vector<unsigned char> bytes = QORPDFCoreLib::WideToUtf8Bytes(c);
  Require(std::string(bytes.begin(), bytes.end()) == WriteUtf8(c));
  Require(QORPDFCoreLib::Utf16UnitsToWide(QORPDFCoreLib::WideToUtf16Units(c, false)) == c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const fuzzing::ExactInput text(data, size);
  CheckUtf8(text.View());
  CheckRefusedC(std::string(text.View().substr(0, text.View().find('\0'))));
  // The same bytes as wide characters, in a block of exactly their units.
  const std::size_t units = size / sizeof(wchar_t);
  const auto wide = std::make_unique<wchar_t[]>(units);
  if (units > 0) std::memcpy(wide.get(), data, units * sizeof(wchar_t));
  CheckWide(std::wstring_view(wide.get(), units));
  return 0;
}
