// The detached XAdES signature of the signing export.

#include <libxml/tree.h>

#include <string>
#include <utility>
#include <vector>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QORCryptXML/src/xml/SignedXml.h"
#include "QORCryptXML/src/xml/SignerXades.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlOwners.h"
#include "api/Base64Data.h"
#include "api/CertificateLoad.h"
#include "api/DetachedContent.h"
#include "api/StoreHandle.h"
#include "api/XadesHandle.h"

namespace MrvApi {
namespace {

using QORCryptXmlLib::CXmlString;

// The same 1 that MrvGetXadesSignatureProfile reports for the basic form.
constexpr std::int32_t kProfileXadesBes = 1;
constexpr int kXadesFlags = 0x20401;  // SigningTime, SigningCertificateV2, MimeType of the formats
constexpr int kVerifyIssuerSignature = 1;
// Gives LoadXml a well-formed document to sign in. The caller's content is never placed in it; the
// signature only refers to it by URI.
constexpr const char* kTemplate = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root/>";

// Logs the store's cards out on every path once a key may have been attached; a failed
// logout never replaces the call's result.
class LogoutAtEnd {
 public:
  explicit LogoutAtEnd(const StoreRecord& store) : store_(store) {}
  // A copy would log the cards out a second time when it is destroyed.
  LogoutAtEnd(const LogoutAtEnd&) = delete;
  LogoutAtEnd& operator=(const LogoutAtEnd&) = delete;
  ~LogoutAtEnd() {
    // Destructors are noexcept by default, so an exception escaping here would end the host
    // process.
    try {
      store_.LogoutCards();
    } catch (...) {
    }
  }

 private:
  const StoreRecord& store_;
};

// The document's serialisation encoded straight from libxml2's buffer into the result.
std::int32_t ReturnSerialised(xmlDocPtr document, char** out) {
  xmlChar* text = nullptr;
  int size = 0;
  {
    // The scope closes right after the libxml2 call, so the Base64 encoding runs outside it.
    QORCryptXmlLib::EngineCallScope scope;
    xmlDocDumpMemoryEnc(document, &text, &size, "UTF-8");
  }
  // Takes ownership before anything can return or throw, so libxml2's buffer is released on each
  // path below.
  QORCryptXmlLib::XmlCharPtr owned(text);
  // size is a signed int and is tested before the cast to std::size_t, where a negative value
  // would turn into a huge length.
  if (text == nullptr || size <= 0) return ReturnBase64(nullptr, 0, out, false);
  return ReturnBase64(text, static_cast<std::size_t>(size), out, false);
}

}  // namespace

std::int32_t SignXadesDetached(std::int32_t profile, StoreRecord& store, const char* certificatePem,
                               const char* content, const std::string& contentUri, char** out) {
  // Declared first and therefore destroyed last: the logout runs after the signer, the document
  // and the certificate with its key are gone.
  LogoutAtEnd logout(store);
  QORCrypt2Lib::X509Certificate certificate = LoadCertificatePem(certificatePem);
  // Must precede the construction of cades, which is built from this certificate and signs with
  // its key.
  store.AttachSignerKey(certificate);
  // The content is only digested, in pieces, by the digest of its reference.
  QORCryptXmlLib::XmlReference reference;
  // Uses the algorithm a fresh reference starts with. The lookup further down asks the reference
  // again, so changing its algorithm in between would leave no digest to find.
  const QORCrypt2Lib::ContentDigests digests = DigestBase64Content(
      content, {QORCrypt2Lib::CryptHash::GetEvpMd(
                   static_cast<QORCrypt2Lib::CryptHash::HashAlgorithm>(reference.GetDigestAlgorithm()))});

  QORCryptXmlLib::SignedXml document;
  document.LoadXml(CXmlString(kTemplate));

  QORCrypt2Lib::SignerCades cades(certificate);
  cades.SetIncludeCertificates(QORCrypt2Lib::SignerCms::cptIncludeSigner);
  QORCrypt2Lib::X509ChainPolicy policy;
  QORCrypt2Lib::VerifierCades verifier;
  verifier.SetVerifyOption(kVerifyIssuerSignature);
  verifier.SetChainPolicy(&policy);

  QORCryptXmlLib::SignerXades signer;
  // The signer keeps plain pointers to cades and verifier, and verifier one to policy; these
  // locals must stay alive until Sign has returned.
  signer.m_signerCades = &cades;
  signer.m_verifierCades = &verifier;
  signer.m_signatureType = QORCryptXmlLib::kSignatureAsRoot;
  signer.m_canonicalizationMethod = 1;
  // Only profile 1 selects level B; another value is passed on as the unknown level.
  signer.m_signatureLevel = profile == kProfileXadesBes ? QORCryptXmlLib::cptxSignLevelXadesB
                                                        : QORCryptXmlLib::cptxSignLevelUnknown;
  // The certificate's digest follows the hash of the certificate's own signature: one signed with
  // SHA-384 is digested with SHA-384.
  signer.m_certDigestAlgorithm =
      QORCrypt2Lib::CryptHash::GetHashAlgFromName(certificate.GetSignatureHashAlgName().c_str());
  signer.m_signKeyInfo = false;
  signer.m_keyInfoContent = QORCryptXmlLib::SignerDSig::SignerDefaultValue();
  signer.m_xadesFlags = kXadesFlags;

  const CXmlString uri(contentUri.c_str());
  reference.SetUri(uri, false);
  reference.GetDataObjectFormat().MimeType = CXmlString("application/octet-stream");
  reference.GetDataObjectFormat().ObjectIdentifier =
      QORCryptXmlLib::XmlObjectIdentifier(CXmlString(""), CXmlString(""), CXmlString(""));
  // push_back stores a copy, so the URI and the format must be set before this line; later changes
  // to reference would not reach the signer.
  signer.m_references.push_back(reference);
  const std::vector<unsigned char>* digest = digests.Find(QORCrypt2Lib::CryptHash::GetEvpMd(
      static_cast<QORCrypt2Lib::CryptHash::HashAlgorithm>(reference.GetDigestAlgorithm())));
  // Carries the same URI and algorithm as the reference, which ties the digest computed above to
  // it without the content being in the document.
  signer.AddExternalReferenceDigest({uri, reference.GetDigestAlgorithm(), qorstd::QORByteArray(*digest)});

  document.Sign(signer);
  // GetDoc is read while document is still in scope, and the text is complete before the locals
  // are destroyed.
  return ReturnSerialised(document.GetDoc(), out);
}

}  // namespace MrvApi
