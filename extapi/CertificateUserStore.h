#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extapi/Certificate.h"

namespace MrvxApi {

// Load flags of the user key store.
enum UserStoreFlags : std::int32_t {
  kFlagSigning = 0x01,
  kFlagEncryption = 0x02,
  kFlagQualified = 0x04,
  kFlagQualifiedTwin = 0x08,
  kFlagAll = 0x10,  // no validity test, no reduction per subject and issuer
  kFlagQualifiedOnQscd = 0x20,
  kFlagSha256 = 0x40,
};

// Limits of the JSON name filter.
inline constexpr std::size_t kMaxJsonFilterBytes = std::size_t{1} << 20;
inline constexpr int kMaxJsonFilterDepth = 64;

struct CertificateFilter {
  std::vector<PersonName> subjectNames;
  std::vector<std::string> serialNumbers;
  std::int32_t hexadecimal = 0;

  // "SubjectNames": [{"GivenName", "Surname", "Email"}, ...]; throws 0x8782001C (integer)
  // for text that is not such JSON, over 1 MiB or nested deeper than 64.
  static CertificateFilter FromJson(const char* json);
  // serialNums split at ";" (a final ";" adds no entry), each part trimmed.
  static CertificateFilter FromSerialNumbers(const char* serialNums, std::int32_t hexadecimal);
  bool Matches(const Certificate& certificate) const;
};

// The user's signing certificates: the personal ("MY") or card store, filtered by the
// load flags and filter and reduced to the newest valid certificate of each subject and
// issuer. Integer codes of the first family are thrown.
class CertificateUserStore {
 public:
  static CertificateUserStore& Instance();

  std::size_t Load(bool cardStore, std::int32_t flags, const CertificateFilter* filter);
  // A copy; throws 0x87820014 for an index not below the count.
  Certificate At(std::size_t index) const;
  std::size_t Size() const;
  // Listed (whole-certificate comparison)? Without an index output, a certificate not
  // listed is looked for by its public key in the opened first-family store.
  bool Contains(const Certificate& certificate, std::size_t* index = nullptr) const;
  bool IndexOf(const char* text, std::size_t& index) const;
  bool FindSameSubjectAndIssuer(const Certificate& certificate, std::size_t* index = nullptr) const;

 private:
  CertificateUserStore() = default;
  bool ContainsLocked(const Certificate& certificate, std::size_t* index) const;
  bool FindSameSubjectAndIssuerLocked(const Certificate& certificate, std::size_t* index) const;

  mutable std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<Certificate>> certificates_;
};

}  // namespace MrvxApi
