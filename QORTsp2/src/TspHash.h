#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "platform/common/OsslPtr.h"

namespace QORTsp2Lib {

// The library's hash numbers (the crypto core's CryptHash numbers).
enum TspHashAlgorithm {
  tspHashNone = 0,
  tspHashSHA1 = 1,
  tspHashSHA224 = 2,
  tspHashSHA256 = 3,
  tspHashSHA384 = 4,
  tspHashSHA512 = 5,
};

// A running digest of one of the library's algorithms.
class TspHash {
 public:
  // 134 when the digest or its context cannot be made; 112 when OpenSSL lacks it.
  explicit TspHash(int algorithm);
  virtual ~TspHash();
  TspHash(const TspHash&) = delete;
  TspHash& operator=(const TspHash&) = delete;

  void Update(const void* data, std::size_t size);
  // Replaces the vector's content by the digest; returns its length.
  int Final(std::vector<unsigned char>& digest);

  // SHA-1 to SHA-512 by name; 2..5 missing in OpenSSL: 112; any other value: null.
  static const EVP_MD* GetMessageDigest(int algorithm);
  // The algorithm of a digest OID (dotted text, exact match); null text 102, other 112.
  static TspHashAlgorithm GetHashAlgFromOid(const char* oid);
  // "SHA1" .. "SHA512"; "" for any other value.
  static std::string GetHashAlgName(int algorithm);

 private:
  platform::EvpMdCtxPtr context_;
  const EVP_MD* digest_ = nullptr;
  TspHashAlgorithm algorithm_ = tspHashNone;
};

}  // namespace QORTsp2Lib
