#pragma once

// An EVP_PKEY whose private operations run in a key of the key storage layer, so that a
// TLS connection can authenticate with a "MY" store certificate without the private key
// ever leaving that layer.

#include <openssl/x509.h>

#include "httpclient/HttpOwners.h"
#include "platform/keystorage/StorageKey.h"

namespace QORHttpClientLib {

// The public half comes from the certificate; signing goes to `key`, which must outlive
// the result. Null for key kinds other than RSA and EC or on failure.
EvpPkeyPtr MakeStorageBackedKey(const platform::keystorage::StorageKey& key, X509* certificate);

}  // namespace QORHttpClientLib
