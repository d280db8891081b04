/*
 * Checks a CAdES signature signer by signer: content hash and signed attributes first, then
 * archive time stamps, signature time stamps and the signer's certificate. A ValidationDataStore
 * carries proofs of existence between these steps: a verified token records its time for what it
 * covers, and a later step looks that time up and judges at it. This is why the steps must keep
 * their order. Outcomes gather in the signer's verification data objects and in m_nVerifyFlags,
 * while failures leave as exceptions, apart from archive time stamp errors, which are mostly kept
 * with the stamp they concern.
 */
#include <openssl/err.h>

#include <algorithm>
#include <string>

#include "QORCrypt2/src/cms/CadesDer.h"
#include "QORCrypt2/src/cms/CmsDer.h"
#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/CmsVerify.h"
#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "QORCrypt2/src/cms/SignaturePolicy.h"
#include "QORCrypt2/src/cms/SignaturePolicyVerifier.h"
#include "QORCrypt2/src/cms/SignedCades2.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/cms/VerifierTimeStamp.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/QORExceptionWrapper.h"
#include "QORCrypt2/src/internal/TimeStampOcspException.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/ChainTime.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QOROcsp2/src/OcspException.h"
#include "QORTsp2/src/TspException.h"

namespace QORCrypt2Lib {

namespace {

// Content type of an RFC 3161 time-stamp token. A container with this type needs no signing time
// attribute, and its certificate is checked for the time-stamping purpose.
constexpr const char* kTstInfoOid = "1.2.840.113549.1.9.16.1.4";
constexpr std::uint32_t kTimeStampSigningPurpose = 9;
// These are bits of GetChainBuildMode() and can be combined. Mode 5, for example, is 1 + 4: the
// signer's certificate may come from the verifier's list or the caller's store, and the caller's
// store receives the proofs, but the certificates, CRLs and OCSP responses of the container are
// not added to it.
constexpr std::uint32_t kBuildWithSignerCertificates = 1;
constexpr std::uint32_t kBuildWithStore = 2;
constexpr std::uint32_t kBuildWithCallersStore = 4;

std::vector<unsigned char> Bytes(const qorstd::QORByteArray& bytes) { return {bytes.begin(), bytes.end()}; }

// A copy of verifier judging at time.
VerifierCades At(const VerifierCades& verifier, std::int64_t time) {
  // The copy keeps the caller's verifier unchanged, so each time stamp can be judged at its own
  // time.
  VerifierCades copy(verifier);
  copy.SetVerifyTime(time);
  return copy;
}

// A null time gives empty text, so the debug lines work before a time is set.
std::wstring TimeText(const std::int64_t* time) { return time != nullptr ? FormatChainTime(*time) : L""; }

// The unsigned attributes of a signer as a stack that borrows them.
struct UnsignedAttributes {
  explicit UnsignedAttributes(CMS_SignerInfo* signer) : stack(sk_X509_ATTRIBUTE_new_null()) {
    if (stack == nullptr) throw std::bad_alloc();
    // OpenSSL may report -1 for a signer without unsigned attributes. The loop then does not run
    // and the stack stays empty, which is a valid input for the index check.
    for (int i = 0; i < CMS_unsigned_get_attr_count(signer); ++i)
      sk_X509_ATTRIBUTE_push(stack, CMS_unsigned_get_attr(signer, i));
  }
  // Frees the stack alone. Freeing the elements too would release attributes that the signer still
  // owns.
  ~UnsignedAttributes() { sk_X509_ATTRIBUTE_free(stack); }
  UnsignedAttributes(const UnsignedAttributes&) = delete;
  UnsignedAttributes& operator=(const UnsignedAttributes&) = delete;
  STACK_OF(X509_ATTRIBUTE) * stack;
};

}  // namespace

// Signers are checked in order, and an exception from one ends the loop, so the signers after it
// stay unchecked. They share the caller's store, if it is in use, and a level of 0 lets each
// signer fall back to its own level.
void SignedCades2::Verify(const VerifierCades& verifier, ValidationDataStore* store, std::int32_t level) {
  if (m_pLogger2->IsInfoEnabled())
    m_pLogger2->LogInfoF(L"Verify(VerifyOption:%d)", verifier.GetVerifyOption());
  if (m_pCms == nullptr) FailCms(*m_pLogger2, L"Verify: CMS not present - m_pCms is null", 115);
  if (GetSignerCount() == 0) FailCms(*m_pLogger2, L"Verify: Signer is not present.", 138);
  for (SignerInfo& signer : *m_pvSigners2) signer.Verify(verifier, store, level);
}

// Without a store each signer works with a temporary one, so proofs found for one signer do not
// reach the next.
void SignedCades2::Verify(const VerifierCades& verifier, std::int32_t level) {
  Verify(verifier, nullptr, level);
}

// One hash from the caller serves every signer here, whereas Verify lets each signer work out its
// own.
void SignedCades2::VerifyDigest(const std::vector<unsigned char>& hash, const VerifierCades& verifier,
                                ValidationDataStore* store, std::int32_t level) {
  if (m_pLogger2->IsInfoEnabled())
    m_pLogger2->LogInfoF(L"VerifyDigest(VerifyOption:%d)", verifier.GetVerifyOption());
  if (m_pCms == nullptr) FailCms(*m_pLogger2, L"VerifyDigest: CMS not present - m_pCms is null", 115);
  if (GetSignerCount() == 0) FailCms(*m_pLogger2, L"VerifyDigest: Signer is not present.", 138);
  for (SignerInfo& signer : *m_pvSigners2) signer.VerifyDigest(hash, verifier, store, level);
}

// The verifier comes before the hash here, and that order alone selects this overload, which runs
// without a store.
void SignedCades2::VerifyDigest(const VerifierCades& verifier, const std::vector<unsigned char>& hash,
                                std::int32_t level) {
  VerifyDigest(hash, verifier, nullptr, level);
}

void SignedCades2::SignerInfo::Verify(const VerifierCades& verifier, ValidationDataStore* store,
                                      std::int32_t level) {
  if (Log2().IsInfoEnabled()) Log2().LogInfo(L"Verify()");
  // From here on, a signature with its content and one checked against a given hash take the same
  // path.
  VerifyDigest(HashOfSignedContent(Log2()), verifier, store, level);
}

// Returns a borrowed pointer, or null when nothing matches. The signer's own certificate wins over
// the items. The loop does not stop at a match, so the last match is returned, and an item without
// a certificate fails the call even after a match.
X509* SignedCades2::SignerInfo::FindSignerCertificate(
    CMS_SignerInfo* signer, const qorstd::QORVector<ValidationDataPOEItem>& items) const {
  if (signer == nullptr) FailCms(Log2(), L"FindSignerCertificate: Signer is not present.", 138);
  if (m_Certificate.GetX509() != nullptr) return m_Certificate.GetX509();
  X509* found = nullptr;
  for (const ValidationDataPOEItem& item : items) {
    const X509Certificate* certificate = item.GetCertificate();
    if (certificate == nullptr || certificate->GetX509() == nullptr)
      FailCms(Log2(), L"FindSignerCertificate: cert.GetX509()=NULL", 102,
              L"verifier.GetSignerCertificates().GetX509()==NULL");
    // The comparison yields 0 when the certificate fits the signer's identifier.
    if (CMS_SignerInfo_cert_cmp(signer, certificate->GetX509()) == 0) found = certificate->GetX509();
  }
  return found;
}

// Works in stages: check the parameters, clear old results, find the certificate, fill the store,
// then run the checks. Failures before the held blocks leave at once, as there is nothing to
// verify without a signer or a certificate. Later ones go through held and leave at the end.
void SignedCades2::SignerInfo::VerifyDigest(const std::vector<unsigned char>& hash,
                                            const VerifierCades& verifier, ValidationDataStore* callerStore,
                                            std::int32_t level) {
  // A verify time of 0 means none was set, and the current time is used. This one value dates each
  // entry put into the store before the checks start.
  std::int64_t verifyTime = verifier.GetVerifyTime() != 0 ? verifier.GetVerifyTime() : GetValidationTimeNow();
  if (Log2().IsInfoEnabled()) {
    const std::wstring subject = m_Certificate.GetX509() != nullptr
                                     ? m_Certificate.GetSubjectString(X509Certificate::kNameFlags)
                                     : L"";
    Log2().LogInfoF(L"VerifyDigest(Signer:%ls VerifyOption:%d VerifyTime: %ls)", subject.c_str(),
                    verifier.GetVerifyOption(), FormatChainTime(verifyTime).c_str());
  }
  const X509ChainPolicy* callerPolicy = verifier.GetChainPolicy();
  // Only the whole-chain option insists on a policy from the caller. The issuer option works with
  // a default one.
  if (verifier.GetVerifyOption() == VerifierCms::cptVerifyWholeChain && callerPolicy == nullptr)
    FailCms(
        Log2(),
        L"VerifyDigest: GetVerifyOption() == VerifierCades::cptVerifyWholeChain && GetChainPolicy() == NULL",
        102, L"GetVerifyOption() == VerifierCades::cptVerifyWholeChain && GetChainPolicy() == NULL");
  m_nVerifyFlags = 0;
  m_pLoadedPolicy = nullptr;  // a failure below leaves no policy of an earlier call
  // Level 0 stands for the signer's own level. If that is cptBaselineT, signature time stamps are
  // checked and archive time stamps are not.
  if (level == 0) level = m_nBaselineLevel;
  if (m_pSigner == nullptr) FailCms(Log2(), L"VerifyDigest: Signer is not present.", 138);

  m_pVerificationData = std::make_unique<VerificationData>();
  m_pvArchiveTimeStampVerificationData.reset();
  // An empty list is no failure at this point: the check is skipped and its flag stays clear.
  const bool checkArchives = level >= cptBaselineLTA && !m_vArchiveTimeStampsV3.empty();
  if (checkArchives)
    m_pvArchiveTimeStampVerificationData =
        std::make_unique<std::vector<TimeStampVerificationData>>(m_vArchiveTimeStampsV3.size());
  // Results of an earlier call are dropped even if this call does not check time stamps, so they
  // cannot be taken for results of this one.
  m_pTimeStampVerificationData.reset();
  const bool checkTimeStamps = level >= cptBaselineT && !m_vTimeStamps.empty();
  if (checkTimeStamps) m_pTimeStampVerificationData = std::make_unique<TimeStampVerificationData>();

  // Without a policy the mode is 0, and the certificate must then come from the signer or its
  // container.
  const std::uint32_t buildMode = callerPolicy != nullptr ? callerPolicy->GetChainBuildMode() : 0;
  X509* certificate = nullptr;
  // The pointer is borrowed from the signer. It is null until a certificate has been set on it, so
  // the sources that follow are tried in turn and the first hit ends the search.
  CMS_SignerInfo_get0_algs(m_pSigner, nullptr, &certificate, nullptr, nullptr);
  // The certificate the SignedData carries for the signer counts as well.
  if (certificate == nullptr) certificate = m_Certificate.GetX509();
  if (certificate == nullptr && (buildMode & kBuildWithSignerCertificates))
    certificate = SignedCms::SignerInfo::FindSignerCertificate(m_pSigner, verifier.GetSignerCertificates());
  // Either bit allows this search of the caller's store, but kBuildWithCallersStore alone makes
  // that store the working one. m_Certificate is empty whenever this line is reached with no
  // certificate, so the lookup really goes through the items.
  if (certificate == nullptr && (buildMode & (kBuildWithStore | kBuildWithCallersStore)) &&
      callerStore != nullptr)
    certificate = FindSignerCertificate(m_pSigner, callerStore->Items[poeCertificate]);
  if (certificate == nullptr) FailCms(Log2(), L"VerifyDigest: Signer's certificate not found.", 139);
  // OpenSSL checks the signature with the public key of the certificate set here, so this must
  // come before the signature check.
  CMS_SignerInfo_set1_signer_cert(m_pSigner, certificate);
  // The certificate found may belong to the verifier's list or the caller's store, so a reference
  // is added to keep it alive beyond them.
  if (m_Certificate.GetX509() == nullptr) m_Certificate = X509Certificate(certificate, cptActionAddReference);

  // Proofs in this store end with the call. With kBuildWithCallersStore they go to the caller's
  // store and outlive it.
  ValidationDataStore ownStore;
  ValidationDataStore* store =
      callerStore != nullptr && (buildMode & kBuildWithCallersStore) ? callerStore : &ownStore;
  // At first the signature and certificate are known to exist no earlier than the verify time.
  // With a verify time of 1000 and a verified token from 400, the store is given 1000 here and 400
  // later, when the token has been checked.
  store->AddDataPOE(Bytes(m_aSignature), verifyTime);
  store->AddCertificatePOE(m_Certificate, verifyTime);
  if (level >= cptBaselineT)
    for (const TimeStampAttribute& stamp : m_vTimeStamps)
      store->AddSignatureTimeStampPOE(stamp.GetTimeStamp(), verifyTime);
  if (level >= cptBaselineLTA)
    for (const TimeStampAttribute& stamp : m_vArchiveTimeStampsV3)
      store->AddArchiveTimeStampPOE(stamp.GetTimeStamp(), verifyTime);
  // Revocation data from the container counts as evidence from level LT upwards, and then only if
  // the build mode asks for it.
  if (level >= cptBaselineLT && (buildMode & kBuildWithStore)) {
    for (const X509Certificate& each : m_pSignedCms->GetCertificates())
      store->AddCertificatePOE(each, verifyTime);
    for (const X509Crl& crl : m_pSignedCms->GetCrls()) store->AddCrlPOE(crl, verifyTime);
    for (const QOROcsp2Lib::OcspResponse& response : m_pSignedCms->GetOcspResponses())
      store->AddOcspResponsePOE(response, verifyTime);
  }
  const bool isToken = m_pSignedCms->GetContentType() == kTstInfoOid;

  // As in the CAdES verification: the policy's conditions go into this copy only.
  X509MemoryStore policyStore;
  // The purpose set for tokens further down also goes into this copy. It is declared after
  // policyStore and so destroyed before it, which keeps valid whatever it may borrow from that
  // store.
  X509ChainPolicy chainPolicy;
  if (callerPolicy != nullptr) chainPolicy = *callerPolicy;

  ExceptionHolder held;
  RunHeld(held, [&] {
    // An empty hash is reported from inside the held block, so it is treated like a failed
    // signature and not like a bad parameter.
    if (hash.empty()) FailCms(Log2(), L"VerifyDigest: Content hash is empty", 121);
    // RFC 3161 asks no signing time of a token.
    if (m_tSigningTime == 0 && !isToken) FailCms(Log2(), L"VerifyDigest: No signing time attribute", 123);
    VerifySignatureAndAttributes(verifier, hash, isToken, &policyStore, &chainPolicy);
    // Archive time stamps must come before signature time stamps. A verified archive token records
    // its time for the signature time stamps it covers, and VerifySignatureTimeStamps looks for
    // that time to judge them.
    if (checkArchives) {
      VerifyArchiveTimeStamps(m_vArchiveTimeStampsV3, verifier, store, hash, &m_Certificate);
      m_nVerifyFlags |= cptVerifiedArchiveTimeStamps;
    }
    if (checkTimeStamps) {
      VerifySignatureTimeStamps(m_vTimeStamps, verifier, store, &m_Certificate);
      m_nVerifyFlags |= cptVerifiedTimeStamps;
    }
  });

  RunYieldingToHeld(held, [&] {
    if (isToken) chainPolicy.SetPurpose(kTimeStampSigningPurpose);
    const std::int32_t option = verifier.GetVerifyOption();
    // With other options the certificate is not checked and its flag stays clear. The rules of a
    // loaded policy are examined in either case, provided the certificate check does not throw.
    if (option == VerifierCms::cptVerifyIssuer || option == VerifierCms::cptVerifyWholeChain) {
      VerifyCertificateWithPOE(m_Certificate, option, store, chainPolicy);
      m_nVerifyFlags |= cptVerifiedCertificate;
    }
    VerifyLoadedPolicyRules(verifier);
  });
  // A failure kept from the signature or time stamp block leaves the method here, after the
  // certificate block has had its turn.
  held.RethrowIfSet();
}

// Judges the certificate at the time the signature is known to have existed, as found in the
// store, or passes 0 if there is no such entry. It must therefore run after the time stamps have
// added their times.
void SignedCades2::SignerInfo::VerifyCertificateWithPOE(const X509Certificate& certificate,
                                                        std::int32_t verifyOption, ValidationDataStore* store,
                                                        const X509ChainPolicy& policy) {
  if (!m_pVerificationData) m_pVerificationData = std::make_unique<VerificationData>();
  std::int64_t poe = 0;
  if (store == nullptr || !store->FindDataPOE(Bytes(m_aSignature), poe)) poe = 0;
  m_pVerificationData->SetVerificationTime(&poe);
  X509ChainPolicy copy(policy);
  X509Certificate issuer;
  // The issuer is looked up for the issuer check alone. A whole-chain check leaves the search to
  // the chain building.
  const bool issuerFound = verifyOption != VerifierCms::cptVerifyWholeChain &&
                           FindIssuerFor(certificate, *m_pSignedCms, &copy, issuer);
  std::unique_ptr<X509Chain> chain;
  try {
    certificate.Verify(verifyOption == VerifierCms::cptVerifyWholeChain ? 2 : 1, poe, &copy, store,
                       issuerFound ? &issuer : nullptr, &chain);
  } catch (...) {
    // A chain built before the failure is still handed to the results, so a caller can see how far
    // it got.
    m_pVerificationData->SetChain(chain.get());
    throw;
  }
  m_pVerificationData->SetChain(chain.get());
}

// Needs one good time stamp. The list itself is sorted by EarlierThan and then tried from its end.
// For times 100, 300, 200 the order becomes 100, 200, 300. If 300 fails and 200 verifies, 100 is
// not tried and the failure of 300 is dropped. Positions in the list that were taken before the
// call no longer hold.
void SignedCades2::SignerInfo::VerifySignatureTimeStamps(std::vector<TimeStampAttribute>& stamps,
                                                         const VerifierCades& verifier,
                                                         ValidationDataStore* store,
                                                         const X509Certificate* signerCertificate) {
  if (Log2().IsDebugEnabled()) Log2().LogDebug(L"VerifySignatureTimeStamps()");
  if (stamps.empty())
    FailCms(Log2(), L"VerifySignatureTimeStamps: Bad parameter - attrs is empty", 102,
            L"SignedCades::SignerInfo - attrs.IsEmpty()");
  if (m_aSignature.empty()) FailCms(Log2(), L"VerifySignatureTimeStamps: No signature data.", 122);
  if (!m_pTimeStampVerificationData)
    m_pTimeStampVerificationData = std::make_unique<TimeStampVerificationData>();
  std::stable_sort(stamps.begin(), stamps.end(), TimeStampAttribute::EarlierThan);
  TimeStampFailureRecord failure;
  bool verified = false;
  for (auto it = stamps.rbegin(); it != stamps.rend() && !verified; ++it) {
    if (it->GetValue().empty()) continue;
    // The same result object is refilled for each candidate, so after the loop it describes the
    // last one tried.
    m_pTimeStampVerificationData->SetTimeStamp(&it->GetTimeStamp());
    std::int64_t poe = 0;
    // This is the time from which the token itself is known, for example from an archive time
    // stamp, and not the time the token states.
    if (store == nullptr || !store->FindSignatureTimeStampPOE(it->GetTimeStamp(), poe)) poe = 0;
    m_pTimeStampVerificationData->SetVerificationTime(&poe);
    try {
      VerifySignatureTimeStamp(m_pTimeStampVerificationData.get(), verifier, store, Bytes(m_aSignature));
      verified = true;
    } catch (...) {
      failure.Note();
    }
  }
  // A failure counts only when no candidate verified.
  if (!verified && failure.IsSet()) failure.Throw();
  const QORTsp2Lib::TspTimeStamp* token = m_pTimeStampVerificationData->GetTimeStamp();
  if (token != nullptr && store != nullptr) {
    // The token time now dates the signature, and VerifyCertificateWithPOE reads it from the store
    // to judge the certificate.
    store->AddDataPOE(Bytes(m_aSignature), token->GetTime());
    if (signerCertificate != nullptr) store->AddCertificatePOE(*signerCertificate, token->GetTime());
  }
}

// Checks one token against the signature value, since a signature time stamp covers those bytes
// and not the content. The caller must have set the time stamp in result; its verification time
// may be absent and then counts as 0.
void SignedCades2::SignerInfo::VerifySignatureTimeStamp(TimeStampVerificationData* result,
                                                        const VerifierCades& verifier,
                                                        ValidationDataStore* store,
                                                        const std::vector<unsigned char>& signatureValue) {
  if (Log2().IsDebugEnabled()) Log2().LogDebug(L"VerifySignatureTimeStamp()");
  if (result == nullptr)
    FailCms(Log2(), L"VerifySignatureTimeStamp: Bad parameter - data == NULL", 102,
            L"VerifySignatureTimeStamp - data == NULL");
  if (Log2().IsDebugEnabled())
    Log2().LogDebugF(L"VerifySignatureTimeStamp(VerifyTime: %ls)",
                     TimeText(result->GetVerificationTime()).c_str());
  if (result->GetTimeStamp() == nullptr)
    FailCms(Log2(), L"VerifySignatureTimeStamp: Bad parameter - data->timestamp == NULL", 102,
            L"VerifySignatureTimeStamp - data->timestamp == NULL");
  // Clears the chain of the candidate tried before, which would otherwise remain if this one fails
  // early.
  result->SetChain(nullptr);
  const std::int64_t* at = result->GetVerificationTime();
  VerifyTokenInto(result, signatureValue, At(verifier, at != nullptr ? *at : 0), store);
}

// Unlike signature time stamps, each archive time stamp is examined. A CryptException,
// TspException or OcspException is stored in that stamp's result and the loop goes on; anything
// else is logged and ends the loop. Callers must therefore read the results to learn about a
// single stamp.
void SignedCades2::SignerInfo::VerifyArchiveTimeStamps(std::vector<TimeStampAttribute>& stamps,
                                                       const VerifierCades& verifier,
                                                       ValidationDataStore* store,
                                                       const std::vector<unsigned char>& contentHash,
                                                       const X509Certificate* signerCertificate) {
  if (Log2().IsDebugEnabled()) Log2().LogDebug(L"VerifyArchiveTimeStamps()");
  if (stamps.empty())
    FailCms(Log2(), L"VerifyArchiveTimeStamps: Bad parameter - attrs is empty", 102,
            L"SignedCades2::SignerInfo - attrs.IsEmpty()");
  if (m_aSignature.empty()) FailCms(Log2(), L"VerifyArchiveTimeStamps: No signature data.", 122);
  // Sorting comes before the results are filled, because result i belongs to stamp i in sorted
  // order.
  std::stable_sort(stamps.begin(), stamps.end(), TimeStampAttribute::EarlierThan);
  // VerifyDigest has already made a vector of the right size. This serves a call with another list
  // or without that preparation.
  if (!m_pvArchiveTimeStampVerificationData || m_pvArchiveTimeStampVerificationData->size() != stamps.size())
    m_pvArchiveTimeStampVerificationData =
        std::make_unique<std::vector<TimeStampVerificationData>>(stamps.size());
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    TimeStampVerificationData& result = (*m_pvArchiveTimeStampVerificationData)[i];
    result.SetTimeStamp(&stamps[i].GetTimeStamp());
    std::int64_t poe = 0;
    if (store == nullptr || !store->FindArchiveTimeStampPOE(stamps[i].GetTimeStamp(), poe)) poe = 0;
    result.SetVerificationTime(&poe);
    try {
      VerifyArchiveTimeStamp(&result, verifier, store, contentHash, signerCertificate);
    } catch (const CryptException& e) {
      result.SetError(e);
    } catch (const QORTsp2Lib::TspException& e) {
      // Exceptions of the time stamp and OCSP libraries are wrapped, so that the result can keep
      // them beside a CryptException.
      result.SetError(QORExceptionWrapper<QORTsp2Lib::TspException>(e));
    } catch (const QOROcsp2Lib::OcspException& e) {
      result.SetError(QORExceptionWrapper<QOROcsp2Lib::OcspException>(e));
    } catch (...) {
      if (Log2().IsErrorEnabled())
        Log2().LogError(L"Unrecognized exception occured during the archive timestamp verification process.");
      throw;
    }
  }
}

// Checks the index that the token carries, rebuilds the bytes the token covers, verifies the token
// against them and then records what it proves. The recording comes last, so a token that fails
// adds no proofs.
void SignedCades2::SignerInfo::VerifyArchiveTimeStamp(TimeStampVerificationData* result,
                                                      const VerifierCades& verifier,
                                                      ValidationDataStore* store,
                                                      const std::vector<unsigned char>& contentHash,
                                                      const X509Certificate* signerCertificate) {
  if (Log2().IsDebugEnabled()) Log2().LogDebug(L"VerifyArchiveTimeStamp()");
  if (result == nullptr)
    FailCms(Log2(), L"VerifyArchiveTimeStamp: Bad parameter - tsDataValidation == NULL", 102,
            L"VerifyArchiveTimeStamp - tsDataValidation == NULL");
  if (Log2().IsDebugEnabled())
    Log2().LogDebugF(L"VerifyArchiveTimeStamp(VerifyTime: %ls)",
                     TimeText(result->GetVerificationTime()).c_str());
  const QORTsp2Lib::TspTimeStamp* token = result->GetTimeStamp();
  if (token == nullptr)
    FailCms(Log2(), L"VerifyArchiveTimeStamp: Bad parameter - tsDataValidation->timestamp == NULL", 102,
            L"VerifyArchiveTimeStamp - tsDataValidation->timestamp == NULL");
  result->SetChain(nullptr);

  // The token is itself a signed container and is decoded as one to reach the attributes of its
  // signer. It must stay alive until the input is built, as tsa and indexAttribute point into it.
  SignedCades2 tokenContainer;
  tokenContainer.Decode(token->Export(true));
  if (tokenContainer.GetSignerCount() == 0)
    FailCms(Log2(), L"VerifyArchiveTimeStamp: pTsaSigners is empty", 139, L"pTsaSigners->IsEmpty()");
  // A time-stamp token has exactly one signer, so there is no doubt whose index attribute counts.
  if (tokenContainer.GetSignerCount() > 1)
    FailCms(Log2(), L"VerifyArchiveTimeStamp: Multiple TSA signers found.", 114,
            L"pTsaSigners->GetSize() > 1");
  SignerInfo* tsa = tokenContainer.GetSigner(0);
  X509_ATTRIBUTE* indexAttribute = tsa->GetATSHashIndexAttr();
  std::unique_ptr<ATSHashIndexAttributeBase> index;
  // The three forms of the index are tried in turn and the first one present decides.
  // indexAttribute keeps pointing to it, because its encoded value becomes part of the covered
  // bytes.
  if (indexAttribute != nullptr) {
    index = tsa->ParseATSHashIndex(indexAttribute);
  } else if ((indexAttribute = tsa->GetATSHashIndexV2Attr()) != nullptr) {
    index = tsa->ParseATSHashIndexV2(indexAttribute);
  } else if ((indexAttribute = tsa->GetATSHashIndexV3Attr()) != nullptr) {
    index = tsa->ParseATSHashIndexV3(indexAttribute);
  } else {
    FailCms(Log2(), L"VerifyArchiveTimeStamp: atsHashIndexAttr=NULL", 109);
  }
  const CryptHash::HashAlgorithm imprintAlgorithm =
      static_cast<CryptHash::HashAlgorithm>(token->GetMessageImprint().algorithm);
  if (index->GetHashAlgorithm() != imprintAlgorithm)
    FailCms(Log2(), L"VerifyArchiveTimeStamp: atsHashIndexAttr.GetHashAlgorithm() != atsHashAlg", 162);
  {
    // These are the attributes of the signer being verified, not of the token's signer.
    // Certificates, CRLs, OCSP responses and unsigned attributes are not in the covered bytes
    // themselves. They are bound to the token through the index, so the index is compared with
    // them first.
    UnsignedAttributes attributes(m_pSigner);
    index->VerifyHashIndex(m_pSignedCms->GetCertificates(), m_pSignedCms->GetCrls(),
                           m_pSignedCms->GetOcspResponses(), attributes.stack);
  }
  const std::vector<unsigned char> input =
      ArchiveTimeStampInput(indexAttribute, contentHash, imprintAlgorithm);
  const std::int64_t* at = result->GetVerificationTime();
  VerifyTokenInto(result, input, At(verifier, at != nullptr ? *at : 0), store);

  if (store == nullptr) return;
  const std::int64_t tokenTime = token->GetTime();
  // Entries named by the index get the token time, including signature time stamps, which are
  // verified after this.
  index->AddPOE(m_pSignedCms->GetCertificates(), m_pSignedCms->GetCrls(), m_pSignedCms->GetOcspResponses(),
                m_vTimeStamps, m_vArchiveTimeStampsV3, tokenTime, store);
  store->AddDataPOE(Bytes(m_aSignature), tokenTime);
  if (signerCertificate != nullptr) store->AddCertificatePOE(*signerCertificate, tokenTime);
}

// Shared end of both time stamp checks. The chain reaches the result whether the token verifies or
// not.
void SignedCades2::SignerInfo::VerifyTokenInto(TimeStampVerificationData* result,
                                               const std::vector<unsigned char>& data,
                                               const VerifierCades& verifier, ValidationDataStore* store) {
  VerifierTimeStamp stamp(result->GetTimeStamp());
  std::unique_ptr<X509Chain> chain;
  try {
    stamp.Verify(data, verifier, store, &chain);
  } catch (...) {
    result->SetChain(chain.get());
    throw;
  }
  result->SetChain(chain.get());
}

// Joins, without separators, the encoded content type, the content hash, the signer's fields up to
// the signature and the index value. The token's imprint is taken over exactly these bytes, so a
// change in their order or encoding makes good tokens fail.
std::vector<unsigned char> SignedCades2::SignerInfo::ArchiveTimeStampInput(
    X509_ATTRIBUTE* indexAttribute, const std::vector<unsigned char>& contentHash,
    CryptHash::HashAlgorithm imprintAlgorithm) const {
  std::vector<unsigned char> input;
  auto append = [&input](const unsigned char* data, std::size_t size) {
    // Each part must have bytes. An empty one would silently give an input that no token matches.
    if (size == 0) ThrowCryptException(108, L"");
    input.insert(input.end(), data, data + size);
  };
  CMS_ContentInfo* cms = m_pSignedCms->GetCms();
  const ASN1_OBJECT* contentType = cms != nullptr ? CMS_get0_eContentType(cms) : nullptr;
  if (contentType == nullptr) FailCms(Log2(), L"VerifyArchiveTimeStamp: pContentType == NULL", 101);
  unsigned char* typeDer = nullptr;
  const int typeLength = i2d_ASN1_OBJECT(contentType, &typeDer);
  // i2d_ASN1_OBJECT allocated the buffer, so it gets an owner before anything can throw.
  OpenSslBuffer typeOwner(typeDer);
  if (typeLength <= 0) ThrowCryptException(108, L"");
  append(typeDer, static_cast<std::size_t>(typeLength));

  // Detached content is not in the container, so the caller's hash goes in as given. Otherwise
  // contentHash is ignored and the content is hashed again with the token's imprint algorithm.
  if (m_pSignedCms->IsDetached()) {
    if (contentHash.empty()) FailCms(Log2(), L"VerifyArchiveTimeStamp: nContentLen <= 0", 102);
    append(contentHash.data(), contentHash.size());
  } else {
    ASN1_OCTET_STRING** position = CMS_get0_content(cms);
    if (position == nullptr) FailCms(Log2(), L"ParseCms: pContentPos=NULL", 101);
    if (*position == nullptr) FailCms(Log2(), L"ParseCms: *pContentPos=NULL", 114);
    if (ASN1_STRING_length(*position) <= 0) FailCms(Log2(), L"VerifyArchiveTimeStamp: nContentLen <= 0", 101);
    CryptHash hash(imprintAlgorithm);
    hash.Update(ASN1_STRING_get0_data(*position), ASN1_STRING_length(*position));
    qorstd::QORByteArray digest;
    hash.Final(digest);
    append(digest.data(), digest.size());
  }

  // version, sid, digestAlgorithm, signedAttrs, signatureAlgorithm, signature: every
  // field of the SignerInfo but the unsigned attributes, as encoded.
  const qorstd::QORByteArray der = EncodeWithoutContent(cms);
  SignedDataDer layout;
  // The signer is found in the encoding by its signature value. The fields it yields point into
  // der, which must stay alive until they are copied.
  const SignerInfoDer* encoded = WalkSignedData(der.data(), der.size(), layout)
                                     ? FindSignerBySignature(layout, m_aSignature.data(), m_aSignature.size())
                                     : nullptr;
  if (encoded == nullptr) FailCms(Log2(), L"VerifyArchiveTimeStamp: m_pSigner->signature == NULL", 101);
  for (const DerSpan* field : {&encoded->version, &encoded->sid, &encoded->digestAlgorithm})
    append(field->data, field->size);
  // Signed attributes are optional in a SignerInfo, so their absence is not an error here.
  if (encoded->signedAttributes) append(encoded->signedAttributes->data, encoded->signedAttributes->size);
  append(encoded->signatureAlgorithm.data, encoded->signatureAlgorithm.size);
  append(encoded->signature.data, encoded->signature.size);

  // The index attribute must hold a single value, and that value must be a SEQUENCE.
  if (X509_ATTRIBUTE_count(indexAttribute) != 1)
    ThrowCryptException(109, L"VerifyArchiveTimeStamp - strSeq == NULL");
  const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(indexAttribute, 0);
  if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr)
    ThrowCryptException(109, L"VerifyArchiveTimeStamp - hashIndex == NULL");
  // For a SEQUENCE, OpenSSL keeps the whole encoding in the string, tag and length included, so it
  // can be appended without encoding it again.
  append(ASN1_STRING_get0_data(value->value.sequence),
         static_cast<std::size_t>(ASN1_STRING_length(value->value.sequence)));
  return input;
}

}  // namespace QORCrypt2Lib
