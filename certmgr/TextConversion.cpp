#include "certmgr/TextConversion.h"

#include <algorithm>
#include <vector>

#include "certmgr/IconvConvert.h"

namespace QORCertMgrc {

std::wstring Utf8ToWide(const unsigned char* bytes, std::size_t length) {
  if (bytes == nullptr || length == 0) return std::wstring();
  // One wide character per input byte is always enough for UTF-8.
  std::vector<wchar_t> out(length);
  long written = IconvConvert("WCHAR_T", "UTF-8", bytes, length, out.data(), out.size() * sizeof(wchar_t));
  if (written < 0) return std::wstring();
  std::wstring text(out.data(), static_cast<std::size_t>(written) / sizeof(wchar_t));
  return text.substr(0, text.find(L'\0'));
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  std::vector<char> out(text.size() * 4);
  long written =
      IconvConvert("UTF-8", "WCHAR_T", text.data(), text.size() * sizeof(wchar_t), out.data(), out.size());
  if (written < 0) return std::string();
  return std::string(out.data(), static_cast<std::size_t>(written));
}

std::wstring FixedFieldToWide(const unsigned char* field, std::size_t width) {
  if (field == nullptr) return std::wstring();
  std::size_t length = width;
  while (length > 0 && field[length - 1] == ' ') --length;
  return Utf8ToWide(field, length);
}

std::string FixedFieldToNarrow(const unsigned char* field, std::size_t width) {
  if (field == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(field), width);
}

}  // namespace QORCertMgrc
