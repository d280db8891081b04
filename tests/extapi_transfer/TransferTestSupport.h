#pragma once

// Shared pieces of the transfer tests: HttpException checks, text helpers and an
// environment without the machine's proxies.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "extapi/HttpException.h"

namespace transfertest {

// The HttpException code `call` threw (0 when none).
inline int HttpCodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const QORHttp::HttpException& e) {
    return e.GetCode();
  }
  return 0;
}

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
inline std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
inline std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    unsetenv(name);
}
inline const bool kProxyEnvironmentCleared = (ClearProxyEnvironment(), true);

}  // namespace transfertest
