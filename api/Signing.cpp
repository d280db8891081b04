// The work of the signing exports: certificate and key, content, container, encoding.

#include <mutex>
#include <utility>
#include <vector>

#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "api/Base64Data.h"
#include "api/CertificateLoad.h"
#include "api/LibraryContext.h"
#include "api/StoreHandle.h"

namespace MrvApi {
namespace {

using QORCrypt2Lib::SignedCades;
using QORCrypt2Lib::SignerCms;

// No signature time stamp in the container's own signing step.
constexpr std::int32_t kSignWithoutTimeStamp = 1;

// Logs the store's cards out when the call ends, once a key may have been attached,
// whatever the outcome; a failed logout never replaces the call's result.
class CardLogout {
 public:
  explicit CardLogout(const StoreRecord& store) : store_(store) {}
  CardLogout(const CardLogout&) = delete;
  CardLogout& operator=(const CardLogout&) = delete;
  ~CardLogout() {
    try {
      store_.LogoutCards();
    } catch (...) {
    }
  }

 private:
  const StoreRecord& store_;
};

// The signing certificate with its private key from the store.
QORCrypt2Lib::X509Certificate SignerCertificate(const StoreRecord& store, const char* certificatePem) {
  QORCrypt2Lib::X509Certificate certificate = LoadCertificatePem(certificatePem);
  store.AttachSignerKey(certificate);
  return certificate;
}

template <typename Signer>
void SetCommonParameters(Signer& signer) {
  signer.SetIncludeCertificates(SignerCms::cptIncludeSigner);
  signer.SetSignedAttributes(SignerCms::cptAttributeSigningTime);
}

std::int32_t CadesLevelOf(std::int32_t profile) {
  return profile == kProfileCadesT ? SignedCades::cptCadesT : SignedCades::cptCadesBes;
}

// The library's time-stamp client lent to one CAdES-T call: the bundle stays alive and
// locked for the call, so one client serves one signature at a time. Empty for other
// profiles and without options.
class LentClient {
 public:
  LentClient(std::int32_t profile, const MrvLibraryContext& context) {
    if (profile != kProfileCadesT) return;
    bundle_ = context.GetTimeStampBundle();
    if (bundle_) lock_ = std::unique_lock<std::mutex>(bundle_->mutex);
  }
  // The signing store gives the authentication certificate its private key.
  void AttachAuthKey(const StoreRecord& store) const {
    if (bundle_ && bundle_->http->AuthCertificate != nullptr)
      store.AttachAuthKey(*bundle_->http->AuthCertificate);
  }
  QORTsp2Lib::TspClient* Client() const { return bundle_ ? bundle_->client.get() : nullptr; }

 private:
  std::shared_ptr<TimeStampBundle> bundle_;
  std::unique_lock<std::mutex> lock_;
};

// A CAdES signer over the certificate; for CAdES-T with the library's client, whose
// authentication key the store attaches.
QORCrypt2Lib::SignerCades CadesSigner(const QORCrypt2Lib::X509Certificate& certificate,
                                      const StoreRecord& store, const LentClient& client) {
  QORCrypt2Lib::SignerCades signer(certificate);
  SetCommonParameters(signer);
  client.AttachAuthKey(store);
  signer.SetTspClient(client.Client());
  return signer;
}

}  // namespace

std::string MrvLibraryContext::Sign(std::int32_t profile, StoreRecord& store, const char* certificatePem,
                                    const char* content, bool detached) {
  CardLogout logout(store);
  const QORCrypt2Lib::X509Certificate certificate = SignerCertificate(store, certificatePem);
  std::vector<unsigned char> data = DecodeBase64(content);
  if (profile == kProfileCms) {
    SignerCms signer(certificate);
    SetCommonParameters(signer);
    QORCrypt2Lib::SignedCms cms(std::move(data));
    cms.Sign(signer, kSignWithoutTimeStamp, detached);
    return EncodeBase64(cms.Encode());
  }
  const LentClient client(profile, *this);
  const QORCrypt2Lib::SignerCades signer = CadesSigner(certificate, store, client);
  SignedCades cades(std::move(data));
  cades.Sign(signer, CadesLevelOf(profile), detached);
  return EncodeBase64(cades.Encode());
}

std::string MrvLibraryContext::CoSign(std::int32_t profile, StoreRecord& store, const char* certificatePem,
                                      const char* signedData, bool detached, const char* content) {
  CardLogout logout(store);
  const QORCrypt2Lib::X509Certificate certificate = SignerCertificate(store, certificatePem);
  const std::vector<unsigned char> message = DecodeBase64(signedData);
  std::vector<unsigned char> data = detached ? DecodeBase64(content) : std::vector<unsigned char>();
  if (profile == kProfileCms) {
    SignerCms signer(certificate);
    SetCommonParameters(signer);
    QORCrypt2Lib::SignedCms cms(std::move(data));
    cms.Decode(message);
    cms.CoSign(signer, kSignWithoutTimeStamp);
    return EncodeBase64(cms.Encode());
  }
  const LentClient client(profile, *this);
  const QORCrypt2Lib::SignerCades signer = CadesSigner(certificate, store, client);
  SignedCades cades(std::move(data));
  cades.Decode(message);
  cades.CoSign(signer, CadesLevelOf(profile));
  return EncodeBase64(cades.Encode());
}

std::string MrvLibraryContext::Upgrade(std::int32_t profile, const char* signedData, bool detached,
                                       const char* content) {
  const std::vector<unsigned char> message = DecodeBase64(signedData);
  std::vector<unsigned char> data = detached ? DecodeBase64(content) : std::vector<unsigned char>();
  SignedCades cades(std::move(data));
  cades.Decode(message);
  // No store takes part: the authentication certificate keeps whatever key it has.
  const LentClient client(profile, *this);
  cades.Upgrade(CadesLevelOf(profile), client.Client(), nullptr);
  return EncodeBase64(cades.Encode());
}

}  // namespace MrvApi
