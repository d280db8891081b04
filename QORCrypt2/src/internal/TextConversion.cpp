/*
 * Hands the platform's wide-text conversion to callers that want a plain std::string, and
 * upper-cases ASCII letters by arithmetic. WideToNarrow only chooses the character set's name and
 * leaves the work to WideToCharset.
 */
#include "QORCrypt2/src/internal/TextConversion.h"

#include "foundation/qorstd/Convert.h"
#include "platform/common/PrivateKeyRead.h"

namespace QORCrypt2Lib {

std::string ToUpperCopy(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string WideToCharset(const wchar_t* text, const char* charset) {
  const qorstd::WipedText converted = platform::WideToCharsetWiped(text, charset);
  return std::string(converted.data(), converted.size());
}

std::string WideToNarrow(const wchar_t* text, bool ascii) {
  return WideToCharset(text, ascii ? "ASCII" : "char");
}

}  // namespace QORCrypt2Lib
