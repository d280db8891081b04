/*
 * Keeps an opened certificate store together with a filtered snapshot of its certificates, and
 * answers list access, searches and key requests from the two. The constructor reads the store
 * once and filters the result; the list does not change afterwards, so a position given out by
 * Find stays good for At. Searches walk the snapshot, but the public-key search and the key
 * attachment also ask the store object, which may know certificates the list leaves out. The store
 * kind decides which concrete class the store is cast to, so kind and object must match from
 * construction on.
 */
#include "api/StoreHandle.h"

#include <limits>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/pkcs/X509Pkcs11Store.h"
#include "QORCrypt2/src/pkcs/X509WinCardStore.h"
#include "QORCrypt2/src/pkcs/X509WinStore.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "foundation/qorstd/QORException.h"
#include "httpclient/HttpClientException.h"
#include "httpclient/HttpClientKey.h"

namespace MrvApi {
namespace {

using QORCrypt2Lib::X509Certificate;

constexpr std::int32_t kCertificateNotFound = 139;
constexpr std::int32_t kKeyNotFound = 106;
// A missing key is reported as 106 through the crypt library's exception and as 112 through the
// HTTP client's, which AttachAuthKey uses. The text is the same for both.
constexpr std::int32_t kHttpKeyNotFound = 112;
constexpr const wchar_t* kKeyNotFoundText = L"X509Store::FindCertificate() failed, private key not found.";

// With three certificates 0 to 2 pass, while -1 and 3 throw. An empty list refuses every index, 0
// included.
void RequireIndex(std::int32_t index, std::size_t count) {
  if (index < 0 || static_cast<std::size_t>(index) >= count)
    qorstd::ThrowStdLibException(qorstd::StdLibException::kOutOfBounds, nullptr);
}

}  // namespace

// The store must not be null, since the body uses it at once. The kind is not checked against the
// object, yet later static_casts rely on it.
StoreRecord::StoreRecord(StoreKind kind, std::unique_ptr<QORCrypt2Lib::X509Store> store,
                         std::wstring storeName, std::int32_t localMachine)
    : HandleRecord(kKind),
      kind_(kind),
      store_(std::move(store)),
      storeName_(std::move(storeName)),
      localMachine_(localMachine) {
  // Reads through the member, because the parameter of nearly the same name has already been moved
  // from and is null here.
  qorstd::QORVector<X509Certificate> all = store_->GetCertificates();
  certificates_.assign(std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
  FilterCertificates();
}

// Erasing shifts positions, so this may run only in the constructor, before an index has been
// given out. CA certificates go in every store, the request store included; there a self-signed
// certificate stays only if it is not a CA.
void StoreRecord::FilterCertificates() {
  const bool keepSelfSigned = IsRequestStore();
  std::erase_if(certificates_, [keepSelfSigned](const X509Certificate& certificate) {
    return certificate.IsCA() || (certificate.IsSelfSigned() && !keepSelfSigned);
  });
}

// The reference points into the record's own list, so it is good only while the caller keeps the
// record alive.
const X509Certificate& StoreRecord::At(std::int32_t index) const {
  RequireIndex(index, certificates_.size());
  return certificates_[static_cast<std::size_t>(index)];
}

// Searches the list from startIndex on and reports a position in the whole list, not one relative
// to the start. A negative start throws, whereas one past the end is an ordinary kNotFound.
StoreRecord::FindResult StoreRecord::Find(const X509Certificate& certificate, std::int32_t mode,
                                          std::int32_t startIndex) const {
  if (startIndex < 0) qorstd::ThrowStdLibException(qorstd::StdLibException::kOutOfBounds, nullptr);
  FindResult result;
  const auto start = static_cast<std::size_t>(startIndex);
  // Comes before the mode is looked at, so it holds for the public-key search too.
  if (start >= certificates_.size()) return result;
  // Fills the shared result and also returns a copy of it. The exact, twin and key searches return
  // that copy at once; the renewal search ignores it and lets a better candidate overwrite the
  // result.
  auto found = [&result](std::size_t index) {
    result.outcome = FindResult::kFound;
    result.index = static_cast<std::int32_t>(index);
    return result;
  };

  switch (mode) {
    case kFindExact:
      for (std::size_t i = start; i < certificates_.size(); ++i)
        if (certificates_[i] == certificate) return found(i);
      return result;
    // Both conditions are needed: the twin comparison pairs the certificates, and the differing
    // qualified statement keeps a certificate from being found as its own twin.
    case kFindTwin:
      for (std::size_t i = start; i < certificates_.size(); ++i) {
        const X509Certificate& candidate = certificates_[i];
        if (candidate.Compare(X509Certificate::cptCompareTwinId, certificate) &&
            candidate.HasQualifiedQcStatement() != certificate.HasQualifiedQcStatement())
          return found(i);
      }
      return result;
    // Both modes pick the longest remaining lifetime and differ in the bar to beat. If the given
    // certificate has 100 left and the candidates at 0 to 3 have 80, 300, 300 and 200, both return
    // 1. If the candidates have only 80 and 90, kFindLaterRenewal finds nothing and kFindLatest
    // returns 1.
    case kFindLaterRenewal:
    case kFindLatest: {
      // Strictly greater replaces the best, so among equals the lowest index wins.
      double best = mode == kFindLaterRenewal ? certificate.GetTimeToExpiration()
                                              : std::numeric_limits<double>::lowest();
      for (std::size_t i = start; i < certificates_.size(); ++i) {
        const X509Certificate& candidate = certificates_[i];
        // Subject, issuer and kind must all agree; one difference is enough to skip the candidate,
        // however long it still runs.
        if (!candidate.Compare(X509Certificate::cptCompareSubject, certificate) ||
            !candidate.Compare(X509Certificate::cptCompareIssuer, certificate) ||
            !candidate.Compare(X509Certificate::cptCompareKind, certificate))
          continue;
        const double expiration = candidate.GetTimeToExpiration();
        if (expiration > best) {
          best = expiration;
          found(i);
        }
      }
      return result;
    }
    case kFindSamePublicKey: {
      const std::unique_ptr<QORCrypt2Lib::CryptKey> key = certificate.GetPublicKey();
      X509Certificate holder;
      // The store is asked without regard to startIndex. A holder at position 1 with a start of 2
      // is therefore reported as present without an index.
      if (key && store_->FindCertificate(*key, holder)) {
        for (std::size_t i = start; i < certificates_.size(); ++i)
          if (certificates_[i] == holder) return found(i);
        // The store holds the key's certificate, but not in the list (filtered out).
        result.outcome = FindResult::kPresentWithoutIndex;
        return result;
      }
      // Reached when the store has no certificate for the key. Token and card stores may still
      // hold the private key alone, so they are asked directly; memory and system stores end as
      // kNotFound.
      bool hasKey = false;
      if (kind_ == kStorePkcs11)
        hasKey = static_cast<QORCrypt2Lib::X509Pkcs11Store&>(*store_).HasPrivateKey(certificate);
      else if (kind_ == kStoreCards)
        hasKey = static_cast<QORCrypt2Lib::X509WinCardStore&>(*store_).HasPrivateKey(certificate);
      if (hasKey) result.outcome = FindResult::kPresentWithoutIndex;
      return result;
    }
    default:
      return result;
  }
}

bool StoreRecord::IsHashAlgorithmSupported(std::int32_t index, std::int32_t hashAlgorithm) const {
  const auto algorithm = static_cast<QORCrypt2Lib::CryptHash::HashAlgorithm>(hashAlgorithm);
  switch (kind_) {
    case kStoreSystem:
      return static_cast<QORCrypt2Lib::X509WinStore&>(*store_).IsHashAlgorithmSupported(algorithm, At(index));
    case kStoreCards:
      return static_cast<QORCrypt2Lib::X509WinCardStore&>(*store_).IsHashAlgorithmSupported(algorithm);
    default:
      return true;
  }
}

// Works in two steps that fail differently: no certificate with this public key gives the caller's
// code and text, while a certificate without a usable private key gives 106.
X509Certificate StoreRecord::FindRequestKey(const X509Certificate& certificate, std::int32_t notFoundCode,
                                            const wchar_t* notFoundText) const {
  const std::unique_ptr<QORCrypt2Lib::CryptKey> key = certificate.GetPublicKey();
  X509Certificate request;
  if (!key || !store_->FindCertificate(*key, request))
    QORCrypt2Lib::ThrowCryptException(notFoundCode, notFoundText);
  // The second test guarantees a non-null private key in the returned certificate. AttachSignerKey
  // relies on that and follows the pointer without a test of its own.
  if (!store_->FindPrivateKey(request, true) || request.GetPrivateKey() == nullptr)
    QORCrypt2Lib::ThrowCryptException(kKeyNotFound, kKeyNotFoundText);
  return request;
}

// Changes the signer in place: it stays the certificate the caller passed and gains only a key.
void StoreRecord::AttachSignerKey(X509Certificate& signer) const {
  if (IsRequestStore()) {
    // A certificate issued for a pending request signs with the request's key.
    const X509Certificate request = FindRequestKey(
        signer, kCertificateNotFound, L"X509Store::FindCertificate() failed, signer certificate not found.");
    const std::unique_ptr<QORCrypt2Lib::CryptKey> key =
        QORCrypt2Lib::CryptKey::CreateFromPKey(request.GetPrivateKey()->GetEvpPKey());
    if (!key) QORCrypt2Lib::ThrowCryptException(kKeyNotFound, kKeyNotFoundText);
    signer.SetPrivateKey(key.get());
    return;
  }
  switch (kind_) {
    case kStoreCards:
      static_cast<QORCrypt2Lib::X509WinCardStore&>(*store_).AttachPrivateKey(signer);
      return;
    case kStorePkcs11:
      static_cast<QORCrypt2Lib::X509Pkcs11Store&>(*store_).AttachPrivateKey(signer);
      return;
    default:
      if (!store_->FindPrivateKey(signer, true))
        QORCrypt2Lib::ThrowCryptException(kKeyNotFound, kKeyNotFoundText);
  }
}

// The HTTP client has a certificate class of its own, so the key crosses over through OpenSSL
// objects: the X509 gives a certificate the store understands, and the EVP_PKEY found for it is
// wrapped as an HttpClientKey.
void StoreRecord::AttachAuthKey(QORHttpClientLib::X509Certificate& client) const {
  X509Certificate holder(static_cast<const X509*>(client.GetX509()));
  if (IsRequestStore()) {
    // Replacing holder is harmless to the client's certificate, since only the key is taken from
    // holder further down.
    holder = FindRequestKey(holder, kCertificateNotFound,
                            L"X509Store::FindCertificate() failed, auth certificate not found.");
  } else if (kind_ == kStoreCards) {
    static_cast<QORCrypt2Lib::X509WinCardStore&>(*store_).AttachPrivateKey(holder);
  } else if (!store_->FindPrivateKey(holder, true)) {
    QORHttpClientLib::ThrowHttpClientException(kHttpKeyNotFound, kKeyNotFoundText);
  }
  // The card branch returns nothing that could be tested, so the key is checked here, once for all
  // branches.
  const QORCrypt2Lib::CryptKey* key = holder.GetPrivateKey();
  if (key == nullptr || key->GetEvpPKey() == nullptr)
    QORHttpClientLib::ThrowHttpClientException(kHttpKeyNotFound, kKeyNotFoundText);
  const std::unique_ptr<QORHttpClientLib::HttpClientKey> httpKey =
      QORHttpClientLib::HttpClientKey::Create(key->GetEvpPKey());
  if (!httpKey) QORHttpClientLib::ThrowHttpClientException(kHttpKeyNotFound, kKeyNotFoundText);
  client.SetPrivateKey(httpKey.get());
}

// CardLogout calls this for whatever store did the signing, so the kind is tested here, before the
// cast that depends on it.
void StoreRecord::LogoutCards() const {
  if (kind_ == kStorePkcs11) static_cast<QORCrypt2Lib::X509Pkcs11Store&>(*store_).LogoutCards();
}

}  // namespace MrvApi
