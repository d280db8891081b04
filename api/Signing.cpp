// The work of the signing exports: certificate and key, content, container, encoding.

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "api/Base64Data.h"
#include "api/CertificateLoad.h"
#include "api/DetachedContent.h"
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

// A detached content, digested in pieces for what the container's signing needs. The
// signers of these exports leave the hash algorithm unset, so a plain signer of the same
// certificate names the new signer's digest.
void GiveDetachedContent(QORCrypt2Lib::SignedCms& container, const char* content,
                         const QORCrypt2Lib::X509Certificate& certificate) {
  const SignerCms signer(certificate);
  container.SetContentDigests(DigestBase64Content(content, container.ContentDigestAlgorithms(signer)));
}

// The signature to co-sign and its detached content. A signature that does not decode is
// reported where its decoding always was, after the content's own Base64 refusals: its
// failure is handed back to be thrown there.
std::exception_ptr DecodeForCoSign(QORCrypt2Lib::SignedCms& container,
                                   const std::vector<unsigned char>& message, bool detached,
                                   const char* content, const QORCrypt2Lib::X509Certificate& certificate) {
  std::exception_ptr failure;
  try {
    container.Decode(message);
  } catch (...) {
    failure = std::current_exception();
  }
  if (detached && failure) DigestBase64Content(content, {});
  if (detached && !failure) GiveDetachedContent(container, content, certificate);
  return failure;
}

void RethrowIf(const std::exception_ptr& failure) {
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

qorstd::QORByteArray MrvLibraryContext::Sign(std::int32_t profile, StoreRecord& store,
                                             const char* certificatePem, const char* content, bool detached) {
  CardLogout logout(store);
  const QORCrypt2Lib::X509Certificate certificate = SignerCertificate(store, certificatePem);
  // Enveloped content is held whole (the signature embeds it); detached content is only
  // digested.
  std::vector<unsigned char> data = detached ? std::vector<unsigned char>() : DecodeBase64(content);
  if (profile == kProfileCms) {
    SignerCms signer(certificate);
    SetCommonParameters(signer);
    QORCrypt2Lib::SignedCms cms(std::move(data));
    if (detached) GiveDetachedContent(cms, content, certificate);
    cms.Sign(signer, kSignWithoutTimeStamp, detached);
    return cms.Encode();
  }
  SignedCades cades(std::move(data));
  if (detached) GiveDetachedContent(cades, content, certificate);
  const LentClient client(profile == kProfileCadesT, *this);
  const QORCrypt2Lib::SignerCades signer = CadesSigner(certificate, store, client);
  cades.Sign(signer, CadesLevelOf(profile), detached);
  return cades.Encode();
}

qorstd::QORByteArray MrvLibraryContext::CoSign(std::int32_t profile, StoreRecord& store,
                                               const char* certificatePem, const char* signedData,
                                               bool detached, const char* content) {
  CardLogout logout(store);
  const QORCrypt2Lib::X509Certificate certificate = SignerCertificate(store, certificatePem);
  const std::vector<unsigned char> message = DecodeBase64(signedData);
  if (profile == kProfileCms) {
    SignerCms signer(certificate);
    SetCommonParameters(signer);
    QORCrypt2Lib::SignedCms cms;
    RethrowIf(DecodeForCoSign(cms, message, detached, content, certificate));
    cms.CoSign(signer, kSignWithoutTimeStamp);
    return cms.Encode();
  }
  SignedCades cades;
  const std::exception_ptr decodeFailure = DecodeForCoSign(cades, message, detached, content, certificate);
  const LentClient client(profile == kProfileCadesT, *this);
  const QORCrypt2Lib::SignerCades signer = CadesSigner(certificate, store, client);
  RethrowIf(decodeFailure);
  cades.CoSign(signer, CadesLevelOf(profile));
  return cades.Encode();
}

qorstd::QORByteArray MrvLibraryContext::Upgrade(std::int32_t profile, const char* signedData, bool detached,
                                                const char* content) {
  const std::vector<unsigned char> message = DecodeBase64(signedData);
  std::vector<unsigned char> data = detached ? DecodeBase64(content) : std::vector<unsigned char>();
  SignedCades cades(std::move(data));
  cades.Decode(message);
  // No store takes part: the authentication certificate keeps whatever key it has.
  const LentClient client(profile == kProfileCadesT, *this);
  cades.Upgrade(CadesLevelOf(profile), client.Client(), nullptr);
  return cades.Encode();
}

}  // namespace MrvApi
