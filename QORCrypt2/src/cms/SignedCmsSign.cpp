// Signing operations of SignedCms: Sign, SignDigest, CoSign, the signer record and the
// size estimate.

#include <openssl/cms.h>
#include <openssl/err.h>

#include <climits>
#include <string>

#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/CmsFinalize.h"
#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/TimeNow.h"
#include "QORCrypt2/src/pkcs/Pkcs11Key.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "opensslext/qor_pkcs7.h"
#include "platform/keystorage/KeyLayerStatus.h"

namespace QORCrypt2Lib {

namespace {

namespace ks = platform::keystorage;

// Reserve for a signature time-stamp attribute in an estimate.
constexpr std::int32_t kTimeStampReserve = 4000;
// Slack for length octets that grow when an estimated part grows.
constexpr long kLengthGrowthSlack = 8;
// Signing times outside [1950, 2050) are written as GeneralizedTime, two bytes longer.
constexpr std::int64_t kUtcTimeFirst = -631152000;  // 1950-01-01T00:00:00Z
constexpr std::int64_t kUtcTimeEnd = 2524608000;    // 2050-01-01T00:00:00Z

// Selects flags in FlagsFor: CoSign forces CMS_NOCERTS, SignDigest forces CMS_DETACHED, and
// Estimate leaves out CMS_KEY_PARAM. Sign adds nothing of its own and follows the signer's
// settings and the detached argument.
enum class Operation { Sign, SignDigest, CoSign, Estimate };

EVP_PKEY* KeyOf(const SignerCms& signer) {
  const CryptKey* key = signer.GetCertificate().GetPrivateKey();
  return key != nullptr ? key->GetEvpPKey() : nullptr;
}

unsigned int FlagsFor(const SignerCms& signer, Operation operation, bool detached) {
  // CMS_BINARY keeps the content bytes as they are, without conversion to MIME canonical form, and
  // CMS_NOSMIMECAP omits the S/MIME capabilities attribute.
  unsigned int flags = CMS_BINARY | CMS_NOSMIMECAP;
  if (operation == Operation::CoSign || signer.GetIncludeCertificates() == SignerCms::cptIncludeNone)
    flags |= CMS_NOCERTS;
  if (signer.GetSignedAttributes() == SignerCms::cptAttributeNone) flags |= CMS_NOATTR;
  if (operation == Operation::SignDigest || detached) flags |= CMS_DETACHED;
  // CMS_KEY_PARAM gives the new signer a key context on which PSS padding can be set before
  // signing. An estimate adds no CMS signer and counts PSS separately, through PssExtraSize.
  if (operation != Operation::Estimate && signer.GetCertificate().HasPrivateKey() &&
      SignsWithPss(KeyOf(signer), signer.GetUseRsaPss()))
    flags |= CMS_KEY_PARAM;
  return flags;
}

// The signature digest: the parameters' algorithm, else the one of the certificate's own
// signature; null when there is none.
const EVP_MD* DigestFor(const SignerCms& signer) {
  if (signer.GetHashAlgorithm() != CryptHash::cptHashNone)
    return CryptHash::GetEvpMd(static_cast<CryptHash::HashAlgorithm>(signer.GetHashAlgorithm()));
  if (signer.GetCertificate().GetX509() == nullptr) return nullptr;
  return CryptHash::GetEvpMdByName(signer.GetCertificate().GetSignatureHashAlgName().c_str());
}

// Widens char by char, which is right for ASCII only; its callers pass decimal serial numbers.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The format must hold three %ls, or four when tail is given, because the number of arguments
// passed depends on tail alone. A signer without a certificate is logged with empty names.
void LogEntry(const CallbackLogger& log, const wchar_t* format, const SignerCms& signer,
              const wchar_t* tail) {
  if (!log.IsInfoEnabled()) return;
  const X509Certificate& certificate = signer.GetCertificate();
  std::wstring subject, serial, issuer;
  if (certificate.GetX509() != nullptr) {
    subject = certificate.GetSubjectString(X509Certificate::kNameFlags);
    serial = Widen(certificate.GetSerialNumberStringDec());
    issuer = certificate.GetIssuerString(X509Certificate::kNameFlags);
  }
  if (tail != nullptr)
    log.LogInfoF(format, subject.c_str(), serial.c_str(), issuer.c_str(), tail);
  else
    log.LogInfoF(format, subject.c_str(), serial.c_str(), issuer.c_str());
}

// Statuses of earlier operations must not pick the code of this one.
void ResetKeyStatus(const SignerCms& signer) {
  ks::ClearKeyLayerStatus();
  // The cast gives null for other key types and for no key at all, and then only the key layer's
  // status is cleared.
  if (auto* tokenKey = dynamic_cast<const Pkcs11Key*>(signer.GetCertificate().GetPrivateKey()))
    tokenKey->GetExceptionHolder().Reset();
}

// A failed finalisation: the key layer's status picks the code, else the token key's
// held failure is thrown again, else 125.
[[noreturn]] void SigningFailed(const CallbackLogger& log, const char* record, const SignerCms& signer) {
  if (log.IsErrorEnabled()) log.LogOpenSslErrors(record);
  ERR_clear_error();
  // Read before it is cleared, so that the status reaches the switch and does not carry over to
  // the next operation.
  const ks::Status status = ks::GetKeyLayerStatus();
  ks::ClearKeyLayerStatus();
  // ThrowCryptException must not return: the throwing cases have no break and would otherwise fall
  // through to the next code.
  switch (status) {
    case ks::kStatusBadAlgorithm:
    case 0x80091002:  // unknown cryptographic algorithm
      ThrowCryptException(113, L"");
    case 0x80090010:  // access denied
    case 0x8010002A:  // wrong PIN
      ThrowCryptException(130, L"");
    case 0x8010006C:  // PIN blocked
      ThrowCryptException(129, L"");
    case 0x8010006E:  // cancelled by the user
      ThrowCryptException(128, L"");
    default:
      break;
  }
  if (auto* tokenKey = dynamic_cast<const Pkcs11Key*>(signer.GetCertificate().GetPrivateKey()))
    tokenKey->RethrowIfSet();
  ThrowCryptException(125, L"");
}

// The content's own bytes, or, when a digest of a detached content stands for them, that
// digest (its algorithm is the signer's, from the same parameters).
int FinalizeContent(CMS_ContentInfo* cms, CMS_SignerInfo* info, const qorstd::QORByteArray& content,
                    const std::vector<unsigned char>* digest, std::int64_t signingTime, unsigned int flags) {
  if (digest != nullptr)
    return FinalizeDigestSigner(cms, info, digest->data(), digest->size(), signingTime, flags);
  return FinalizeSigner(cms, info, content.data(), content.size(), signingTime, flags);
}

long AlgorithmIdentifierSize(X509_ALGOR* algorithm) {
  // With a null output pointer i2d_X509_ALGOR writes nothing and returns the DER length.
  return algorithm != nullptr ? i2d_X509_ALGOR(algorithm, nullptr) : -1;
}

// How much longer an RSASSA-PSS signatureAlgorithm is than the one the PKCS#7 estimate
// counts for the key; -1 on failure.
long PssExtraSize(EVP_PKEY* key, const EVP_MD* md) {
  X509AlgorOwner pss(X509_ALGOR_new());
  X509AlgorOwner plain(X509_ALGOR_new());
  if (!pss || !plain || !EncodeRsaPssAlgorithm(md, md, EVP_MD_get_size(md), pss.get()) ||
      !X509_ALGOR_set0(plain.get(), OBJ_nid2obj(EVP_PKEY_get_id(key)), V_ASN1_NULL, nullptr))
    return -1;
  const long pssSize = AlgorithmIdentifierSize(pss.get());
  const long plainSize = AlgorithmIdentifierSize(plain.get());
  if (pssSize <= 0 || plainSize <= 0) return -1;
  // Sizes of 67 and 15 bytes, for example, give 67 - 15 + 8 = 60. A PSS identifier no longer than
  // the plain one adds 0.
  return pssSize > plainSize ? pssSize - plainSize + kLengthGrowthSlack : 0;
}

}  // namespace

// Adds a signer record that is not yet signed to cms, which keeps ownership of the returned
// pointer. Callers add CMS_PARTIAL to the flags and make the signature afterwards, through
// FinalizeContent or FinalizeDigestSigner.
CMS_SignerInfo* SignedCms::AddSignerCms(CMS_ContentInfo* cms, const SignerCms& signer, unsigned int flags) {
  if (cms == nullptr)
    FailCms(Log(), L"AddSignerCms: Bad parameter - pCms is null", 102, L"SignedCms - pCms=NULL");
  const X509Certificate& certificate = signer.GetCertificate();
  if (certificate.GetX509() == nullptr) FailCms(Log(), L"AddSignerCms: Signer certificate is null.", 105);
  if (!certificate.HasPrivateKey()) FailCms(Log(), L"AddSignerCms: Signer private key is not set.", 106);
  // Runs before CMS_add1_signer, so a certificate for which Verify throws leaves no signer record
  // behind.
  certificate.Verify(signer.GetVerifyOption(), GetTimeNow(), nullptr,
                     static_cast<ValidationDataStore*>(nullptr), nullptr, nullptr);
  const EVP_MD* md = DigestFor(signer);
  if (md == nullptr) FailCms(Log(), L"AddSignerCms: pDigest is null", 113);
  CMS_SignerInfo* info = CMS_add1_signer(cms, certificate.GetX509(), KeyOf(signer), md, flags);
  if (info == nullptr) FailCmsWithQueue(Log(), "AddSignerCms: CMS_add1_signer() failed.", 120);
  return info;
}

// Shared end of Sign and SignDigest. Both pass lastSigner as false and so address signer 0, the
// one signer of the structure they have just built. ParseCms comes before GetSigner, which must
// find that signer. CoSign has its own ending.
void SignedCms::FinishSigning(std::int32_t type, const SignerCms& signer, bool lastSigner) {
  UpdateVersion("Sign");
  ParseCms(m_pCms);
  if (type != cptSignatureTimeStamped) return;
  SignerInfo* info = GetSigner(lastSigner ? GetSignerCount() - 1 : 0);
  if (info == nullptr) FailCms(Log(), L"Sign: Signer is not present.", 138, L"SignedCms - no signer");
  info->Upgrade(type, signer.GetTspClient());
}

void SignedCms::Sign(const SignerCms& signer, std::int32_t type, bool detached) {
  LogEntry(Log(), L"Sign(Signer:%ls CertSN:%ls CertIssuer:%ls Detached:%ls)", signer,
           detached ? L"true" : L"false");
  // A detached content may come as its digests alone: it is signed as SignDigest signs.
  const bool byDigest = m_aContent.empty() && detached && HasContentDigests();
  if (m_aContent.empty() && !byDigest)
    FailCms(Log(), L"Sign: Signed content not set - m_aContent is empty", 121);
  // Without a usable digest algorithm this stays null, and AddSignerCms later fails with 113.
  const std::vector<unsigned char>* digest =
      byDigest && DigestFor(signer) != nullptr ? &ContentDigestFor(DigestFor(signer), L"Sign") : nullptr;
  // Collected before Clear, so a failure up to here, such as a missing trust store, leaves the
  // previous structure in place.
  X509StackOwner certificates = EnumSignerCertificates(signer, true);
  const unsigned int flags = FlagsFor(signer, Operation::Sign, detached);
  // Clear(false) has to keep m_aContent and the content digests: the bytes and the digest pointer
  // are read again below.
  Clear(false);
  // No signer and no content are given: this makes a SignedData with the certificates alone, and
  // CMS_PARTIAL keeps it open until the signer is added and the content finalised.
  m_pCms = CMS_sign(nullptr, nullptr, certificates.get(), nullptr, flags | CMS_PARTIAL);
  if (m_pCms == nullptr) FailCmsWithQueue(Log(), "Sign: CMS_sign() failed.", 108);
  CMS_SignerInfo* info = AddSignerCms(m_pCms, signer, flags | CMS_PARTIAL);
  // Placed directly before the finalisation, so that SigningFailed sees the outcome of this key
  // operation alone.
  ResetKeyStatus(signer);
  if (!FinalizeContent(m_pCms, info, m_aContent, digest, signer.GetSigningTime(), flags))
    SigningFailed(Log(), "Sign: FinalizeSigner() failed.", signer);
  FinishSigning(type, signer, false);
}

void SignedCms::SignDigest(const SignerCms& signer, std::int32_t type,
                           const std::vector<unsigned char>& digest) {
  LogEntry(Log(), L"SignDigest(Signer:%ls CertSN:%ls CertIssuer:%ls)", signer, nullptr);
  if (digest.empty())
    FailCms(Log(), L"SignDigest: Bad parameter - hash is empty", 102, L"SignedCms - hash is empty.");
  const EVP_MD* md = DigestFor(signer);
  if (md == nullptr) FailCms(Log(), L"SignDigest: pDigest is null", 113);
  // SHA-256, for example, needs exactly 32 bytes. There is no content here to hash, so the length
  // is what can be compared.
  if (digest.size() != static_cast<std::size_t>(EVP_MD_get_size(md)))
    FailCms(Log(), L"SignDigest: Bad hash size", 136);
  X509StackOwner certificates = EnumSignerCertificates(signer, true);
  const unsigned int flags = FlagsFor(signer, Operation::SignDigest, true);
  Clear(false);
  m_pCms = CMS_sign(nullptr, nullptr, certificates.get(), nullptr, flags | CMS_PARTIAL);
  if (m_pCms == nullptr) FailCmsWithQueue(Log(), "SignDigest: CMS_sign() failed.", 108);
  CMS_SignerInfo* info = AddSignerCms(m_pCms, signer, flags | CMS_PARTIAL);
  ResetKeyStatus(signer);
  if (!FinalizeDigestSigner(m_pCms, info, digest.data(), digest.size(), signer.GetSigningTime(), flags))
    SigningFailed(Log(), "SignDigest: FinalizeDigestSigner() failed.", signer);
  FinishSigning(type, signer, false);
}

void SignedCms::CoSign(const SignerCms& signer, std::int32_t type) {
  LogEntry(Log(), L"CoSign(Signer:%ls CertSN:%ls CertIssuer:%ls)", signer, nullptr);
  if (m_pCms == nullptr) FailCms(Log(), L"CoSign: CMS not present - m_pCms is null", 115);
  // The detached state comes from the member m_bDetached here, where Sign takes it from its
  // argument.
  const bool byDigest = m_aContent.empty() && m_bDetached && HasContentDigests();
  if (m_aContent.empty() && !byDigest)
    FailCms(Log(), L"CoSign: Signed content not set - m_aContent is empty", 121);
  // A new signer over other data than the present ones sign would make a signature no
  // verifier accepts whole.
  if (m_bDetached) CheckDetachedContent(Log(), L"CoSign");
  const std::vector<unsigned char>* digest =
      byDigest && DigestFor(signer) != nullptr ? &ContentDigestFor(DigestFor(signer), L"CoSign") : nullptr;
  // CMS_NOCERTS from FlagsFor stops CMS_add1_signer from adding the signer's certificate, so the
  // include mode is applied here, skipping certificates already held.
  AddSignerCertificates(m_pCms, signer);
  const unsigned int flags = FlagsFor(signer, Operation::CoSign, m_bDetached);
  CMS_SignerInfo* info = AddSignerCms(m_pCms, signer, flags | CMS_PARTIAL);
  ResetKeyStatus(signer);
  if (!FinalizeContent(m_pCms, info, m_aContent, digest, signer.GetSigningTime(), flags))
    SigningFailed(Log(), "CoSign: FinalizeSigner() failed.", signer);
  // The new signer and its certificates may ask for a higher version.
  UpdateVersion("CoSign");
  ParseCms(m_pCms);
  if (GetSignerCount() == 0) FailCms(Log(), L"CoSign: Signer is not present.", 138, L"SignedCms - no signer");
  // The signer just added is taken to be the last one. Unlike in FinishSigning, every type above
  // cptSignatureBasic is upgraded.
  if (type > cptSignatureBasic) GetSigner(GetSignerCount() - 1)->Upgrade(type, signer.GetTspClient());
}

// Lists the digests a detached content needs: the new signer's first, then those of present
// signers with signed attributes, which CheckDetachedContent compares. Entries may repeat, and may
// be null where no algorithm is found.
std::vector<const EVP_MD*> SignedCms::ContentDigestAlgorithms(const SignerCms& signer) const {
  std::vector<const EVP_MD*> algorithms{DigestFor(signer)};
  STACK_OF(CMS_SignerInfo)* infos = m_pCms != nullptr ? CMS_get0_SignerInfos(m_pCms) : nullptr;
  for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
    CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, i);
    if (info != nullptr && CMS_signed_get_attr_count(info) >= 0) algorithms.push_back(CmsSignerDigest(info));
  }
  return algorithms;
}

std::int32_t SignedCms::EstimateSize(const SignerCms& signer, std::int32_t type, bool detached) {
  if (Log().IsInfoEnabled()) {
    const X509Certificate& certificate = signer.GetCertificate();
    std::wstring serial, issuer;
    if (certificate.GetX509() != nullptr) {
      serial = Widen(certificate.GetSerialNumberStringDec());
      issuer = certificate.GetIssuerString(X509Certificate::kNameFlags);
    }
    Log().LogInfoF(L"EstimateSize(CertSN:%ls CertIssuer:%ls Type:%ld Detached:%ls)", serial.c_str(),
                   issuer.c_str(), static_cast<long>(type), detached ? L"true" : L"false");
  }
  // No time-stamp is requested for an estimate; 4000 bytes are added in its place.
  return EstimateSignatureSize(signer, detached, nullptr,
                               type == cptSignatureTimeStamped ? kTimeStampReserve : 0);
}

std::int32_t SignedCms::EstimateSignatureSize(const SignerCms& signer, bool detached,
                                              STACK_OF(X509_ATTRIBUTE) * extraSignedAttributes,
                                              std::int32_t reserve) {
  if (!detached && m_aContent.empty())
    FailCms(Log(), L"EstimateSize: Signed content not set - m_aContent is empty", 121);
  const X509Certificate& certificate = signer.GetCertificate();
  if (certificate.GetX509() == nullptr) FailCms(Log(), L"EstimateSize: Signer certificate is null.", 105);
  if (!certificate.HasPrivateKey()) FailCms(Log(), L"EstimateSize: Signer private key is not set.", 106);
  const EVP_MD* md = DigestFor(signer);
  if (md == nullptr) FailCms(Log(), L"EstimateSize: pDigest is null", 113);
  // BIO_new_mem_buf takes an int length, so larger content cannot be measured; 0 is the result of
  // a failed estimate.
  if (!detached && m_aContent.size() > static_cast<std::size_t>(INT_MAX)) {
    if (Log().IsErrorEnabled()) Log().LogError(L"EstimateSize: Failed to estimate signature size.");
    return 0;
  }
  X509StackOwner certificates = EnumSignerCertificates(signer, true);
  // The memory BIO reads m_aContent in place without copying, so the content must not change while
  // it is in use. For a detached signature the null BIO supplies no bytes.
  BioOwner content(detached ? BIO_new(BIO_s_null())
                            : BIO_new_mem_buf(m_aContent.data(), static_cast<int>(m_aContent.size())));
  if (!content) FailCms(Log(), L"EstimateSize: pBioContent=NULL", 104);
  const unsigned int flags = FlagsFor(signer, Operation::Estimate, detached);
  EVP_PKEY* key = KeyOf(signer);
  long size = QOR_PKCS7_GetSignSize(certificate.GetX509(), key, certificates.get(), content.get(),
                                    static_cast<int>(flags), md, extraSignedAttributes, nullptr);
  if (size > 0 && SignsWithPss(key, signer.GetUseRsaPss())) {
    // A failed PSS calculation turns size into -1, which skips the additions below and ends in the
    // failure branch.
    const long extra = PssExtraSize(key, md);
    size = extra >= 0 ? size + extra : -1;
  }
  // With CMS_NOATTR there is no signing time to count. Otherwise a time such as 2524608000, the
  // first second of 2050, adds 2 + 8 = 10 bytes.
  if (size > 0 && !(flags & CMS_NOATTR) &&
      (signer.GetSigningTime() < kUtcTimeFirst || signer.GetSigningTime() >= kUtcTimeEnd))
    size += 2 + kLengthGrowthSlack;
  // Guarded so that a failure stays visible: -1 plus a reserve of 4000 would look like an estimate
  // of 3999.
  if (size > 0) size += reserve;
  // Where long is wider than 32 bits the sum can pass INT_MAX, and the cast below would not keep
  // its value.
  if (size <= 0 || size > INT_MAX) {
    if (Log().IsErrorEnabled()) {
      Log().LogError(L"EstimateSize: Failed to estimate signature size.");
      if (size < 0) Log().LogOpenSslErrors("EstimateSize: QOR_PKCS7_GetSignSize() failed.");
    }
    ERR_clear_error();
    return 0;
  }
  return static_cast<std::int32_t>(size);
}

}  // namespace QORCrypt2Lib
