// XML-DSig verification of a parsed signature: the engine's verdict over the signature
// value and reference digests, then the signing certificate at the verification time or
// at the proof-of-existence time of the signature value.

#include <xmlsec/keysmngr.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/x509.h>

#include <exception>
#include <string>

#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/TimeNow.h"
#include "QORCrypt2/src/pkcs/X509Store.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QORCryptXML/src/xml/SignatureDSig.h"
#include "QORCryptXML/src/xml/VerifierXml.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "foundation/logging/CallbackLogger.h"
#include "foundation/qorstd/Convert.h"
#include "xmlsecext/mrv_xmldsig.h"

namespace QORCryptXmlLib {
namespace {

constexpr int kVerifyWholeChain = 2;
// The certificate checks below take this path for every verify option other than 2.
constexpr int kVerifyIssuerSignature = 1;
// XMLSEC_KEYINFO_FLAGS_DONT_STOP_ON_KEY_FOUND makes xmlsec read the rest of KeyInfo even after it
// has a key. Both methods that set up a context use this same set, so a change here affects both.
constexpr unsigned kKeyInfoReadFlags = MRV_XMLSEC_KEYINFO_FLAGS_SKIP_KEYVALUE |
                                       MRV_XMLSEC_KEYINFO_FLAGS_X509DATA_END_CERT |
                                       XMLSEC_KEYINFO_FLAGS_DONT_STOP_ON_KEY_FOUND;

std::wstring Wide(const xmlChar* text) {
  // Reference attributes such as ID or URI may be absent; a null then becomes an empty text in the
  // log.
  return qorstd::ConvertToWide(text != nullptr ? reinterpret_cast<const char*>(text) : "", "UTF-8");
}

struct EngineFailure {
  int result;
  const wchar_t* log;
  int code;
  const wchar_t* message;
};

// Maps a negative engine result to a log text and an exception. Lookup is by value, so the order
// of rows does not matter. A new engine result needs its own row, or it is reported as an
// unexpected value with 316.
constexpr EngineFailure kEngineFailures[] = {
    {MRV_XMLSEC_DSIG_R_FAILED, L"VerifyDSigLevel: chyba ve funkci xmlSecDSigCtxVerify()", 316,
     L"xmlSecDSigCtxVerify() failed"},
    {MRV_XMLSEC_DSIG_R_NOT_SIGNATURE, L"VerifyDSigLevel: element Signature is missing", 317,
     L"Signature element is missing"},
    {MRV_XMLSEC_DSIG_R_NO_SIGNED_INFO, L"VerifyDSigLevel: element SignedInfo is missing", 317,
     L"SignedInfo element is missing"},
    {MRV_XMLSEC_DSIG_R_NO_SIGNATURE_VALUE, L"VerifyDSigLevel: element SignatureValue is missing", 317,
     L"SignatureValue element is missing"},
    {MRV_XMLSEC_DSIG_R_OBJECT,
     L"VerifyDSigLevel: chyba při zpracování elementu Object (nejspíš chyba při zpracování Manifestu)", 305,
     nullptr},
    {MRV_XMLSEC_DSIG_R_SIGNED_INFO,
     L"VerifyDSigLevel: chyba při zpracování elementu SignedInfo, můžou být špatně nastavené reference", 306,
     nullptr},
    {MRV_XMLSEC_DSIG_R_KEY_INFO, L"VerifyDSigLevel: chyba při zpracování elementu KeyInfo", 307, nullptr},
    {MRV_XMLSEC_DSIG_R_REFERENCES, L"VerifyDSigLevel: chyba při zpracování odkazů na podepisovaná data.", 308,
     nullptr},
    {MRV_XMLSEC_DSIG_R_SIGNATURE_TRANSFORMS, L"VerifyDSigLevel: chyba při výpočtu podpisu", 310, nullptr},
    {MRV_XMLSEC_DSIG_R_SIGNATURE_VALUE, L"VerifyDSigLevel: neodpovídající hodnota podpisu", 312, nullptr},
};

[[noreturn]] void ThrowEngineFailure(const CallbackLogger& log, int result) {
  for (const EngineFailure& failure : kEngineFailures) {
    if (failure.result != result) continue;
    log.LogError(failure.log);
    ThrowXmlException(failure.code, failure.message);
  }
  log.LogError(L"VerifyDSigLevel: neočekávaná návratová hodnota funkce xmlSecDSigCtxVerify()");
  ThrowXmlException(316, L"Unexpected return value from the xmlSecDSigCtxVerify() function");
}

// The first invalid reference of the list (SignedInfo or manifests): logged, 321.
void ThrowOnInvalidReference(const CallbackLogger& log, xmlSecPtrListPtr list, const wchar_t* format) {
  const xmlSecSize size = xmlSecPtrListGetSize(list);
  for (xmlSecSize i = 0; i < size; ++i) {
    auto* reference = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(list, i));
    // Only references marked invalid are reported; one that was not processed is passed over. When
    // none is invalid the function returns and the caller goes on to the next possible cause.
    if (reference == nullptr || reference->status != xmlSecDSigStatusInvalid) continue;
    // References are counted from 1 in the log: index 0 appears as #1.
    log.LogErrorF(format, static_cast<unsigned>(i + 1), Wide(reference->id).c_str(),
                  Wide(reference->uri).c_str());
    ThrowXmlException(321, L"Digest value is not correct.");
  }
}

XmlSecKeyPtr LoadCertificateKey(const qorstd::QORByteArray& der) {
  EngineCallScope scope;
  // The result is null when the certificate cannot be read, which both callers test. A certificate
  // supplies just a public key, which is enough for checking a signature.
  return XmlSecKeyPtr(xmlSecOpenSSLAppKeyLoadMemory(der.GetData(), der.size(), xmlSecKeyDataFormatCertDer,
                                                    nullptr, nullptr, nullptr));
}

}  // namespace

std::int64_t VerificationTimeOf(const QORCrypt2Lib::VerifierCades& verifier) {
  const std::int64_t time = verifier.GetVerifyTime();
  // Without a set time each call reads the clock, so two calls can differ. A caller that needs one
  // moment must keep the result.
  return time != 0 ? time : QORCrypt2Lib::GetTimeNow();
}

void SignatureDSig::ReleaseVerifyCtx() {
  m_pLogger->LogDebug(L"VerifyDSigLevel: uvolňuji m_pVerifyCtx");
  m_pVerifyCtx.reset();
}

// Looks for an equal certificate, not merely one with the same name. An empty KeyInfo gives false,
// which both certificate checks turn into 139.
bool SignatureDSig::IsKeyInfoCertificate(const QORCrypt2Lib::X509Certificate& certificate) const {
  for (const QORCrypt2Lib::X509Certificate& candidate : m_keyInfo.GetCertificates()) {
    if (candidate == certificate) return true;
  }
  return false;
}

QORCrypt2Lib::X509Certificate SignatureDSig::GetSignerCertificate(const VerifierXml& verifier) {
  const QORCrypt2Lib::VerifierCades* cades = verifier.GetVerifierCades();
  // Only the first supplied certificate counts. CreateVerifyCtx picks the same one for the key, so
  // the certificate checked later belongs to the key that was used.
  if (cades != nullptr && !cades->GetSignerCertificates().empty())
    return cades->GetSignerCertificates().front();
  return GetSigningCertificateFromKeyInfo();
}

void SignatureDSig::Verify(VerifierXml& verifier) {
  if (GetNode() == nullptr) {
    m_pLogger->LogError(L"Verify: Signature element is missing.");
    ThrowXmlException(317, L"Signature element is missing");
  }
  // Without this object there is neither a verification time nor a chain policy. The methods
  // called from here test for null again because they can also be called directly.
  if (verifier.GetVerifierCades() == nullptr) ThrowXmlException(102, L"verifier.GetVerifierCades() == NULL");
  ValidateSchema(GetNode());
  VerifyDSigLevel(verifier);
}

void SignatureDSig::VerifyWithValidationData(VerifierXml& verifier,
                                             QORCrypt2Lib::ValidationDataStore* store) {
  if (GetNode() == nullptr) {
    m_pLogger->LogError(L"Verify: Signature element is missing.");
    ThrowXmlException(317, L"Signature element is missing.");
  }
  if (verifier.GetVerifierCades() == nullptr) ThrowXmlException(102, L"verifier.GetVerifierCades() == NULL");
  if (store == nullptr) ThrowXmlException(102, L"store == NULL");
  ValidateSchema(GetNode());
  // Must precede both steps below: it creates m_pStore, in which the certificate check looks up
  // the time of the signature value. A single time is passed in, so the value and the certificates
  // are recorded with the same moment.
  PrepareValidationData(verifier, *store, VerificationTimeOf(*verifier.GetVerifierCades()));
  VerifySignatureUsingKeyInfoCertificate(verifier);
  // Reached only when the signature verified. On failure the method above has already tried this
  // check itself before rethrowing.
  if (!verifier.m_bSkipCertificateVerification)
    VerifyCertificateUsingPOE(GetSigningCertificateFromKeyInfo(), verifier, m_pStore.get());
}

void SignatureDSig::CreateVerifyCtx(VerifierXml& verifier) {
  m_pLogger->LogDebug(L"CreateVerifyCtx: vytvářím xmlSecKeysMngrPtr");
  m_pKeysMngr.reset(xmlSecKeysMngrCreate());
  if (!m_pKeysMngr) {
    m_pLogger->LogError(L"CreateVerifyCtx: nepodařilo se vytvořit xmlSecKeysMngrPtr");
    ThrowXmlException(101, nullptr);
  }
  XmlSecKeyPtr key;
  const QORCrypt2Lib::VerifierCades* cades = verifier.GetVerifierCades();
  // Two ways lead to a key. Without a supplied certificate the manager gets xmlsec's default setup
  // and the engine must find the key through KeyInfo. With one, its key is loaded here and the
  // manager stays without that setup.
  if (cades == nullptr || cades->GetSignerCertificates().empty()) {
    m_pLogger->LogDebug(L"CreateVerifyCtx: inicializuji xmlSecKeysMngr");
    if (xmlSecOpenSSLAppDefaultKeysMngrInit(m_pKeysMngr.get()) < 0) {
      m_pLogger->LogError(L"CreateVerifyCtx: nepodařilo se inicializovat xmlSecKeysMngr");
      m_pKeysMngr.reset();
      ThrowXmlException(101, nullptr);
    }
  } else {
    const qorstd::QORByteArray der = cades->GetSignerCertificates().front().Export();
    if (der.empty()) {
      m_pLogger->LogError(L"CreateSignCtx: chyba při exportu certu");
      ThrowXmlException(109, nullptr);
    }
    m_pLogger->LogDebug(L"načíst klíč k certifikátu");
    key = LoadCertificateKey(der);
    if (!key) {
      m_pLogger->LogError(L"CreateSignCtx: chyba při načítání klíče");
      ThrowXmlException(101, nullptr);
    }
  }
  m_pLogger->LogDebug(L"CreateVerifyCtx: vytvářím xmlSecDSigCtx");
  try {
    m_pVerifyCtx = CreateSignatureContext(m_pKeysMngr.get());
  } catch (const XmlException&) {
    m_pLogger->LogError(L"CreateVerifyCtx: nepodařilo se inicializovat xmlSecDSigCtx");
    throw;
  }
  // The context destroys its signKey itself, so ownership is released to it; keeping the key in
  // the smart pointer as well would free it twice.
  if (key) m_pVerifyCtx->signKey = key.release();
  m_pVerifyCtx->keyInfoReadCtx.flags = kKeyInfoReadFlags;
  verifier.PrepareDSigCtx(m_pVerifyCtx.get());
}

void SignatureDSig::RunEngineVerification(VerifierXml& verifier, bool convertEngineFailure) {
  (void)verifier;
  // Has to come before the engine call, because xmlsec resolves a "#id" reference through the Ids
  // registered for the document.
  RegisterReferencedIds(GetNode());
  int result = 0;
  {
    EngineCallScope scope;
    result = mrvXmlSecDSigCtxVerify(m_pVerifyCtx.get(), GetNode());
    // Tested while the scope is still alive and before the result is looked at, so a cryptographic
    // failure takes precedence over a negative engine result. VerifyDSigLevel wants it as 301;
    // VerifySignatureUsingKeyInfoCertificate leaves the exception to the scope.
    if (scope.CryptoFailed()) {
      if (convertEngineFailure) {
        m_pLogger->LogError(L"VerifyDSigLevel: chyba při volání metody xmlSecDSigCtxVerify");
        ThrowXmlException(301, nullptr);
      }
      scope.ThrowIfCryptoFailed();
    }
  }
  m_pLogger->LogInfoF(L"VerifyDSigLevel: návratová hodnota funkce xmlSecDSigCtxVerify: %i", result);
  // A result of zero or more says only that processing ran through. Whether the signature holds is
  // told by the status below.
  if (result < 0) ThrowEngineFailure(*m_pLogger, result);
  // Looks for the most specific cause first: a wrong digest in SignedInfo, then one in a manifest,
  // each with 321. Only when every digest is free of an invalid mark is the signature itself
  // reported, with 312.
  if (m_pVerifyCtx->status == xmlSecDSigStatusInvalid) {
    ThrowOnInvalidReference(
        *m_pLogger, &m_pVerifyCtx->signedInfoReferences,
        L"VerifyDSigLevel: Nesprávná hodnota otisku v Referenci #%u (ID=\"%ls\" URI=\"%ls\")");
    ThrowOnInvalidReference(
        *m_pLogger, &m_pVerifyCtx->manifestReferences,
        L"VerifyDSigLevel: Nesprávná hodnota otisku v Manifest Referenci #%u (ID=\"%ls\" URI=\"%ls\")");
    m_pLogger->LogErrorF(
        L"VerifyDSigLevel: Podpis je neplatný (SignMethod status == %d).",
        m_pVerifyCtx->signMethod != nullptr ? static_cast<int>(m_pVerifyCtx->signMethod->status) : 0);
    ThrowXmlException(312, L"Signature is invalid.");
  }
  // A status that is neither invalid nor succeeded also fails, so the flag below is set for an
  // explicit success and nothing else.
  if (m_pVerifyCtx->status != xmlSecDSigStatusSucceeded) {
    m_pLogger->LogError(
        L"VerifyDSigLevel: status ověření podpisu knihovnou xmlSec není xmlSecDSigStatusSucceeded");
    ThrowXmlException(316, L"Signature verification status is not xmlSecDSigStatusSucceeded");
  }
  m_flags |= kFlagSignatureValueVerified;
}

// A failed signature does not end the work at once: the exception is held, the certificate check
// still gets its turn, and the held exception is rethrown at the end. The caller thus sees the
// signature's failure while the certificate step has been run as well.
void SignatureDSig::VerifyDSigLevel(VerifierXml& verifier) {
  // Stands outside the try block, so a failure here is not held and stops the whole verification
  // at once.
  if (m_keyInfo.GetNode() != nullptr) m_keyInfo.VerifyX509Data();
  QORCrypt2Lib::ExceptionHolder held;
  try {
    CreateVerifyCtx(verifier);
    m_pLogger->LogDebug(L"VerifyDSigLevel: volám xmlSecDSigCtxVerify");
    RunEngineVerification(verifier, true);
    const QORCrypt2Lib::VerifierCades* cades = verifier.GetVerifierCades();
    // Needed only when the engine chose the key itself. The certificate check further down uses
    // the one found in KeyInfo by issuer names, so the two must be equal (318 otherwise); if they
    // differed, the certificate checked would not be the one whose key verified the signature.
    if (cades == nullptr || cades->GetSignerCertificates().empty()) {
      m_pLogger->LogDebug(L"VerifyDSigLevel: získávám certifikát po ověření XmlSec");
      // Points into the key data of the context and is not owned here, so it must be used before
      // ReleaseVerifyCtx.
      X509* engineCertificate = nullptr;
      if (m_pVerifyCtx->signKey != nullptr) {
        xmlSecKeyDataPtr data = xmlSecKeyGetData(m_pVerifyCtx->signKey, xmlSecOpenSSLKeyDataX509Id);
        if (data != nullptr) engineCertificate = xmlSecOpenSSLKeyDataX509GetKeyCert(data);
      }
      if (engineCertificate == nullptr) {
        m_pLogger->LogDebug(
            L"VerifyDSigLevel: nepodařilo se zíkat certifikát podepisovatele z XML DSig processing kontextu "
            L"knihovny "
            L"XMLSec");
        ThrowXmlException(
            301,
            L"Unable to obtain signer's certificate from XML DSig processing context of the XMLSec library");
      }
      if (!(QORCrypt2Lib::X509Certificate(engineCertificate) == GetSigningCertificateFromKeyInfo())) {
        m_pLogger->LogError(
            L"VerifyDSigLevel: podpisový cert z funkce xmlSecDSigCtxVerify a ten získaný pomocí "
            L"GetSigningCertificateFromKeyInfo se nerovnají");
        ThrowXmlException(
            318,
            L"Signer's certificate obtained from XML DSig processing context differs from the one "
            L"obtained from KeyInfo element");
      }
    }
    ReleaseVerifyCtx();
  } catch (const qorstd::QORException&) {
    // Released on failure too, so the context does not outlive the call. The keys manager stays
    // until it is replaced or cleared.
    ReleaseVerifyCtx();
    QORCrypt2Lib::HoldFirstCurrentException(held);
  } catch (const std::exception&) {
    ReleaseVerifyCtx();
    QORCrypt2Lib::HoldFirstCurrentException(held);
  }
  if (!verifier.m_bSkipCertificateVerification) {
    m_pLogger->LogDebug(
        L"VerifyDSigLevel: volání metody pro ověření certifikátu, případně certifikační cesty (dle nastavení "
        L"Verifieru)");
    // The signer lookup is inside the lambda, so its own errors, such as 139 or 200, are treated
    // like those of the certificate check.
    QORCrypt2Lib::RunYieldingToHeld(held,
                                    [&] { VerifyCertificate(GetSignerCertificate(verifier), verifier); });
  }
  // Says that the level was run through, not that it succeeded. With the certificate check
  // skipped, a wrong digest on a freshly parsed signature leaves 0x2 without 0x1, and the next
  // line rethrows 321.
  m_flags |= kFlagDSigLevelCompleted;
  held.RethrowIfSet();
}

// Verifies with the key of the KeyInfo signing certificate, even when the verifier supplies
// certificates of its own. The key is set directly, so the manager needs no default setup.
// PrepareValidationData must have run before, because the failure path reads m_pStore.
void SignatureDSig::VerifySignatureUsingKeyInfoCertificate(VerifierXml& verifier) {
  if (m_keyInfo.GetNode() != nullptr) m_keyInfo.VerifyX509Data();
  try {
    m_pKeysMngr.reset(xmlSecKeysMngrCreate());
    if (!m_pKeysMngr) {
      m_pLogger->LogError(L"VerifySignatureUsingKeyInfoCertificate: failed to create xmlSecKeysMngr");
      ThrowXmlException(101, nullptr);
    }
    try {
      m_pVerifyCtx = CreateSignatureContext(m_pKeysMngr.get());
    } catch (const XmlException&) {
      m_pLogger->LogError(L"VerifySignatureUsingKeyInfoCertificate: failed to create xmlSecDSigCtx");
      throw;
    }
    const qorstd::QORByteArray der = GetSigningCertificateFromKeyInfo().Export();
    if (der.empty()) {
      m_pLogger->LogError(L"VerifySignatureUsingKeyInfoCertificate: failed to export signer certificate.");
      ThrowXmlException(109, L"Failed to export signer certificate.");
    }
    XmlSecKeyPtr key = LoadCertificateKey(der);
    if (!key) {
      m_pLogger->LogError(L"VerifySignatureUsingKeyInfoCertificate: failed to load the key.");
      ThrowXmlException(101, L"Failed to load the key.");
    }
    // Ownership passes to the context, as in CreateVerifyCtx.
    m_pVerifyCtx->signKey = key.release();
    m_pVerifyCtx->keyInfoReadCtx.flags = kKeyInfoReadFlags;
    verifier.PrepareDSigCtx(m_pVerifyCtx.get());
    RunEngineVerification(verifier, false);
    ReleaseVerifyCtx();
  } catch (...) {
    // Even after a failure the certificate is checked, so that the verification time and, as far
    // as it was built, the chain can still be read from the object. The inner catch drops errors
    // of this attempt; once it is left, the final throw rethrows the original exception.
    if (!verifier.m_bSkipCertificateVerification) {
      try {
        VerifyCertificateUsingPOE(GetSigningCertificateFromKeyInfo(), verifier, m_pStore.get());
      } catch (...) {
      }
    }
    m_pVerifyCtx.reset();
    m_pKeysMngr.reset();
    throw;
  }
}

void SignatureDSig::VerifyCertificate(const QORCrypt2Lib::X509Certificate& certificate,
                                      const VerifierXml& verifier) {
  const QORCrypt2Lib::VerifierCades* cades = verifier.GetVerifierCades();
  // Recorded before the policy test, so the time is set even when no certificate check follows. It
  // is taken as given: a 0 is not replaced by the current time here.
  if (cades != nullptr) SetVerificationTime(cades->GetVerifyTime());
  // Without a chain policy the method returns normally and checks nothing, so a return without an
  // exception does not prove that the certificate was checked.
  if (cades == nullptr || cades->GetChainPolicy() == nullptr) return;
  // Holds for a certificate supplied by the verifier as well: it must also be present in KeyInfo.
  if (!IsKeyInfoCertificate(certificate)) {
    m_pLogger->LogDebug(L"VerifyCertificate: KeyInfo neobsahuje podpisový certifikát");
    ThrowXmlException(139, L"Signer certificate was not found in the KeyInfo element.");
  }
  if (cades->GetVerifyOption() == kVerifyWholeChain) {
    // No issuer is passed here, unlike in the branch below, which has to find one first and fails
    // with 117 when there is none.
    certificate.Verify(kVerifyWholeChain, GetVerificationTime(), nullptr, cades->GetChainPolicy(), &m_pChain);
    return;
  }
  QORCrypt2Lib::X509Certificate issuer;
  if (!FindIssuer(certificate, issuer, cades->GetChainPolicy())) {
    m_pLogger->LogDebug(L"VerifyCertificate: Nepodařilo se najít vydavatele ověřovaného certifikátu.");
    ThrowXmlException(117,
                      L"Error while building certification chain - unable to obtain issuer's certificate.");
  }
  certificate.Verify(kVerifyIssuerSignature, GetVerificationTime(), &issuer, cades->GetChainPolicy(),
                     &m_pChain);
}

// Same steps as VerifyCertificate, but the time is the one the store holds for the signature
// value, and the issuer is looked for in the store instead of the policy's stores.
void SignatureDSig::VerifyCertificateUsingPOE(const QORCrypt2Lib::X509Certificate& certificate,
                                              const VerifierXml& verifier,
                                              QORCrypt2Lib::ValidationDataStore* store) {
  const QORCrypt2Lib::VerifierCades* cades = verifier.GetVerifierCades();
  if (cades == nullptr || cades->GetChainPolicy() == nullptr) return;
  if (!IsKeyInfoCertificate(certificate)) {
    m_pLogger->LogDebug(L"VerifyCertificateUsingPOE: KeyInfo does not contain signing certificate.");
    ThrowXmlException(139, L"Signer certificate was not found in the ds:KeyInfo element.");
  }
  const CXmlString& text = m_signatureValue.GetValue();
  qorstd::QORByteArray value;
  if (text.IsEmpty()) ThrowXmlException(111, L"Failed to decode signature value.");
  XmlBase64Decode(text.GetChars(), value);
  if (store == nullptr) ThrowXmlException(101, L"m_pStore == NULL");
  std::int64_t poe = 0;
  // The store is searched by the decoded value, so it must hold the bytes that
  // PrepareValidationData added. Without a match there is no time to check against, and 101 is
  // thrown.
  if (!store->FindDataPOE(std::vector<unsigned char>(value.begin(), value.end()), poe))
    ThrowXmlException(101, L"Failed to retrieve POE for signature value.");
  // From here on GetVerificationTime gives this time instead of the verifier's.
  SetVerificationTime(poe);
  if (cades->GetVerifyOption() == kVerifyWholeChain) {
    certificate.Verify(kVerifyWholeChain, poe, cades->GetChainPolicy(), store, nullptr, &m_pChain);
    return;
  }
  QORCrypt2Lib::X509Certificate issuer;
  if (!FindIssuerInStore(certificate, issuer, store)) {
    m_pLogger->LogDebug(
        L"VerifyCertificateUsingPOE: Nepodařilo se najít vydavatele ověřovaného certifikátu.");
    ThrowXmlException(117,
                      L"Error while building certification chain - unable to obtain issuer's certificate.");
  }
  certificate.Verify(kVerifyIssuerSignature, poe, cades->GetChainPolicy(), store, &issuer, &m_pChain);
}

bool SignatureDSig::FindIssuer(const QORCrypt2Lib::X509Certificate& certificate,
                               QORCrypt2Lib::X509Certificate& issuer, QORCrypt2Lib::X509ChainPolicy* policy) {
  if (policy == nullptr) return false;
  // The trust store is asked first, so an issuer present in both stores comes from there. Either
  // store may be absent.
  for (QORCrypt2Lib::X509Store* store : {policy->GetTrustStore(), policy->GetExtraStore()}) {
    if (store != nullptr && store->FindIssuer(certificate, issuer)) return true;
  }
  return false;
}

bool SignatureDSig::FindIssuerInStore(const QORCrypt2Lib::X509Certificate& certificate,
                                      QORCrypt2Lib::X509Certificate& issuer,
                                      const QORCrypt2Lib::ValidationDataStore* store) {
  if (store == nullptr) return false;
  for (const QORCrypt2Lib::ValidationDataPOEItem& item : store->Items[QORCrypt2Lib::poeCertificate]) {
    const QORCrypt2Lib::X509Certificate* candidate = item.GetCertificate();
    // Entries without a usable certificate are skipped before OpenSSL sees them. The possible
    // issuer is the first argument and the issued certificate the second; swapped, the test would
    // look for certificates issued by this one. It compares names and key identifiers and does not
    // verify the signature.
    if (candidate != nullptr && candidate->GetX509() != nullptr &&
        X509_check_issued(candidate->GetX509(), certificate.GetX509()) == X509_V_OK) {
      // The first match wins; when nothing matches, issuer keeps its earlier content.
      issuer = *candidate;
      return true;
    }
  }
  return false;
}

}  // namespace QORCryptXmlLib
