/*
 * Walks the text one decoded code point at a time and copies or replaces it, so "a b:1" becomes
 * "a_b_1". A replacement is one byte and stands for at least one, so the result never outgrows the
 * reserved size.
 */
#include "QORCryptXML/src/xml/XmlNameCharacters.h"

#include <libxml/chvalid.h>

#include <cstdint>

#include "foundation/cutil/qor_unicode.h"

namespace QORCryptXmlLib {
namespace {

bool IsNameCharacter(std::uint32_t c) {
  return xmlIsBaseChar(c) || xmlIsIdeographic(c) || xmlIsDigit(c) || xmlIsCombining(c) || xmlIsExtender(c) ||
         c == '.' || c == '-' || c == '_';
}

}  // namespace

std::string ToXmlNameCharacters(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::uint32_t c = 0;
    const int length = QOR_Unicode_DecodeUtf8(bytes + at, utf8.size() - at, &c);
    if (length <= 0) {
      // Stepping a single byte guarantees progress and lets decoding resume at the very next byte.
      out.push_back('_');
      ++at;
      continue;
    }
    if (IsNameCharacter(c))
      out.append(utf8.substr(at, static_cast<std::size_t>(length)));
    else
      out.push_back('_');
    at += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace QORCryptXmlLib
