/*
 * Turns the wide path into UTF-8 and asks stat about it; whatever goes wrong, a throwing
 * conversion or a denied folder included, answers false.
 */
#include "QORCrypt2/src/internal/FileExists.h"

#include <sys/stat.h>

#include <string>

#include "QORCrypt2/src/internal/TextConversion.h"

namespace QORCrypt2Lib {

bool FileExists(const wchar_t* path) noexcept {
  try {
    if (path == nullptr || path[0] == L'\0') return false;
    const std::string narrow = WideToCharset(path, "UTF-8");
    if (narrow.empty()) return false;
    struct stat info {};
    return ::stat(narrow.c_str(), &info) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace QORCrypt2Lib
