#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/pkcs/X509Store.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "api/HandleRegistry.h"
#include "httpclient/X509Certificate.h"

namespace MrvApi {

// Kinds of store behind a store handle.
enum StoreKind : std::int32_t {
  kStoreMemory = 0,
  kStoreSystem = 1,
  kStoreCards = 2,
  kStorePkcs11 = 3,
};

// Modes of the certificate search.
enum FindMode : std::int32_t {
  kFindExact = 1,
  kFindLaterRenewal = 2,
  kFindLatest = 3,
  kFindTwin = 4,
  kFindSamePublicKey = 5,
};

// A store handle: the store object and its certificates as they were at opening, less
// CA and self-signed ones (the "REQUEST" system store keeps self-signed ones: they stand
// for pending certificate requests). List positions never move.
class StoreRecord : public HandleRecord {
 public:
  static constexpr HandleKind kKind = HandleKind::kStore;
  static constexpr const wchar_t* kRequestStoreName = L"REQUEST";

  StoreRecord(StoreKind kind, std::unique_ptr<QORCrypt2Lib::X509Store> store, std::wstring storeName = {},
              std::int32_t localMachine = 0);

  StoreKind GetKind() const { return kind_; }
  QORCrypt2Lib::X509Store& GetStore() const { return *store_; }
  const std::vector<QORCrypt2Lib::X509Certificate>& GetCertificates() const { return certificates_; }
  const std::wstring& GetStoreName() const { return storeName_; }
  // The index-th list certificate; NTE_INVALID_PARAMETER (as StdLibException 100) for a
  // negative index or one at or past the end.
  const QORCrypt2Lib::X509Certificate& At(std::int32_t index) const;

  struct FindResult {
    enum Outcome { kNotFound, kFound, kPresentWithoutIndex } outcome = kNotFound;
    std::int32_t index = -1;
  };
  FindResult Find(const QORCrypt2Lib::X509Certificate& certificate, std::int32_t mode,
                  std::int32_t startIndex) const;
  bool IsHashAlgorithmSupported(std::int32_t index, std::int32_t hashAlgorithm) const;

  // Gives the signing certificate its private key from the store.
  void AttachSignerKey(QORCrypt2Lib::X509Certificate& signer) const;
  // Gives the time-stamp client's authentication certificate its private key.
  void AttachAuthKey(QORHttpClientLib::X509Certificate& client) const;
  // PKCS#11 stores log out of their cards; the others do nothing.
  void LogoutCards() const;

 private:
  bool IsRequestStore() const { return kind_ == kStoreSystem && storeName_ == kRequestStoreName; }
  void FilterCertificates();
  // The store's certificate with the same public key, carrying its private key.
  QORCrypt2Lib::X509Certificate FindRequestKey(const QORCrypt2Lib::X509Certificate& certificate,
                                               std::int32_t notFoundCode, const wchar_t* notFoundText) const;

  StoreKind kind_;
  std::unique_ptr<QORCrypt2Lib::X509Store> store_;
  std::vector<QORCrypt2Lib::X509Certificate> certificates_;
  std::wstring storeName_;
  std::int32_t localMachine_;
};

// A certificate handle: one certificate.
class CertificateRecord : public HandleRecord {
 public:
  static constexpr HandleKind kKind = HandleKind::kCertificate;

  explicit CertificateRecord(QORCrypt2Lib::X509Certificate certificate)
      : HandleRecord(kKind), certificate_(std::move(certificate)) {}

  QORCrypt2Lib::X509Certificate& Get() { return certificate_; }

 private:
  QORCrypt2Lib::X509Certificate certificate_;
};

}  // namespace MrvApi
