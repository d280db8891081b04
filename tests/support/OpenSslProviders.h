#pragma once

// OpenSSL's "default" and "legacy" providers for tests that use OpenSSL without the
// library's start-up (legacy: RC2-40 of old PKCS#12 files).

#include <openssl/provider.h>

namespace mrvtest {

struct OpenSslProviders {
  OSSL_PROVIDER* defaults;
  OSSL_PROVIDER* legacy;
};

// Loads both providers once and keeps their handles for the life of the process, as the
// library's start-up does. OpenSSL 3.0 leaves the legacy provider and the child library
// context it makes referring to each other at exit; the held handle keeps that state
// reachable, where LeakSanitizer would otherwise report it as a leak.
inline const OpenSslProviders& LoadOpenSslProviders() {
  static const OpenSslProviders providers{OSSL_PROVIDER_load(nullptr, "default"),
                                          OSSL_PROVIDER_load(nullptr, "legacy")};
  return providers;
}

}  // namespace mrvtest
