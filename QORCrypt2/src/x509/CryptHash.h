#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <string>

#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {

// Message digest over data given in pieces. Owner of the system-wide numbering of
// hash algorithms. The running state is kept in the digest engine's native context
// so that it can be saved (GetState) and resumed elsewhere (SetState).
class CryptHash {
 public:
  enum HashAlgorithm : std::int32_t {
    cptHashNone = 0,
    cptHashSha1 = 1,
    cptHashSha224 = 2,
    cptHashSha256 = 3,
    cptHashSha384 = 4,
    cptHashSha512 = 5,
  };

  // A copy of the running state: the native context bytes (SHA_CTX for SHA-1,
  // SHA256_CTX for SHA-224/256, SHA512_CTX for SHA-384/512).
  struct HashState {
    std::int32_t algorithm = cptHashNone;
    qorstd::QORByteArray state;
  };

  explicit CryptHash(HashAlgorithm algorithm);
  virtual ~CryptHash();
  CryptHash(const CryptHash&) = delete;
  CryptHash& operator=(const CryptHash&) = delete;

  int Update(const void* data, int length);
  int UpdateBytes(const qorstd::QORByteArray& data);
  // Digest length; out is replaced by the digest. The object is spent afterwards.
  int Final(qorstd::QORByteArray& out);
  void GetState(HashState& out) const;
  // Continues from a state taken by GetState of the same algorithm.
  void SetState(const HashState& state);

  HashAlgorithm GetAlgorithm() const { return algorithm_; }
  const EVP_MD* GetMd() const { return md_; }

  static std::uint32_t GetCalgId(HashAlgorithm algorithm);
  static HashAlgorithm GetHashAlgFromNid(int nid);
  static HashAlgorithm GetHashAlgFromName(const char* name);
  static HashAlgorithm GetHashAlgFromOid(const char* oid);
  static std::string GetHashAlgName(HashAlgorithm algorithm);
  static const EVP_MD* GetEvpMd(HashAlgorithm algorithm);
  static const EVP_MD* GetEvpMdByName(const char* name);
  // Size of the state bytes of GetState; 0 for unlisted numbers.
  static std::size_t GetStateSize(HashAlgorithm algorithm);

 private:
  union Context {
    SHA_CTX sha1;
    SHA256_CTX sha256;
    SHA512_CTX sha512;
  };

  void StartContext();
  void* ContextBytes() { return &context_; }
  const void* ContextBytes() const { return &context_; }

  const EVP_MD* md_ = nullptr;
  HashAlgorithm algorithm_;
  Context context_;
};

}  // namespace QORCrypt2Lib
