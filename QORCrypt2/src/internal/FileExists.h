#pragma once

namespace QORCrypt2Lib {

// True when path is not null, not empty and names something that exists (a folder
// counts); the wide path is taken as UTF-8. Never throws.
bool FileExists(const wchar_t* path) noexcept;

}  // namespace QORCrypt2Lib
