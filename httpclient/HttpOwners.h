#pragma once

// Owners of the libcurl and OpenSSL objects the HTTP library uses, over the platform's
// deleter template.

#include <curl/curl.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

#include "platform/common/OsslPtr.h"

namespace QORHttpClientLib {

using platform::BignumPtr;
using platform::BioPtr;
using platform::EvpMdCtxPtr;
using platform::EvpPkeyPtr;
using platform::OsslBuffer;
using platform::X509Ptr;

using Pkcs12Ptr = std::unique_ptr<PKCS12, platform::OsslDeleter<PKCS12_free>>;

using CurlPtr = std::unique_ptr<CURL, platform::OsslDeleter<curl_easy_cleanup>>;
using CurlListPtr = std::unique_ptr<curl_slist, platform::OsslDeleter<curl_slist_free_all>>;

// Memory of the C allocator (the foundation's Base64 and PEM helpers).
struct CFree {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using CBuffer = std::unique_ptr<T, CFree>;

}  // namespace QORHttpClientLib
