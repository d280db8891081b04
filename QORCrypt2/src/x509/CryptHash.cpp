/*
 * Computes SHA-1 and SHA-2 digests with OpenSSL's low-level functions and translates between the
 * identifiers of the algorithms. The constructor starts a context, Update feeds it, and Final
 * gives the digest and starts the next message. The running state is a plain structure, so
 * GetState can copy it out in mid-message and SetState can continue from it later. One constant
 * table serves the identifier lookups and the digest lengths, while the hashing methods choose
 * their functions by switch.
 */
#include "QORCrypt2/src/x509/CryptHash.h"

#include <openssl/objects.h>

#include <cstring>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/TextConversion.h"

namespace QORCrypt2Lib {

namespace {

struct AlgorithmRow {
  CryptHash::HashAlgorithm algorithm;
  const char* name;
  int nid;
  const char* oid;
  std::uint32_t calgId;
  int digestLength;
};

// A new algorithm needs more than a row: StartContext, Update, Final, SetState and GetStateSize
// each need a case as well. Names must be in upper case, because GetHashAlgFromName converts its
// argument before comparing.
constexpr AlgorithmRow kAlgorithms[] = {
    {CryptHash::cptHashSha1, "SHA1", NID_sha1, "1.3.14.3.2.26", 0x8004, SHA_DIGEST_LENGTH},
    {CryptHash::cptHashSha224, "SHA224", NID_sha224, "2.16.840.1.101.3.4.2.4", 2, SHA224_DIGEST_LENGTH},
    {CryptHash::cptHashSha256, "SHA256", NID_sha256, "2.16.840.1.101.3.4.2.1", 0x800C, SHA256_DIGEST_LENGTH},
    {CryptHash::cptHashSha384, "SHA384", NID_sha384, "2.16.840.1.101.3.4.2.2", 0x800D, SHA384_DIGEST_LENGTH},
    {CryptHash::cptHashSha512, "SHA512", NID_sha512, "2.16.840.1.101.3.4.2.3", 0x800E, SHA512_DIGEST_LENGTH},
};

const AlgorithmRow* FindRow(CryptHash::HashAlgorithm algorithm) {
  for (const AlgorithmRow& row : kAlgorithms) {
    if (row.algorithm == algorithm) return &row;
  }
  return nullptr;
}

// Fits SHA-512, the longest digest in the table; Final's stack buffer depends on it.
constexpr int kMaxDigestLength = 64;

}  // namespace

CryptHash::CryptHash(HashAlgorithm algorithm) : algorithm_(algorithm) {
  std::memset(&context_, 0, sizeof(context_));
  md_ = GetEvpMd(algorithm);
  // An algorithm without a row ends here with 116. A SHA-2 digest that OpenSSL does not provide
  // has already thrown 113 inside GetEvpMd, while a missing SHA-1 comes back as null.
  if (md_ == nullptr || FindRow(algorithm) == nullptr) {
    ThrowCryptException(116, L"CryptHash - Error loading Message Digest");
  }
  StartContext();
}

void CryptHash::StartContext() {
  switch (algorithm_) {
    case cptHashSha1:
      SHA1_Init(&context_.sha1);
      break;
    // SHA-224 runs in the SHA-256 context and SHA-384 in the SHA-512 one. They differ in start
    // values and digest length, so each still needs its own init function.
    case cptHashSha224:
      SHA224_Init(&context_.sha256);
      break;
    case cptHashSha256:
      SHA256_Init(&context_.sha256);
      break;
    case cptHashSha384:
      SHA384_Init(&context_.sha512);
      break;
    case cptHashSha512:
      SHA512_Init(&context_.sha512);
      break;
    default:
      break;
  }
}

// The context can hold unhashed message bytes. OPENSSL_cleanse is used because a plain memset just
// before destruction may be optimised away.
CryptHash::~CryptHash() { OPENSSL_cleanse(&context_, sizeof(context_)); }

int CryptHash::Update(const void* data, int length) {
  // Tested before the pointer, so a null pointer with length 0 is accepted as empty data.
  if (length == 0) return 1;
  if (length < 0 || data == nullptr) ThrowCryptException(116, L"CryptHash - Error updating Message Digest");
  const auto size = static_cast<std::size_t>(length);
  int rc = 0;
  switch (algorithm_) {
    case cptHashSha1:
      rc = SHA1_Update(&context_.sha1, data, size);
      break;
    case cptHashSha224:
      rc = SHA224_Update(&context_.sha256, data, size);
      break;
    case cptHashSha256:
      rc = SHA256_Update(&context_.sha256, data, size);
      break;
    case cptHashSha384:
      rc = SHA384_Update(&context_.sha512, data, size);
      break;
    case cptHashSha512:
      rc = SHA512_Update(&context_.sha512, data, size);
      break;
    default:
      break;
  }
  if (rc == 0) ThrowCryptException(116, L"CryptHash - Error updating Message Digest");
  return rc;
}

int CryptHash::UpdateBytes(const qorstd::QORByteArray& data) {
  if (data.empty()) return 1;
  // Fed in pieces so that arrays beyond INT_MAX bytes are hashed whole.
  int rc = 1;
  const unsigned char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // Pieces are at most 1 GiB: an array of 2.5 GiB goes in as 1, 1 and 0.5 GiB. The digest does
    // not depend on where the data is split.
    const int chunk = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
    rc = Update(p, chunk);
    p += chunk;
    left -= static_cast<std::size_t>(chunk);
  }
  return rc;
}

int CryptHash::Final(qorstd::QORByteArray& out) {
  unsigned char digest[kMaxDigestLength];
  int rc = 0;
  switch (algorithm_) {
    case cptHashSha1:
      rc = SHA1_Final(digest, &context_.sha1);
      break;
    case cptHashSha224:
      rc = SHA224_Final(digest, &context_.sha256);
      break;
    case cptHashSha256:
      rc = SHA256_Final(digest, &context_.sha256);
      break;
    case cptHashSha384:
      rc = SHA384_Final(digest, &context_.sha512);
      break;
    case cptHashSha512:
      rc = SHA512_Final(digest, &context_.sha512);
      break;
    default:
      break;
  }
  const AlgorithmRow* row = FindRow(algorithm_);
  if (rc == 0 || row == nullptr) ThrowCryptException(116, L"CryptHash - Error finalizing Message Digest");
  // Like a digest context after its final step: ready for a new message.
  StartContext();
  // Reached only on success, so out keeps its old content when an exception is thrown. SHA-224
  // copies 28 of the 64 buffer bytes.
  out.assign(digest, digest + row->digestLength);
  return row->digestLength;
}

void CryptHash::GetState(HashState& out) const {
  const std::size_t size = GetStateSize(algorithm_);
  const auto* bytes = static_cast<const unsigned char*>(ContextBytes());
  out.algorithm = algorithm_;
  // This is the raw OpenSSL structure, readable only by a build with the same layout. It includes
  // the pending input: after 70 bytes of SHA-256, one block of 64 is processed and 6 bytes lie in
  // the state as they are.
  out.state.assign(bytes, bytes + size);
}

void CryptHash::SetState(const HashState& state) {
  const std::size_t size = GetStateSize(algorithm_);
  if (state.algorithm != algorithm_ || size == 0 || state.state.size() != size) {
    ThrowCryptException(102, L"CryptHash - hash state does not match the algorithm");
  }
  // The fill count indexes the pending block and the digest length sizes the output:
  // a state from outside must keep both in range before the engine trusts them.
  Context candidate;
  // Checked in a copy, so a refused state leaves the running hash as it was.
  std::memcpy(&candidate, state.state.data(), size);
  bool sound = false;
  switch (algorithm_) {
    case cptHashSha1:
      // The count is unsigned, so the upper bound is enough: 63 is the highest valid value.
      // SHA_CTX has no digest length field to check.
      sound = candidate.sha1.num < SHA_CBLOCK;
      break;
    case cptHashSha224:
      // Both algorithms share this structure, so a state labelled SHA-224 but carrying length 32
      // is caught only here; the size test above passes it.
      sound = candidate.sha256.num < SHA256_CBLOCK && candidate.sha256.md_len == SHA224_DIGEST_LENGTH;
      break;
    case cptHashSha256:
      sound = candidate.sha256.num < SHA256_CBLOCK && candidate.sha256.md_len == SHA256_DIGEST_LENGTH;
      break;
    case cptHashSha384:
      sound = candidate.sha512.num < SHA512_CBLOCK && candidate.sha512.md_len == SHA384_DIGEST_LENGTH;
      break;
    case cptHashSha512:
      sound = candidate.sha512.num < SHA512_CBLOCK && candidate.sha512.md_len == SHA512_DIGEST_LENGTH;
      break;
    default:
      break;
  }
  if (!sound) {
    OPENSSL_cleanse(&candidate, sizeof(candidate));
    ThrowCryptException(102, L"CryptHash - hash state does not match the algorithm");
  }
  std::memcpy(&context_, &candidate, size);
  OPENSSL_cleanse(&candidate, sizeof(candidate));
}

std::size_t CryptHash::GetStateSize(HashAlgorithm algorithm) {
  switch (algorithm) {
    case cptHashSha1:
      return sizeof(SHA_CTX);
    case cptHashSha224:
    case cptHashSha256:
      return sizeof(SHA256_CTX);
    case cptHashSha384:
    case cptHashSha512:
      return sizeof(SHA512_CTX);
    default:
      return 0;
  }
}

std::uint32_t CryptHash::GetCalgId(HashAlgorithm algorithm) {
  const AlgorithmRow* row = FindRow(algorithm);
  // An algorithm without a row is returned as its own enum number instead of raising an error.
  return row != nullptr ? row->calgId : static_cast<std::uint32_t>(algorithm);
}

CryptHash::HashAlgorithm CryptHash::GetHashAlgFromNid(int nid) {
  if (nid == NID_undef) ThrowCryptException(102, L"CryptHash - nid == NID_undef");
  for (const AlgorithmRow& row : kAlgorithms) {
    if (row.nid == nid) return row.algorithm;
  }
  ThrowCryptException(113, L"");
}

CryptHash::HashAlgorithm CryptHash::GetHashAlgFromName(const char* name) {
  if (name == nullptr) ThrowCryptException(102, L"CryptHash - pszName == NULL");
  // Case does not matter but spelling does: "sha256" is found, "SHA-256" ends in exception 113.
  const std::string upper = ToUpperCopy(name);
  for (const AlgorithmRow& row : kAlgorithms) {
    if (upper == row.name) return row.algorithm;
  }
  ThrowCryptException(113, L"");
}

CryptHash::HashAlgorithm CryptHash::GetHashAlgFromOid(const char* oid) {
  if (oid == nullptr) ThrowCryptException(102, L"CryptHash - pszOID == NULL");
  for (const AlgorithmRow& row : kAlgorithms) {
    // Matches the dotted form exactly.
    if (std::strcmp(oid, row.oid) == 0) return row.algorithm;
  }
  ThrowCryptException(113, L"");
}

std::string CryptHash::GetHashAlgName(HashAlgorithm algorithm) {
  const AlgorithmRow* row = FindRow(algorithm);
  // Unknown algorithms give an empty string here, whereas the lookups in the other direction
  // throw.
  return row != nullptr ? row->name : std::string();
}

const EVP_MD* CryptHash::GetEvpMd(HashAlgorithm algorithm) {
  const AlgorithmRow* row = FindRow(algorithm);
  if (row == nullptr) return nullptr;
  const EVP_MD* md = EVP_get_digestbyname(row->name);
  switch (algorithm) {
    case cptHashSha224:
      if (md == nullptr)
        ThrowCryptException(113, L"CryptHash - SHA224 not supported by this version of OpenSSL");
      break;
    case cptHashSha256:
      if (md == nullptr)
        ThrowCryptException(113, L"CryptHash - SHA256 not supported by this version of OpenSSL");
      break;
    case cptHashSha384:
      if (md == nullptr)
        ThrowCryptException(113, L"CryptHash - SHA384 not supported by this version of OpenSSL");
      break;
    case cptHashSha512:
      if (md == nullptr)
        ThrowCryptException(113, L"CryptHash - SHA512 not supported by this version of OpenSSL");
      break;
    default:
      break;
  }
  return md;
}

// An unknown name throws 113 from the name lookup, so it never shows up as a null result.
const EVP_MD* CryptHash::GetEvpMdByName(const char* name) { return GetEvpMd(GetHashAlgFromName(name)); }

}  // namespace QORCrypt2Lib
