#pragma once

namespace mrvtest {

// True in a build with AddressSanitizer: such a program cannot run under valgrind,
// whose tests then skip themselves.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

inline constexpr const char* kNoValgrindUnderAsan =
    "built with AddressSanitizer: valgrind cannot run a program that carries the ASan runtime";

}  // namespace mrvtest
