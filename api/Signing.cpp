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
#include "api/SigningHelpers.h"
#include "api/StoreHandle.h"

namespace MrvApi {
namespace {

using QORCrypt2Lib::SignedCades;
using QORCrypt2Lib::SignerCms;

// No signature time stamp in the container's own signing step.
constexpr std::int32_t kSignWithoutTimeStamp = 1;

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
  const LentClient client(profile == kProfileCadesT, *this);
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
  const LentClient client(profile == kProfileCadesT, *this);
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
  const LentClient client(profile == kProfileCadesT, *this);
  cades.Upgrade(CadesLevelOf(profile), client.Client(), nullptr);
  return EncodeBase64(cades.Encode());
}

}  // namespace MrvApi
