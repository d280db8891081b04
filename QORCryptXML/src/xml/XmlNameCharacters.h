#pragma once

#include <string>
#include <string_view>

namespace QORCryptXmlLib {

// UTF-8 text as characters that may follow the first of an Id (an NCName): letters,
// digits, combining characters and extenders of XML 1.0 fourth edition, Appendix B (the
// classes libxml2 checks an xs:ID against), ".", "-" and "_". Every other code point
// becomes one "_", and so does every byte that starts no well-formed UTF-8 sequence.
std::string ToXmlNameCharacters(std::string_view utf8);

}  // namespace QORCryptXmlLib
