/*
 * Decodes the signature stored in a PDF signature dictionary and checks it against the bytes it
 * covers, with one class for each kind of signature. Constructors read and decode the contents, so
 * an object of a supported kind exists only if decoding worked. Verification takes a time to
 * verify at, passes it to the shared CAdES verifier, and may hand back an earlier proven time
 * through the same reference. AddValidationData files certificates, revocation data and signature
 * values in a store under a given time, and the overloads that take a store look such times up
 * again. Failures are reported as exceptions.
 */
#include "pades/PadesSignature.h"

#include <algorithm>
#include <ctime>

#include "QORCrypt2/src/cms/SignaturePolicy.h"
#include "QORCrypt2/src/cms/SignaturePolicyVerifier.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/cms/VerificationData.h"
#include "QORCrypt2/src/cms/VerifierTimeStamp.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORTsp2/src/TspCertificate.h"
#include "QORTsp2/src/TspTimeStamp.h"
#include "pades/PadesException.h"
#include "pades/PadesLibrary.h"
#include "pades/SignedRanges.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFSignatureInfo.h"

using QORCrypt2Lib::CryptHash;
using QORCrypt2Lib::SignedCades;
using QORCrypt2Lib::SignedCms;
using QORCrypt2Lib::VerifierCades;
using QORPDFCoreLib::PDFSignatureInfo;

namespace QORPades2Lib {

namespace {

constexpr const wchar_t* kUnsupported = L"Nepodporovaný typ podpisu";
// The signing-time attribute. SignaturePadesBES::Verify exempts it from the policy check and looks
// for the dictionary's M entry in its place.
constexpr const char* kSigningTimeOid = "1.2.840.113549.1.9.5";

// Being noreturn, it lets the callers use a pointer right after testing it, without a return of
// their own.
[[noreturn]] void Fail(std::int32_t code, const wchar_t* message) { throw PadesException(code, message); }

std::unique_ptr<CallbackLogger> MakeLogger(const wchar_t* name) {
  return std::make_unique<CallbackLogger>(PadesLoggingState(), name);
}

std::vector<unsigned char> SignedBytes(PDFSignatureInfo& info) {
  const QORPDFCoreLib::ByteVector data = info.GetSignedData();
  return std::vector<unsigned char>(data.begin(), data.end());
}

// The token's authority certificate, when the token carries one.
void AddTsaCertificate(QORCrypt2Lib::ValidationDataStore& store, const QORTsp2Lib::TspTimeStamp& token,
                       std::int64_t time) {
  const QORTsp2Lib::TspCertificate* tsa = token.GetTsaCertificate();
  // The token may lack the certificate, or the certificate object may hold no X509; in both cases
  // nothing is added and no error is raised.
  if (tsa != nullptr && tsa->GetX509() != nullptr)
    store.AddCertificatePOE(QORCrypt2Lib::X509Certificate(static_cast<const X509*>(tsa->GetX509())), time);
}

void AddBytes(QORCrypt2Lib::ValidationDataStore& store, const qorstd::QORByteArray& bytes,
              std::int64_t time) {
  store.AddDataPOE(std::vector<unsigned char>(bytes.begin(), bytes.end()), time);
}

}  // namespace

// A null info is accepted here. ContentsOf reports it for the kinds that decode in their
// constructors, while SignatureUnsupported is created all the same.
Signature::Signature(PDFSignatureInfo* info) : info_(info) {}

void Signature::AddValidationData(QORCrypt2Lib::ValidationDataStore* store, std::int64_t time,
                                  std::uint32_t flags) {
  // Comes before the flag test on purpose: the overrides call this method first and then use store
  // without testing it themselves.
  if (store == nullptr) Fail(100, L"pStore == null");
  if ((flags & cptAddOwnValidationData) == 0) return;
  for (const QORCrypt2Lib::X509Certificate& certificate : ownValidationData_.Certificates)
    store->AddCertificatePOE(certificate, time);
  for (const QORCrypt2Lib::X509Crl& crl : ownValidationData_.Crls) store->AddCrlPOE(crl, time);
  for (const QOROcsp2Lib::OcspResponse& response : ownValidationData_.OcspResponses)
    store->AddOcspResponsePOE(response, time);
}

Signature::~Signature() = default;

// Called from the constructors, so a missing info or dictionary stops the object from being
// created, with code 100. The two parameters are the messages for these cases, which lets each
// class keep its own wording.
std::vector<unsigned char> Signature::ContentsOf(const wchar_t* noInfo, const wchar_t* noDictionary) const {
  if (info_ == nullptr) Fail(100, noInfo);
  if (info_->GetSignatureDictionary() == nullptr) Fail(100, noDictionary);
  const QORPDFCoreLib::ByteVector contents = info_->GetSignatureDictionary()->GetContentsValue();
  return std::vector<unsigned char>(contents.begin(), contents.end());
}

void Signature::Verify(const PadesVerifier&, std::int64_t& time) {
  // Recorded before the checks, so the time is known even when verification fails. Overrides that
  // change time later leave this value as it was on entry.
  verificationTime_ = time;
  if (info_ == nullptr) Fail(100, L"_signatureInfo == null");
  // A signature that leaves out part of its revision says nothing about the bytes left out, so
  // this fails with 128 before a calling override starts its own cryptographic work.
  if (!info_->CoversWholeRevision()) Fail(128, L"");
}

// Document time stamps.

SignatureDocTimeStamp::SignatureDocTimeStamp(PDFSignatureInfo* info)
    : Signature(info), logger_(MakeLogger(L"SignatureDocTimeStamp")) {
  const std::vector<unsigned char> contents =
      ContentsOf(L"m_signatureInfo == null", L"m_signatureInfo->GetSignatureDictionary() == null");
  token_ = std::make_unique<QORTsp2Lib::TspTimeStamp>();
  token_->Decode(contents);
}

SignatureDocTimeStamp::~SignatureDocTimeStamp() = default;

// On entry time is the moment to verify at; on success it becomes the token's own time. Called
// with 2000 on a token made at 1500, it verifies at 2000 and returns 1500, which a caller can use
// as the time for what the token covers.
void SignatureDocTimeStamp::Verify(const PadesVerifier& verifier, std::int64_t& time) {
  logger_->LogDebug(L"Verify");
  Signature::Verify(verifier, time);
  // A failure after this point leaves no chain behind from an earlier call.
  chain_.reset();
  if (token_ == nullptr) Fail(100, L"_timeStamp == null");
  if (verifier.GetVerifierCades() == nullptr) Fail(100, L"verifier.GetVerifierCades() == null");
  VerifierCades& cades = *verifier.GetVerifierCades();
  const std::vector<unsigned char> data = SignedBytes(*info_);
  cades.SetVerifyTime(time);
  QORCrypt2Lib::VerifierTimeStamp check(token_.get());
  std::int64_t tokenTime = 0;
  check.Verify(data, cades, &tokenTime, &chain_);
  time = token_->GetTime();
}

// Ignores the incoming time and verifies at the one the store has for this token, so
// verificationTime_ also ends up with the stored time. As in the other overload, time holds the
// token's own time on success.
void SignatureDocTimeStamp::Verify(const PadesVerifier& verifier, QORCrypt2Lib::ValidationDataStore* store,
                                   std::int64_t& time) {
  logger_->LogDebug(L"Verify");
  if (store == nullptr) Fail(100, L"pStore == null");
  chain_.reset();
  if (token_ == nullptr) Fail(100, L"_timeStamp == null");
  std::int64_t proven = 0;
  // Without an entry there is no time to verify at, hence code 139. AddValidationData files the
  // token in a store under cptAddSignatureValue.
  if (!store->FindArchiveTimeStampPOE(*token_, proven)) Fail(139, L"");
  time = proven;
  // Has to follow the assignment above, because it records time as the verification time.
  Signature::Verify(verifier, time);
  if (verifier.GetVerifierCades() == nullptr) Fail(100, L"verifier.GetVerifierCades() == null");
  VerifierCades& cades = *verifier.GetVerifierCades();
  const std::vector<unsigned char> data = SignedBytes(*info_);
  cades.SetVerifyTime(time);
  QORCrypt2Lib::VerifierTimeStamp check(token_.get());
  check.Verify(data, cades, store, &chain_);
  time = token_->GetTime();
}

// The base call handles the null store and the object's own validation data. The two flags below
// are independent: one files the token itself, the other its authority certificate.
void SignatureDocTimeStamp::AddValidationData(QORCrypt2Lib::ValidationDataStore* store, std::int64_t time,
                                              std::uint32_t flags) {
  Signature::AddValidationData(store, time, flags);
  if (token_ == nullptr) return;
  if (flags & cptAddSignatureValue) store->AddArchiveTimeStampPOE(*token_, time);
  if (flags & cptAddSignerCertificate) AddTsaCertificate(*store, *token_, time);
}

// Unsupported kinds.

SignatureUnsupported::SignatureUnsupported(PDFSignatureInfo* info) : Signature(info) {}

SignatureUnsupported::~SignatureUnsupported() = default;

// Records the time, taking the current one for 0, and then fails with 104 in every case. The
// caller's variable isn't changed.
void SignatureUnsupported::Verify(const PadesVerifier&, std::int64_t& time) {
  verificationTime_ = time != 0 ? time : static_cast<std::int64_t>(std::time(nullptr));
  Fail(104, kUnsupported);
}

void SignatureUnsupported::Verify(const PadesVerifier&, QORCrypt2Lib::ValidationDataStore*, std::int64_t&) {
  Fail(104, kUnsupported);
}

// PAdES-Basic.

SignaturePadesBasic::SignaturePadesBasic(PDFSignatureInfo* info)
    : Signature(info), logger_(MakeLogger(L"SignaturePadesBasic")) {
  const std::vector<unsigned char> contents =
      ContentsOf(L"_signatureInfo == null", L"_signatureInfo->GetSignatureDictionary() == null");
  cms_ = std::make_unique<SignedCms>();
  cms_->Decode(contents);
}

SignaturePadesBasic::~SignaturePadesBasic() = default;

// Both Verify overloads depend on this: after it, info_ and cms_ are set and signer 0 exists. A
// message without signers counts as an unsupported type, code 104.
void SignaturePadesBasic::CheckSigner() const {
  if (info_ == nullptr) Fail(100, L"_signatureInfo == null");
  if (cms_ == nullptr) Fail(100, L"_signedCms == null");
  if (cms_->GetSignerCount() == 0) {
    logger_->LogError(L"PAdES-Basic: No SignerInfo found");
    Fail(104, L"");
  }
}

void SignaturePadesBasic::Verify(const PadesVerifier& verifier, std::int64_t& time) {
  logger_->LogDebug(L"Verify");
  // 0 means now; the current time is also written back, so the caller learns which time was used.
  if (time == 0) time = static_cast<std::int64_t>(std::time(nullptr));
  verificationTime_ = time;
  CheckSigner();
  VerifierCades* cades = verifier.GetVerifierCades();
  // Never "verified" without a verifier.
  if (cades == nullptr) Fail(100, L"verifier.GetVerifierCades() == null");
  cades->SetVerifyTime(time);
  // Without FullVerification this kind is reported as unsupported. The certificate check still
  // runs, but its outcome is dropped, so both success and failure end in code 104.
  if (!verifier.FullVerification) {
    try {
      cms_->VerifySignerCertificate(*cades);
    } catch (...) {
    }
    Fail(104, kUnsupported);
  }
  // With this SubFilter the signature covers the document bytes directly and the message doesn't
  // contain them, so they have to be supplied before it can be verified. Other SubFilters go on to
  // the digest comparison below.
  if (info_->GetSignatureDictionary()->GetSubFilter() == L"adbe.pkcs7.detached") {
    // A copy that holds the covered bytes as its detached content.
    SignedCms withContent(SignedBytes(*info_));
    withContent.Decode(cms_->Encode());
    withContent.Verify(*cades, 0);
    return;
  }
  // Shows only that the signer signed the content inside the message. The comparison that follows
  // ties that content to this document; without it, a valid message made for other bytes would
  // pass.
  cms_->Verify(*cades, 0);
  // The signed content is the SHA-1 of the covered bytes: it must be that of these bytes.
  const std::vector<unsigned char> digest = HashSignedRanges(*info_, CryptHash::cptHashSha1);
  // Comparing with both end iterators also compares the lengths, so empty or shortened content
  // doesn't match the 20-byte digest.
  if (!std::equal(digest.begin(), digest.end(), cms_->GetContent().begin(), cms_->GetContent().end())) {
    logger_->LogError(L"PAdES-Basic: the signed SHA-1 digest is not that of the covered bytes");
    Fail(126, L"The signed digest does not match the document");
  }
}

// Ends with 104 on each path that gets past CheckSigner. What it can still deliver is the time:
// when the store knows the signature value of signer 0, that time goes into verificationTime_ and
// time before the exception. With a null store or no entry, time stays as it was.
void SignaturePadesBasic::Verify(const PadesVerifier& verifier, QORCrypt2Lib::ValidationDataStore* store,
                                 std::int64_t& time) {
  logger_->LogDebug(L"Verify");
  CheckSigner();
  if (store != nullptr) {
    const qorstd::QORByteArray& value = cms_->GetSigner(0)->GetSignature();
    std::int64_t proven = 0;
    if (store->FindDataPOE(std::vector<unsigned char>(value.begin(), value.end()), proven)) {
      verificationTime_ = proven;
      time = proven;
      if (verifier.GetVerifierCades() != nullptr) {
        verifier.GetVerifierCades()->SetVerifyTime(proven);
        // The result can't change the outcome, so an exception here is swallowed and the
        // unsupported error below is the one reported.
        try {
          cms_->VerifySignerCertificate(*verifier.GetVerifierCades());
        } catch (...) {
        }
      }
    }
  }
  Fail(104, kUnsupported);
}

void SignaturePadesBasic::AddValidationData(QORCrypt2Lib::ValidationDataStore* store, std::int64_t time,
                                            std::uint32_t flags) {
  Signature::AddValidationData(store, time, flags);
  if (cms_ == nullptr || (flags & cptAddSignatureValue) == 0) return;
  // Files the value of each signer, although the store overload of Verify looks up just the first.
  for (std::uint32_t i = 0; i < cms_->GetSignerCount(); ++i)
    AddBytes(*store, cms_->GetSigner(i)->GetSignature(), time);
}

// PAdES-BES.

SignaturePadesBES::SignaturePadesBES(PDFSignatureInfo* info)
    : Signature(info), logger_(MakeLogger(L"SignaturePadesBES")) {
  const std::vector<unsigned char> contents =
      ContentsOf(L"m_signatureInfo == null", L"m_signatureInfo->GetSignatureDictionary() == null");
  cades_ = std::make_unique<SignedCades>();
  cades_->Decode(contents);
}

SignaturePadesBES::~SignaturePadesBES() = default;

// Checks coverage and signer count, hashes the covered bytes and has the CAdES message verified
// against that digest. A signer that names a policy takes a separate path if the verifier asks for
// policies. On return, time is the signature time stamp's time when there is one; otherwise it
// keeps its value.
void SignaturePadesBES::Verify(const PadesVerifier& verifier, std::int64_t& time) {
  logger_->LogDebug(L"Verify");
  Signature::Verify(verifier, time);
  if (cades_ == nullptr) Fail(100, L"_signedCades == null");
  const std::uint32_t count = cades_->GetSignerCount();
  // Exactly one signer is accepted; 0 and 2 both fail with 104. The code below depends on signer 0
  // being the only one.
  if (count != 1) {
    logger_->LogErrorF(L"PAdES-BES/EPES: Bad SignerInfo count (%u)", static_cast<unsigned>(count));
    Fail(104, L"");
  }
  SignedCades::SignerInfo& signer = *cades_->GetSigner(0);
  // The document has to be hashed with the algorithm the signer declares, or the digests could not
  // be compared.
  const CryptHash::HashAlgorithm algorithm =
      CryptHash::GetHashAlgFromName(signer.GetDigestAlgorithmName().c_str());
  if (logger_->IsDebugEnabled()) {
    logger_->LogDebug(signer.HasSignaturePolicy() ? L"Signature profile: PAdES-EPES"
                                                  : L"Signature profile: PAdES-BES");
    const std::string name = CryptHash::GetHashAlgName(algorithm);
    logger_->LogDebugF(L"Hash Algorithm: %ls", std::wstring(name.begin(), name.end()).c_str());
  }
  // A signer with at least one time stamp is verified at the T level, one without at the BES
  // level.
  const std::int32_t level =
      signer.GetTimeStamps().empty() ? SignedCades::cptCadesBes : SignedCades::cptCadesT;
  VerifierCades* cades = verifier.GetVerifierCades();
  if (cades == nullptr) Fail(100, L"verifier.GetVerifierCades() == null");
  // Sets the time on the verifier's own object, not on a copy, so it remains set there after the
  // call.
  cades->SetVerifyTime(time);
  const std::vector<unsigned char> digest = HashSignedRanges(*info_, algorithm);
  if (signer.HasSignaturePolicy() && cades->GetUseSignaturePolicy()) {
    // /M stands for the signing-time attribute.
    VerifierCades copy(*cades);
    // Starts from the caller's options, if there are any, so that their settings still apply. The
    // additional exemption goes into the local options and the copied verifier; the caller's
    // objects don't get it.
    QORCrypt2Lib::SignaturePolicyCheckOptions options;
    if (cades->GetPolicyCheckOptions() != nullptr) options = *cades->GetPolicyCheckOptions();
    // In PAdES the claimed signing time stands in the dictionary's M entry, so a policy that
    // demands the attribute would otherwise reject the signature. The loop further down makes up
    // for the exemption.
    options.ExemptSignedAttributes.push_back(kSigningTimeOid);
    copy.SetPolicyCheckOptions(&options);
    cades_->VerifyDigest(copy, digest, level);
    // Read after VerifyDigest and tested for null, as is the pointer to the signer rules. With
    // either missing there are no mandated attributes to look for.
    const QORCrypt2Lib::SignaturePolicy* policy = cades_->GetSigner(0)->GetLoadedPolicy();
    const QORCrypt2Lib::SignerRules* rules =
        policy != nullptr ? policy->GetCommonRules().GetSignerRules() : nullptr;
    if (rules != nullptr && info_->GetSignatureDictionary()->GetDictEntry(L"M") == nullptr) {
      for (const std::string& oid : rules->MandatedSignedAttributes) {
        // Other mandated attributes were not exempted here, so they are left to VerifyDigest.
        if (oid != kSigningTimeOid) continue;
        logger_->LogError(
            L"Verify: Required signed attribute signing-time (the M entry in the signature dictionary) is "
            L"missing.");
        // This is a CryptException with code 170, not a PadesException, and the code has no row in
        // PadesErrorCatalogue.
        throw QORCrypt2Lib::CryptException(170, L"Signed attribute signing-time is missing");
      }
    }
  } else {
    cades_->VerifyDigest(*cades, digest, level);
  }
  const auto* stamped = cades_->GetSigner(0)->GetTimeStampVerificationData();
  // For a signature verified at 2000 with a stamp from 1500, the caller gets 1500 back.
  if (stamped != nullptr && stamped->GetTimeStamp() != nullptr) time = stamped->GetTimeStamp()->GetTime();
}

// Not available for this kind: it fails with 140 whatever the arguments are, and leaves time
// alone.
void SignaturePadesBES::Verify(const PadesVerifier&, QORCrypt2Lib::ValidationDataStore*, std::int64_t&) {
  logger_->LogDebug(L"Verify");
  logger_->LogError(L"This Verify() method overload is not supported by this class.");
  Fail(140, L"Unsupported Verify() method overload called");
}

void SignaturePadesBES::AddValidationData(QORCrypt2Lib::ValidationDataStore* store, std::int64_t time,
                                          std::uint32_t flags) {
  Signature::AddValidationData(store, time, flags);
  if (cades_ == nullptr) return;
  // Certificates and revocation data belong to the whole message, so they are added before the
  // signer count is tested; a message without signers still contributes them.
  if (flags & cptAddEmbeddedValidationData) {
    for (const QORCrypt2Lib::X509Certificate& certificate : cades_->GetCertificates())
      store->AddCertificatePOE(certificate, time);
    for (const QORCrypt2Lib::X509Crl& crl : cades_->GetCrls()) store->AddCrlPOE(crl, time);
    for (const QOROcsp2Lib::OcspResponse& response : cades_->GetOcspResponses())
      store->AddOcspResponsePOE(response, time);
  }
  if (cades_->GetSignerCount() == 0) return;
  const SignedCades::SignerInfo& signer = *cades_->GetSigner(0);
  if (flags & cptAddSignatureValue) AddBytes(*store, signer.GetSignature(), time);
  // A signer whose certificate has no X509 object is passed over without an error.
  if ((flags & cptAddSignerCertificate) && signer.GetCertificate().GetX509() != nullptr)
    store->AddCertificatePOE(signer.GetCertificate(), time);
  // Tested a second time because time stamps hang on the signer and need the count check above.
  // Each stamp goes in with its authority certificate, both under the time given by the caller.
  if (flags & cptAddEmbeddedValidationData) {
    for (const QORCrypt2Lib::TimeStampAttribute& stamp : signer.GetTimeStamps()) {
      store->AddSignatureTimeStampPOE(stamp.GetTimeStamp(), time);
      AddTsaCertificate(*store, stamp.GetTimeStamp(), time);
    }
  }
}

// Like the tests below, this gives false for a null pointer, since dynamic_cast of null is null,
// and true for classes derived from the one named.
bool IsSignatureDocTimeStamp(const Signature* signature) {
  return dynamic_cast<const SignatureDocTimeStamp*>(signature) != nullptr;
}
bool IsSignaturePadesBES(const Signature* signature) {
  return dynamic_cast<const SignaturePadesBES*>(signature) != nullptr;
}
bool IsSignaturePadesBasic(const Signature* signature) {
  return dynamic_cast<const SignaturePadesBasic*>(signature) != nullptr;
}
bool IsSignatureUnsupported(const Signature* signature) {
  return dynamic_cast<const SignatureUnsupported*>(signature) != nullptr;
}
bool IsSignatureError(const Signature* signature) {
  return dynamic_cast<const SignatureError*>(signature) != nullptr;
}

}  // namespace QORPades2Lib
