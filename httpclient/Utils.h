#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/qorstd/Wiped.h"

namespace QORHttpClientLib {

// Text, hexadecimal, Base64 and file helpers of the HTTP library.
class Utils {
 public:
  virtual ~Utils() = default;

  // FromWide to "ASCII" (ascii) or to the process's narrow set "char".
  static std::string ToNarrow(const wchar_t* text, bool ascii);
  static std::string ToNarrow(const std::wstring& text, bool ascii) { return ToNarrow(text.c_str(), ascii); }
  // The same for a secret (a password): every buffer of the conversion is wiped, and so is
  // the result's.
  static qorstd::WipedText ToNarrowSecret(std::wstring_view text, bool ascii);
  // Wide text in the named set; null gives "". Text that is not Unicode text, an unknown
  // set or a character the set lacks throws qorstd::TextConversionError.
  static std::string FromWide(const wchar_t* text, const char* charset);
  static std::wstring ToWide(const std::string& text, const char* charset);

  // Two lower-case digits per byte; the separator goes before every byte whose index is a
  // non-zero multiple of group.
  static std::string ToHex(const std::uint8_t* bytes, std::size_t count, std::size_t group,
                           const char* separator);
  // Every two characters (the last alone for an odd length) become one byte, appended.
  static std::size_t FromHex(const std::string& hex, std::vector<std::uint8_t>& out);
  static unsigned long HexToInt(const std::string& text);

  // Appends the Base64 text; mode 0 no line breaks, 1 "\r\n" and any other "\n" after
  // every 76 characters. Returns the text's length.
  static std::size_t Base64Encode(const std::uint8_t* bytes, std::size_t count, std::string& out,
                                  int lineMode);
  // Appends the Base64 text of secret bytes (credentials) in one line: no copy of it is
  // left outside `out`.
  static void Base64EncodeSecret(std::string_view bytes, qorstd::WipedText& out);
  // Appends the decoded bytes; returns their count (0 for an empty text).
  static std::size_t Base64Decode(const char* text, std::vector<std::uint8_t>& out);

  static bool ReadFile(const std::wstring& path, std::vector<std::uint8_t>& out);
  static bool ReadTextFile(const std::wstring& path, std::string& out);

  static std::string ToUpper(const std::string& text);
  static void RemoveUpTo(std::string& text, const char* marker);
  static void RemoveFrom(std::string& text, const char* marker);
};

}  // namespace QORHttpClientLib
