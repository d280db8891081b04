/*
 * Checks the signers of a CMS message: signature value, content type, time stamps over the
 * signature, and the signer's certificate. SignedCms walks its signers, and a SignerInfo first
 * settles which certificate it uses, because OpenSSL needs the public key before it can check a
 * signature. Signature, content type and time stamps then run with a failure held back, the
 * certificate check follows, and the held failure is thrown last. Progress is kept in
 * m_nVerifyFlags and two verification-data members, which stay readable after a throw. The
 * functions at the end find an issuer, hash content in blocks and carry a time-stamp failure
 * across tokens.
 */
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>

#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/CmsVerify.h"
#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/cms/VerifierTimeStamp.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/TimeStampOcspException.h"
#include "QORCrypt2/src/pkcs/X509Store.h"
#include "QORCrypt2/src/x509/ChainTime.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QOROcsp2/src/OcspException.h"
#include "QORTsp2/src/TspException.h"

namespace QORCrypt2Lib {

namespace {

// The log lines run before the signer's certificate is settled, so the holder may still be empty;
// it then logs as an empty name.
std::wstring SubjectOf(const X509Certificate& certificate) {
  return certificate.GetX509() != nullptr ? certificate.GetSubjectString(X509Certificate::kNameFlags) : L"";
}

}  // namespace

void SignedCms::Verify(const VerifierCms& verifier, std::int32_t level) {
  if (Log().IsInfoEnabled()) Log().LogInfoF(L"Verify(VerifyOption:%d)", verifier.GetVerifyOption());
  if (m_pCms == nullptr) FailCms(Log(), L"Verify: CMS not present - m_pCms is null", 115);
  if (GetSignerCount() == 0) FailCms(Log(), L"Verify: Signer is not present.", 138);
  // The first signer that fails ends the loop with its exception, so signers after it keep the
  // flags and data of their previous run.
  for (SignerInfo& signer : *m_pvSigners) signer.Verify(verifier, level);
}

// Checks the certificates alone, without touching signature or content, so a detached message
// needs no content set here.
void SignedCms::VerifySignerCertificate(const VerifierCms& verifier) {
  if (Log().IsInfoEnabled())
    Log().LogInfoF(L"VerifySignerCertificate(VerifyOption:%d)", verifier.GetVerifyOption());
  if (m_pCms == nullptr) FailCms(Log(), L"VerifySignerCertificate: CMS not present - m_pCms is null", 115);
  if (GetSignerCount() == 0) FailCms(Log(), L"VerifySignerCertificate: Signer is not present.", 138);
  for (SignerInfo& signer : *m_pvSigners) signer.VerifySignerCertificate(verifier);
}

// Returns a borrowed pointer, into m_Certificate or into the given list, or null when nothing
// matches. A caller that keeps it beyond the life of either must take its own reference.
X509* SignedCms::SignerInfo::FindSignerCertificate(
    CMS_SignerInfo* signer, const qorstd::QORVector<X509Certificate>& certificates) const {
  if (signer == nullptr) FailCms(Log(), L"FindSignerCertificate: Signer is not present.", 138);
  // The signer's own certificate goes first, and the list is then not looked at.
  if (m_Certificate.GetX509() != nullptr) return m_Certificate.GetX509();
  X509* found = nullptr;
  for (const X509Certificate& certificate : certificates) {
    // An empty entry fails the whole search, even when an earlier entry has already matched.
    if (certificate.GetX509() == nullptr)
      FailCms(Log(), L"FindSignerCertificate: cert.GetX509()=NULL", 102,
              L"verifier.GetSignerCertificates().GetX509()==NULL");
    // The loop does not stop at a match, so with two matching entries the later one is returned.
    if (CMS_SignerInfo_cert_cmp(signer, certificate.GetX509()) == 0) found = certificate.GetX509();
  }
  return found;
}

// Runs the full check of one signer. A level of 0 stands for the signer's own m_nLevel, and time
// stamps are checked only at cptLevelTimeStamped and only when the signer has some.
void SignedCms::SignerInfo::Verify(const VerifierCms& verifier, std::int32_t level) {
  if (Log().IsInfoEnabled())
    Log().LogInfoF(L"Verify(Signer:%ls VerifyOption:%d)", SubjectOf(m_Certificate).c_str(),
                   verifier.GetVerifyOption());
  m_nVerifyFlags = 0;
  std::int64_t time = verifier.GetVerifyTime() != 0 ? verifier.GetVerifyTime() : GetValidationTimeNow();
  if (level == 0) level = m_nLevel;
  // Results of an earlier run are dropped before anything can fail, so after a throw the data
  // members describe this run.
  m_pVerificationData = std::make_unique<VerificationData>();
  m_pTimeStampVerificationData.reset();
  const bool checkTimeStamps = level == cptLevelTimeStamped && !m_vTimeStamps.empty();
  if (checkTimeStamps) m_pTimeStampVerificationData = std::make_unique<TimeStampVerificationData>();
  if (m_pSigner == nullptr) FailCms(Log(), L"Verify: Signer is not present.", 138);

  // This has to come before VerifySignature: attaching the certificate also gives OpenSSL the
  // public key that CMS_SignerInfo_verify needs. A missing certificate is thrown at once and not
  // held, since nothing below can work without it.
  X509* certificate = SignerCertificate(verifier, L"Verify: Signer's certificate not found.");

  ExceptionHolder held;
  // A failure in this block is kept in held so that the certificate check below still runs and
  // fills in the chain data. The steps stop at the first failure and a bit is set only after its
  // step passed: if the content type is wrong, cptVerifiedSignature is set, while
  // cptVerifiedContentType and cptVerifiedTimeStamps are not.
  RunHeld(held, [&] {
    if (m_pSignedCms->IsDetached() && m_pSignedCms->GetContent().empty())
      FailCms(Log(), L"Verify: Signed content not set - m_aContent is empty", 121);
    VerifySignature(m_pSigner);
    m_nVerifyFlags |= cptVerifiedSignature;
    // The content type to compare is a signed attribute, so a signer without signed attributes has
    // nothing to check here.
    if (HasSignedAttributes()) {
      VerifyContentType(m_sContentType);
      m_nVerifyFlags |= cptVerifiedContentType;
    }
    if (checkTimeStamps) {
      VerifySignatureTimeStamps(m_vTimeStamps, verifier, &time);
      m_nVerifyFlags |= cptVerifiedTimeStamps;
    }
  });
  CheckCertificate(certificate, verifier, held);
  held.RethrowIfSet();
}

void SignedCms::SignerInfo::VerifySignerCertificate(const VerifierCms& verifier) {
  if (Log().IsInfoEnabled())
    Log().LogInfoF(L"VerifySignerCertificate(Signer:%ls VerifyOption:%d)", SubjectOf(m_Certificate).c_str(),
                   verifier.GetVerifyOption());
  m_pVerificationData = std::make_unique<VerificationData>();
  if (m_pSigner == nullptr) FailCms(Log(), L"VerifySignerCertificate: Signer is not present.", 138);
  // The certificate is resolved as in Verify, including the side effect of attaching it to the
  // OpenSSL signer.
  X509* certificate =
      SignerCertificate(verifier, L"VerifySignerCertificate: Signer's certificate not found.");
  // CheckCertificate would add cptVerifiedCertificate, so the flags are put back to what the last
  // Verify left. When it throws, the restore is skipped, but the bit is set only after a
  // successful check, so the flags are unchanged then too. The empty holder means there is no
  // earlier failure to give way to.
  const std::int32_t flags = m_nVerifyFlags;
  CheckCertificate(certificate, verifier, ExceptionHolder());
  m_nVerifyFlags = flags;
}

// Picks the certificate in a fixed order: the one already attached to the OpenSSL signer, then
// m_Certificate, then the verifier's list. The pointer returned is borrowed.
X509* SignedCms::SignerInfo::SignerCertificate(const VerifierCms& verifier, const wchar_t* notFound) {
  X509* attached = nullptr;
  CMS_SignerInfo_get0_algs(m_pSigner, nullptr, &attached, nullptr, nullptr);
  X509* certificate =
      attached != nullptr ? attached : FindSignerCertificate(m_pSigner, verifier.GetSignerCertificates());
  if (certificate == nullptr) FailCms(Log(), notFound, 139);
  if (attached == nullptr) {
    // The signer takes its own reference here, so it no longer depends on the verifier's list. The
    // next call finds this certificate attached and does not search again, even if another
    // verifier brings a different list.
    CMS_SignerInfo_set1_signer_cert(m_pSigner, certificate);
    // Filled only when empty: the pointer to be returned may belong to m_Certificate, and
    // replacing that would leave it dangling.
    if (m_Certificate.GetX509() == nullptr) m_Certificate = X509Certificate(certificate, cptActionDuplicate);
  }
  return certificate;
}

void SignedCms::SignerInfo::CheckCertificate(X509* certificate, const VerifierCms& verifier,
                                             const ExceptionHolder& held) {
  const std::int32_t option = verifier.GetVerifyOption();
  // Any option other than these two, cptVerifyNone included, skips the check without an error, and
  // cptVerifiedCertificate stays unset to show it.
  if (option != VerifierCms::cptVerifyIssuer && option != VerifierCms::cptVerifyWholeChain) return;
  const std::int64_t time = verifier.GetVerifyTime();
  RunYieldingToHeld(held, [&] { VerifyCertificate(certificate, option, &time, verifier.GetChainPolicy()); });
  m_nVerifyFlags |= cptVerifiedCertificate;
}

// Checks one certificate at the given time, where a null pointer or a time of 0 means now.
// Whole-chain checks pass level 2 to X509Certificate::Verify and others pass level 1.
void SignedCms::SignerInfo::VerifyCertificate(X509* certificate, std::int32_t option,
                                              const std::int64_t* time, X509ChainPolicy* policy) {
  if (certificate == nullptr)
    FailCms(Log(), L"VerifyCertificate: Bad parameter - pCert is null", 102,
            L"SignedCms::SignerInfo - pCert=NULL");
  if (!m_pVerificationData) m_pVerificationData = std::make_unique<VerificationData>();
  const std::int64_t at = time != nullptr && *time != 0 ? *time : GetValidationTimeNow();
  m_pVerificationData->SetVerificationTime(&at);
  const X509Certificate copy(certificate, cptActionDuplicate);
  X509Certificate issuer;
  // An issuer is looked up only for the issuer-only check; the whole-chain check gets null. A
  // failed lookup is no error here either, as Verify is then called with a null issuer.
  const bool issuerFound =
      option != VerifierCms::cptVerifyWholeChain && FindIssuerFor(copy, *m_pSignedCms, policy, issuer);
  std::unique_ptr<X509Chain> chain;
  try {
    copy.Verify(option == VerifierCms::cptVerifyWholeChain ? 2 : 1, at, issuerFound ? &issuer : nullptr,
                policy, &chain);
  } catch (...) {
    // The chain is recorded on failure as well, so the caller can see how far it was built before
    // the exception goes on.
    m_pVerificationData->SetChain(chain.get());
    throw;
  }
  m_pVerificationData->SetChain(chain.get());
}

// With signed attributes the signature value covers the attributes and not the content itself, so
// VerifyContent has to run after a good signature too. OpenSSL returns -1 as the count when there
// are no signed attributes, and the signature call is then skipped, because it works on attributes
// only.
void SignedCms::SignerInfo::VerifySignature(CMS_SignerInfo* signer) {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"VerifySignature()");
  if (signer == nullptr)
    FailCms(Log(), L"VerifySignature: pSigner is null", 101, L"SignedCms::SignerInfo - pSigner = NULL");
  // Errors left in the queue by earlier OpenSSL calls would otherwise be reported along with a
  // failure of this one.
  ERR_clear_error();
  if (CMS_signed_get_attr_count(signer) >= 0 && CmsSignerInfoVerify(signer) <= 0)
    FailCmsWithQueue(Log(), "VerifySignature: CmsSignerInfoVerify failed.", 140);
  VerifyContent(signer);
}

// The same sequence for a caller that holds the digest of the content instead of the content; a
// null digest is refused before OpenSSL is called.
void SignedCms::SignerInfo::VerifySignature(CMS_SignerInfo* signer, const unsigned char* digest,
                                            std::size_t length) {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"VerifySignature()");
  if (signer == nullptr)
    FailCms(Log(), L"VerifySignature: pSigner is null", 101, L"SignedCms::SignerInfo - pSigner = NULL");
  if (digest == nullptr)
    FailCms(Log(), L"VerifySignature: pContentDigest is null", 101,
            L"SignedCms::SignerInfo - pContentDigest = NULL");
  ERR_clear_error();
  if (CMS_signed_get_attr_count(signer) >= 0 && CmsSignerInfoVerify(signer) <= 0)
    FailCmsWithQueue(Log(), "VerifySignature: CmsSignerInfoVerify failed.", 140);
  VerifyContent(signer, digest, length);
}

// CMS requires the signed content-type attribute to equal the type of the enclosed content; this
// ties the signature to that type. Both are compared as OID strings, and an empty one is an error
// of its own.
void SignedCms::SignerInfo::VerifyContentType(const std::string& contentType) const {
  if (Log().IsDebugEnabled()) {
    const std::wstring wide(contentType.begin(), contentType.end());
    Log().LogDebugF(L"VerifyContentType(OID:%ls)", wide.c_str());
  }
  if (contentType.empty()) FailCms(Log(), L"VerifyContentType: SignerInfo.contentType is empty", 141);
  if (contentType != m_pSignedCms->GetContentType())
    FailCms(Log(), L"VerifyContentType: SignerInfo.contentType not equals CMS contentType", 143);
}

// Looks for one time stamp over the signature value that verifies, trying the latest first. On
// entry *time is the time to verify at, and on success it becomes the time of the accepted token.
void SignedCms::SignerInfo::VerifySignatureTimeStamps(std::vector<TimeStampAttribute>& attributes,
                                                      const VerifierCms& verifier, std::int64_t* time) {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"VerifySignatureTimeStamps()");
  if (attributes.empty())
    FailCms(Log(), L"VerifySignatureTimeStamps: Bad parameter - attrs is empty", 102,
            L"SignedCms::SignerInfo - attrs.IsEmpty()");
  if (m_aSignature.empty()) FailCms(Log(), L"VerifySignatureTimeStamps: No signature data.", 122);
  if (!m_pTimeStampVerificationData)
    m_pTimeStampVerificationData = std::make_unique<TimeStampVerificationData>();
  m_pTimeStampVerificationData->SetVerificationTime(time);
  const std::vector<unsigned char> stamped(m_aSignature.begin(), m_aSignature.end());
  // Sorts the caller's vector in place, before any pointer into it is taken, since sorting moves
  // the elements.
  std::stable_sort(attributes.begin(), attributes.end(), TimeStampAttribute::EarlierThan);

  TimeStampFailureRecord failure;
  bool verified = false;
  // Sorted ascending and read backwards: with tokens at 10, 20 and 30, 30 is tried first. If it
  // fails and 20 verifies, 10 is not tried and *time becomes 20.
  for (auto it = attributes.rbegin(); it != attributes.rend() && !verified; ++it) {
    if (it->GetValue().empty()) continue;
    m_pTimeStampVerificationData->SetTimeStamp(&it->GetTimeStamp());
    try {
      VerifySignatureTimeStamp(m_pTimeStampVerificationData.get(), stamped, verifier);
      verified = true;
    } catch (...) {
      // Each failure replaces the one before, so when 30, 20 and 10 all fail, the exception thrown
      // below is the one for 10.
      failure.Note();
    }
  }
  if (!verified && failure.IsSet()) failure.Throw();
  const QORTsp2Lib::TspTimeStamp* token = m_pTimeStampVerificationData->GetTimeStamp();
  if (token != nullptr && time != nullptr) *time = token->GetTime();
}

void SignedCms::SignerInfo::VerifySignatureTimeStamp(TimeStampVerificationData* data,
                                                     const std::vector<unsigned char>& stamped,
                                                     const VerifierCms& verifier) {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"VerifySignatureTimeStamp()");
  if (data == nullptr)
    FailCms(Log(), L"VerifySignatureTimeStamp: Bad parameter - data == NULL", 102,
            L"VerifySignatureTimeStamp - data == NULL");
  if (Log().IsDebugEnabled()) {
    const std::int64_t* at = data->GetVerificationTime();
    Log().LogDebugF(L"VerifySignatureTimeStamp(VerifyTime: %ls)",
                    at != nullptr ? FormatChainTime(*at).c_str() : L"");
  }
  if (data->GetTimeStamp() == nullptr)
    FailCms(Log(), L"VerifySignatureTimeStamp: Bad parameter - data->timestamp == NULL", 102,
            L"VerifySignatureTimeStamp - data->timestamp == NULL");
  // Clears the chain of the token tried before, so it cannot be taken for this token's if
  // something throws early.
  data->SetChain(nullptr);
  VerifierCades cades;
  // Copies only the VerifierCms part: options, time, certificates and chain policy. The
  // signature-policy members keep their defaults, so no signature policy is set for the token.
  static_cast<VerifierCms&>(cades) = verifier;
  VerifierTimeStamp stamp(data->GetTimeStamp());
  std::int64_t tokenTime = 0;
  std::unique_ptr<X509Chain> chain;
  try {
    stamp.Verify(stamped, cades, &tokenTime, &chain);
  } catch (...) {
    data->SetChain(chain.get());
    throw;
  }
  data->SetChain(chain.get());
}

// Checks a single time stamp over bytes chosen by the caller. The token's time is returned through
// time, and the results replace those of the previous time-stamp check.
void SignedCms::SignerInfo::VerifyTimeStamp(const TimeStampAttribute& attribute,
                                            const std::vector<unsigned char>& stamped,
                                            const VerifierCms& verifier, std::int64_t* time) {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"VerifyTimeStamp()");
  if (attribute.GetValue().empty())
    FailCms(Log(), L"VerifyTimeStamp: Bad parameter - attr.GetValue() is empty", 102,
            L"SignedCms::SignerInfo - attr.GetValue().IsEmpty()");
  auto data = std::make_unique<TimeStampVerificationData>();
  const std::int64_t verifyTime = verifier.GetVerifyTime();
  data->SetVerificationTime(&verifyTime);
  data->SetTimeStamp(&attribute.GetTimeStamp());
  // Stored before the check so that the chain of a failed token can still be read. The local
  // pointer is empty from here on, so the code below goes through the member.
  m_pTimeStampVerificationData = std::move(data);
  VerifierCades cades;
  static_cast<VerifierCms&>(cades) = verifier;
  VerifierTimeStamp stamp(m_pTimeStampVerificationData->GetTimeStamp());
  std::unique_ptr<X509Chain> chain;
  try {
    stamp.Verify(stamped, cades, time, &chain);
  } catch (...) {
    m_pTimeStampVerificationData->SetChain(chain.get());
    throw;
  }
  m_pTimeStampVerificationData->SetChain(chain.get());
}

// Returns 1 when the signature is good, 0 when it does not match and a negative value on error. A
// null signer gives -1, so a test for <= 0 covers every failure.
int CmsSignerInfoVerify(CMS_SignerInfo* signer) {
  // OpenSSL verifies the signature value over the DER of the signed attributes (as a
  // SET), with the RSASSA-PSS parameters of the signatureAlgorithm for such keys.
  return signer != nullptr ? CMS_SignerInfo_verify(signer) : -1;
}

// Searches the message's own certificates first, then the trust store, then the extra store, and
// stops at the first hit. Without a policy only the message is searched.
bool FindIssuerFor(const X509Certificate& certificate, const SignedCms& container,
                   const X509ChainPolicy* policy, X509Certificate& issuer) {
  for (const X509Certificate& candidate : container.GetCertificates()) {
    if (candidate.GetX509() == nullptr ||
        X509_check_issued(candidate.GetX509(), certificate.GetX509()) != X509_V_OK)
      continue;
    // X509_check_issued compares names and extensions but not the signature. Two CA certificates
    // with the same name and different keys could both pass it, so the candidate's key must also
    // verify the certificate.
    EVP_PKEY* key = X509_get0_pubkey(candidate.GetX509());
    const bool verifies = key != nullptr && X509_verify(certificate.GetX509(), key) == 1;
    // A candidate that does not fit leaves errors in the OpenSSL queue, which must not show up in
    // a later report.
    ERR_clear_error();
    if (verifies) {
      issuer = X509Certificate(candidate, true);
      return true;
    }
  }
  if (policy == nullptr) return false;
  for (X509Store* store : {policy->GetTrustStore(), policy->GetExtraStore()}) {
    if (store != nullptr && store->FindIssuer(certificate, issuer)) return true;
  }
  return false;
}

// CryptHash::Update takes an int length, so the content is fed in blocks of 1,048,576 bytes:
// 2,500,000 bytes go in as two full blocks and one of 402,848. Empty content makes no Update call,
// only Final.
qorstd::QORByteArray HashContent(const qorstd::QORByteArray& content, int digestNid) {
  constexpr std::size_t kBlock = 1 << 20;
  CryptHash hash(CryptHash::GetHashAlgFromNid(digestNid));
  for (std::size_t at = 0; at < content.size(); at += kBlock)
    hash.Update(content.data() + at, static_cast<int>(std::min(kBlock, content.size() - at)));
  qorstd::QORByteArray digest;
  hash.Final(digest);
  return digest;
}

// Must be called from inside a catch block: the bare throw raises the current exception again to
// find its type, and with none active the program would terminate. Only kind, code and text are
// kept, so the record outlives the exception.
void TimeStampFailureRecord::Note() {
  const auto record = [this](Kind kind, int code, const std::wstring& message) {
    kind_ = kind;
    code_ = code;
    message_ = message;
  };
  try {
    throw;
  } catch (const CryptException& e) {
    record(kCrypt, e.GetErrorNumber(), e.GetMessage());
  } catch (const QORTsp2Lib::TspException& e) {
    record(kTsp, e.GetErrorNumber(), e.GetMessage());
  } catch (const QOROcsp2Lib::OcspException& e) {
    record(kOcsp, e.GetErrorNumber(), e.GetMessage());
  } catch (...) {
    record(kCrypt, 101, std::wstring());
  }
}

// Throws a new exception built from the record, so the type can change: a CryptException, or one
// of unknown type recorded as kCrypt with code 101, comes out as TimeStampException.
void TimeStampFailureRecord::Throw() const {
  switch (kind_) {
    case kTsp:
      throw QORTsp2Lib::TspException(code_, message_.c_str());
    case kOcsp:
      throw TimeStampOcspException(0, code_, message_.c_str());
    default:
      throw TimeStampException(code_, message_.c_str());
  }
}

}  // namespace QORCrypt2Lib
