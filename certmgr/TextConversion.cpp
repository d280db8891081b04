/*
 * Converts between the byte fields of Cryptoki structures and the program's strings; a null byte
 * pointer gives an empty string.
 */
#include "certmgr/TextConversion.h"

#include "foundation/qorstd/Convert.h"

namespace QORCertMgrc {

std::wstring Utf8ToWide(const unsigned char* bytes, std::size_t length) {
  if (bytes == nullptr || length == 0) return std::wstring();
  return qorstd::ConvertToWide(reinterpret_cast<const char*>(bytes), length, "UTF-8");
}

std::string WideToUtf8(const std::wstring& text) { return qorstd::FromWide(text, "UTF-8"); }

std::wstring FixedFieldToWide(const unsigned char* field, std::size_t width) {
  if (field == nullptr) return std::wstring();
  // "AB C" padded to width 8 shrinks to length 4, keeping the inner blank. Trimming stops at the
  // first other byte from the end, so blanks in front of a NUL stay.
  std::size_t length = width;
  while (length > 0 && field[length - 1] == ' ') --length;
  return Utf8ToWide(field, length);
}

std::string FixedFieldToNarrow(const unsigned char* field, std::size_t width) {
  if (field == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(field), width);
}

}  // namespace QORCertMgrc
