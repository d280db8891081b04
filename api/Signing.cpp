// The work of the signing exports: certificate and key, content, container, encoding.

#include <utility>
#include <vector>

#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "api/Base64Data.h"
#include "api/CertificateLoad.h"
#include "api/LibraryContext.h"
#include "api/StoreHandle.h"

namespace MrvApi {
namespace {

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

}  // namespace

std::string MrvLibraryContext::Sign([[maybe_unused]] std::int32_t profile, StoreRecord& store,
                                    const char* certificatePem, const char* content, bool detached) {
  CardLogout logout(store);
  const QORCrypt2Lib::X509Certificate certificate = SignerCertificate(store, certificatePem);
  std::vector<unsigned char> data = DecodeBase64(content);
  SignerCms signer(certificate);
  SetCommonParameters(signer);
  QORCrypt2Lib::SignedCms cms(std::move(data));
  cms.Sign(signer, kSignWithoutTimeStamp, detached);
  return EncodeBase64(cms.Encode());
}

std::string MrvLibraryContext::CoSign([[maybe_unused]] std::int32_t profile, StoreRecord& store,
                                      const char* certificatePem, const char* signedData, bool detached,
                                      const char* content) {
  CardLogout logout(store);
  const QORCrypt2Lib::X509Certificate certificate = SignerCertificate(store, certificatePem);
  const std::vector<unsigned char> message = DecodeBase64(signedData);
  std::vector<unsigned char> data = detached ? DecodeBase64(content) : std::vector<unsigned char>();
  SignerCms signer(certificate);
  SetCommonParameters(signer);
  QORCrypt2Lib::SignedCms cms(std::move(data));
  cms.Decode(message);
  cms.CoSign(signer, kSignWithoutTimeStamp);
  return EncodeBase64(cms.Encode());
}

}  // namespace MrvApi
