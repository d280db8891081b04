#pragma once

// Shared set-up of the HTTP client tests: peers with the test PKI's TLS certificates,
// the proxy variables of the environment cleared, and exception checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "httpclient/HttpClientException.h"
#include "httpclient/X509Certificate.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace httptest {

// Runs `call` and returns the HttpClientException code it threw (0 when none).
inline int CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const QORHttpClientLib::HttpClientException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

inline std::vector<std::string> TlsServerOptions(const std::string& stem = "tls-server") {
  return {"--cert", mrvtest::FixturePath(stem + "-chain.pem"), "--key", mrvtest::FixturePath(stem + ".key")};
}

inline QORHttpClientLib::X509Certificate FixtureCertificate(const std::string& name) {
  if (name.size() > 4 && name.substr(name.size() - 4) == ".pem")
    return QORHttpClientLib::X509Certificate(mrvtest::ReadText(mrvtest::FixturePath(name)).c_str());
  const std::vector<std::uint8_t> der = mrvtest::ReadFile(mrvtest::FixturePath(name));
  return QORHttpClientLib::X509Certificate(der.data(), static_cast<std::int32_t>(der.size()));
}

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

inline std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// No proxy of the machine leaks into a test.
inline void ClearProxyEnvironment() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(name);
}
inline const bool kProxyEnvironmentCleared = (ClearProxyEnvironment(), true);

// The peers a test process shares, each started when a test first asks for it (every
// test runs in a process of its own under ctest) and stopped at exit.
inline mrvtest::HttpPeer& PlainPeer() {
  static mrvtest::HttpPeer peer;
  return peer;
}
inline mrvtest::HttpPeer& TlsPeer() {
  static mrvtest::HttpPeer peer(TlsServerOptions());
  return peer;
}
// Demands a client certificate issued under the test PKI.
inline mrvtest::HttpPeer& ClientAuthPeer() {
  static mrvtest::HttpPeer peer([] {
    std::vector<std::string> options = TlsServerOptions();
    options.insert(options.end(), {"--client-ca", mrvtest::FixturePath("chain.pem")});
    return options;
  }());
  return peer;
}

}  // namespace httptest
