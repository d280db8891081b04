#include "QORTsp2/src/TspUtils.h"

namespace QORTsp2Lib {

std::string BytesToHex(const unsigned char* data, std::size_t count, std::size_t groupSize,
                       const char* separator) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  if (data == nullptr) return text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (separator != nullptr && i > 0 && groupSize > 0 && i % groupSize == 0) text += separator;
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

}  // namespace QORTsp2Lib
