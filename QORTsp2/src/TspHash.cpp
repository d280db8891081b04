/*
 * Computes digests piece by piece through OpenSSL's EVP interface and translates between hash
 * numbers, names and OIDs. The lookups share the kHashes table, so one row describes an algorithm
 * for all of them. An object is ready once constructed; call Update as often as needed, then Final
 * once, since nothing here initialises the context again.
 */
#include "QORTsp2/src/TspHash.h"

#include <cstring>

#include "QORTsp2/src/TspException.h"

namespace QORTsp2Lib {

namespace {

struct HashRow {
  TspHashAlgorithm algorithm;
  const char* name;
  const char* oid;
  const wchar_t* missing;
};

// A null last column makes a digest that OpenSSL lacks come back as null; a text there makes it
// throw 112 with that text.
const HashRow kHashes[] = {
    {tspHashSHA1, "SHA1", "1.3.14.3.2.26", nullptr},
    {tspHashSHA224, "SHA224", "2.16.840.1.101.3.4.2.4",
     L"TspHash - SHA224 not supported by this version of OpenSSL"},
    {tspHashSHA256, "SHA256", "2.16.840.1.101.3.4.2.1",
     L"TspHash - SHA256 not supported by this version of OpenSSL"},
    {tspHashSHA384, "SHA384", "2.16.840.1.101.3.4.2.2",
     L"TspHash - SHA384 not supported by this version of OpenSSL"},
    {tspHashSHA512, "SHA512", "2.16.840.1.101.3.4.2.3",
     L"TspHash - SHA512 not supported by this version of OpenSSL"},
};

const HashRow* FindRow(int algorithm) {
  for (const HashRow& row : kHashes) {
    if (row.algorithm == algorithm) return &row;
  }
  return nullptr;
}

}  // namespace

TspHash::TspHash(int algorithm) {
  // This call can itself throw 112 for a missing SHA-2 digest. The 134 below covers an unknown
  // number, a missing SHA-1 and a context that could not be allocated.
  digest_ = GetMessageDigest(algorithm);
  context_.reset(EVP_MD_CTX_new());
  if (digest_ == nullptr || !context_) ThrowTspException(134, L"TspHash - Error loading Message Digest");
  algorithm_ = static_cast<TspHashAlgorithm>(algorithm);
  if (EVP_DigestInit_ex(context_.get(), digest_, nullptr) != 1) {
    ThrowTspException(134, L"TspHash - Error loading Message Digest");
  }
}

TspHash::~TspHash() = default;

void TspHash::Update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(context_.get(), data, size) != 1) {
    ThrowTspException(134, L"TspHash - Error updating Message Digest");
  }
}

int TspHash::Final(std::vector<unsigned char>& digest) {
  unsigned char buffer[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), buffer, &length) != 1) {
    ThrowTspException(134, L"TspHash - Error finalizing Message Digest");
  }
  // Reached after success alone, so a failed Final leaves the caller's vector as it was. For
  // SHA-256 it ends up with 32 bytes.
  digest.assign(buffer, buffer + length);
  return static_cast<int>(length);
}

const EVP_MD* TspHash::GetMessageDigest(int algorithm) {
  const HashRow* row = FindRow(algorithm);
  if (row == nullptr) return nullptr;
  const EVP_MD* digest = EVP_get_digestbyname(row->name);
  if (digest == nullptr && row->missing != nullptr) ThrowTspException(112, row->missing);
  return digest;
}

TspHashAlgorithm TspHash::GetHashAlgFromOid(const char* oid) {
  if (oid == nullptr) ThrowTspException(102, L"TspHash - pszOID == NULL");
  for (const HashRow& row : kHashes) {
    // The whole text must match: "2.16.840.1.101.3.4.2.1" gives SHA-256, while a name such as
    // "SHA256" falls through to 112.
    if (std::strcmp(row.oid, oid) == 0) return row.algorithm;
  }
  ThrowTspException(112, nullptr);
}

std::string TspHash::GetHashAlgName(int algorithm) {
  const HashRow* row = FindRow(algorithm);
  return row != nullptr ? row->name : "";
}

}  // namespace QORTsp2Lib
