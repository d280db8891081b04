#pragma once

// Libraries the library calls through trampolines and loads at the first call
// (LazyGroup.h): their names, and the check a caller that can report a failure makes before
// its first call, so that a missing library is an error it returns, not the end of the process.

#include <array>
#include <span>
#include <string>

namespace platform::lazyload {

// The XML stack, in load order; ICU, libxslt and liblzma come with libxml2.
inline constexpr std::array<const char*, 3> kXmlLibraries = {"libxml2.so.2", "libxmlsec1.so.1",
                                                             "libxmlsec1-openssl.so.1"};
inline constexpr std::array<const char*, 1> kFreeTypeLibrary = {"libfreetype.so.6"};
inline constexpr std::array<const char*, 1> kPngLibrary = {"libpng16.so.16"};
inline constexpr std::array<const char*, 1> kJpegLibrary = {"libjpeg.so.62"};
inline constexpr std::array<const char*, 1> kGifLibrary = {"libgif.so.7"};
// jsoncpp and pugixml, which only the extended family uses, are loaded the same way without a
// check: a host without them ends at their first call, as it would at start if they were linked.

// Loads every library (dlopen with RTLD_NOW | RTLD_LOCAL; they stay loaded for the life of
// the process). False, with "<soname> cannot be loaded: <reason>" in `error`, for the first
// that cannot be. Cheap once a library is loaded; safe from any thread.
bool Require(std::span<const char* const> sonames, std::string& error);

}  // namespace platform::lazyload
