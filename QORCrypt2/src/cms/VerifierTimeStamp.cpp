/*
 * Verifies a time-stamp token against the data or hash it should cover. Verify hashes the data
 * with the token's own algorithm and hands over to VerifyDigest, which compares hash and time,
 * decodes the token as a signed container, checks its single signer and that certificate's usage,
 * and last verifies the signature. An ExceptionHolder is passed from step to step, so that an
 * early failure need not stop the later ones, and RethrowIfSet reports it at the end. One
 * VerifyDigest overload returns the token's time; the other works with a validation data store and
 * limits nesting.
 */
#include "QORCrypt2/src/cms/VerifierTimeStamp.h"

#include <algorithm>
#include <string>

#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignedCades2.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/CryptLogging.h"
#include "QORCrypt2/src/x509/ChainTime.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/X509Chain.h"

namespace QORCrypt2Lib {

namespace {

constexpr const char* kTimeStampingUsage = "1.3.6.1.5.5.7.3.8";

// Token verifications running on this thread, one inside the other.
thread_local int tokenNesting = 0;

// Lowers the count on every way out, exceptions included. Copying is barred because a copy would
// lower it a second time.
class NestingGuard {
 public:
  NestingGuard() { ++tokenNesting; }
  ~NestingGuard() { --tokenNesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

// The two VerifyDigest overloads run the same signer checks but word some failures differently;
// these are the texts that vary.
struct SignerTexts {
  const wchar_t* noneRecord;
  const wchar_t* noneMessage;
  const wchar_t* severalMessage;
};

const SignerTexts kCurrentTexts = {L"VerifyDigest: TsaSigners is empty", L"TsaSigners is empty",
                                   L"Tsa Signers count > 1"};
const SignerTexts kPoeTexts = {L"VerifyDigest: pTsaSigners is empty", L"pTsaSigners->IsEmpty()",
                               L"pTsaSigners->GetSize() > 1"};

// The log record depends on the log level, the exception does not.
[[noreturn]] void Fail(const CallbackLogger& log, const wchar_t* record, int code, const wchar_t* message) {
  if (log.IsErrorEnabled()) log.LogError(record);
  ThrowCryptException(code, message);
}

// The single TSA signer of a decoded token: no time stamps of its own, a certificate.
void CheckTsaSigner(const CallbackLogger& log, const SignedCms& container, const SignedCms::SignerInfo* tsa,
                    const SignerTexts& texts) {
  // The counts are checked before the pointer, so a token without signers gives 139 and not the
  // 102 meant for a signer of the wrong kind.
  if (container.GetSignerCount() == 0) Fail(log, texts.noneRecord, 139, texts.noneMessage);
  if (container.GetSignerCount() > 1)
    Fail(log, L"VerifyDigest: Multiple TSA signers found.", 114, texts.severalMessage);
  if (tsa == nullptr)
    Fail(log, L"VerifyDigest: SignerInfo 0 is not a SignedCades. Bad usage ?", 102,
         L"SignerInfo 0 is not a SignedCades");
  if (!tsa->GetTimeStamps().empty())
    Fail(log, L"VerifyDigest: tsa_signer.GetSignatureTimeStamps() is not empty", 114,
         L"tsa_signer.GetSignatureTimeStamps() > 0");
  if (tsa->GetCertificate().GetX509() == nullptr)
    Fail(log, L"VerifyDigest: tsa_signer.GetCertificate() is null", 114, L"tsa_cert.GetX509() = NULL");
}

void CheckTimeStampingUsage(const CallbackLogger& log, const X509Certificate& certificate) {
  // The usage must be listed explicitly: a certificate without any extended key usage gives an
  // empty list and fails with 145.
  const qorstd::QORVector<std::string>& usages = certificate.GetExtendedKeyUsage();
  if (std::find(usages.begin(), usages.end(), kTimeStampingUsage) == usages.end())
    Fail(log, L"VerifyDigest: tsa_cert error", 145, L"");
}

// Runs the TSA's signature verification and hands out the path it built, also on failure.
template <typename Verification>
void VerifyTsa(const SignedCms::SignerInfo& tsa, std::unique_ptr<X509Chain>* chain,
               Verification verification) {
  // The chain is cloned because the signer and its data disappear with the container when
  // VerifyDigest returns. Without a chain the output is left alone.
  auto handOut = [&] {
    const VerificationData* data = tsa.GetVerificationData();
    if (chain != nullptr && data != nullptr && data->GetChain() != nullptr)
      *chain = data->GetChain()->Clone();
  };
  try {
    verification();
  } catch (...) {
    // A failed verification may have built a path already; the caller gets it before the error
    // goes on.
    handOut();
    throw;
  }
  handOut();
}

}  // namespace

VerifierTimeStamp::VerifierTimeStamp(const QORTsp2Lib::TspTimeStamp* token)
    : _timestamp(token), logger_(std::make_unique<CallbackLogger>(CryptLogging(), L"VerifierTimeStamp")) {}

VerifierTimeStamp::~VerifierTimeStamp() = default;

// After this, each Verify and VerifyDigest call fails with 101 in RequireToken.
void VerifierTimeStamp::Reset() { _timestamp = nullptr; }

void VerifierTimeStamp::RequireToken(const wchar_t* record) const {
  if (_timestamp == nullptr) Fail(*logger_, record, 101, L"_timestamp == NULL");
}

std::vector<unsigned char> VerifierTimeStamp::HashData(const std::vector<unsigned char>& data,
                                                       ExceptionHolder& held) const {
  // Stays empty if the step below fails; the reason is then in held, which Verify passes on to the
  // digest step.
  std::vector<unsigned char> hash;
  RunHeld(held, [&] {
    if (data.empty())
      Fail(*logger_, L"Verify: Bad parameter - msg is empty", 102, L"TimeStampAttribute - msg.IsEmpty()");
    // The two libraries number their hash algorithms alike.
    CryptHash digest(static_cast<CryptHash::HashAlgorithm>(_timestamp->GetMessageImprint().algorithm));
    // Update takes an int length, so the data goes in by blocks of 1 MiB: 2,500,000 bytes become
    // two of 1,048,576 and one of 402,848.
    constexpr std::size_t kBlock = 1 << 20;
    for (std::size_t at = 0; at < data.size(); at += kBlock)
      digest.Update(data.data() + at, static_cast<int>(std::min(kBlock, data.size() - at)));
    qorstd::QORByteArray out;
    digest.Final(out);
    hash.assign(out.begin(), out.end());
  });
  return hash;
}

void VerifierTimeStamp::CheckImprint(const std::vector<unsigned char>& hash, std::int64_t verifyTime,
                                     bool checkTime, std::int64_t* tokenTime,
                                     std::unique_ptr<X509Chain>* chain) const {
  const CallbackLogger& log = *logger_;
  if (hash.empty())
    Fail(log, L"VerifyDigest: Bad parameter - hash is empty", 102, L"TimeStampAttribute - hash.IsEmpty()");
  // Cleared up front so that a failure further on cannot leave a path from an earlier call in the
  // output.
  if (chain != nullptr) chain->reset();
  if (checkTime) {
    // Equal times pass: for verify time 1000 a token of 1000 is accepted and one of 1001 gives
    // 158.
    if (_timestamp->GetTime() - verifyTime > 0)
      Fail(log, L"VerifyDigest: Verify time is not valid - timestamp's time is higher than verify time.", 158,
           L"");
  } else if (log.IsDebugEnabled()) {
    log.LogDebug(L"VerifyDigest: TS time with VerifyTime comparision disabled.");
  }
  // Written before the hashes are compared, so the caller learns the token's time even when the
  // imprint does not match.
  if (tokenTime != nullptr) *tokenTime = _timestamp->GetTime();
  if (hash != _timestamp->GetMessageImprint().hashedMessage)
    Fail(log, L"VerifyDigest: hash != stamp_hash", 136, L"TimeStampAttribute - hash != stamp_hash");
}

void VerifierTimeStamp::Verify(const std::vector<unsigned char>& data, const VerifierCades& verifier,
                               ValidationDataStore* store, std::unique_ptr<X509Chain>* chain) {
  if (logger_->IsDebugEnabled()) logger_->LogDebug(L"Verify()");
  RequireToken(L"Verify: Invalid operation - timestamp is not set");
  ExceptionHolder held;
  const std::vector<unsigned char> hash = HashData(data, held);
  // If hashing failed, hash is empty and VerifyDigest fails on it too; held is passed along so
  // that the first cause can take precedence.
  RunYieldingToHeld(held, [&] { VerifyDigest(hash, verifier, store, chain); });
  held.RethrowIfSet();
}

void VerifierTimeStamp::Verify(const std::vector<unsigned char>& data, const VerifierCades& verifier,
                               std::int64_t* tokenTime, std::unique_ptr<X509Chain>* chain) {
  if (logger_->IsDebugEnabled()) logger_->LogDebug(L"Verify()");
  RequireToken(L"Verify: Invalid operation - timestamp is not set");
  ExceptionHolder held;
  const std::vector<unsigned char> hash = HashData(data, held);
  RunYieldingToHeld(held, [&] { VerifyDigest(hash, verifier, tokenTime, chain); });
  held.RethrowIfSet();
}

void VerifierTimeStamp::VerifyDigest(const std::vector<unsigned char>& hash, const VerifierCades& verifier,
                                     std::int64_t* tokenTime, std::unique_ptr<X509Chain>* chain) {
  const CallbackLogger& log = *logger_;
  if (log.IsDebugEnabled()) log.LogDebug(L"VerifyDigest()");
  RequireToken(L"VerifyDigest: Invalid operation - timestamp is not set");
  const std::unique_ptr<SignedCades> container = verifier.CreateSignedCades();
  ExceptionHolder held;
  RunHeld(held, [&] {
    // A verify time of 0 stands for the present moment in this overload.
    const std::int64_t verifyTime =
        verifier.GetVerifyTime() != 0 ? verifier.GetVerifyTime() : GetValidationTimeNow();
    CheckImprint(hash, verifyTime, verifier.GetCheckTimeStampTime(), tokenTime, chain);
  });
  // Points into container, which therefore has to live until the end of the method.
  SignedCades::SignerInfo* tsa = nullptr;
  RunYieldingToHeld(held, [&] {
    container->Decode(_timestamp->Export(true));
    tsa = container->GetSigner(0);
    CheckTsaSigner(log, *container, tsa, kCurrentTexts);
  });
  // tsa is dereferenced without a check here, which relies on the step above not returning
  // normally after a failure. A missing usage is held so that the signature is still verified and
  // the chain still built.
  RunHeld(held, [&] { CheckTimeStampingUsage(log, tsa->GetCertificate()); });
  RunYieldingToHeld(held, [&] { VerifyTsa(*tsa, chain, [&] { container->Verify(verifier, 0); }); });
  // Reached when the signature verified; an imprint, time or usage error kept earlier still makes
  // the call fail.
  held.RethrowIfSet();
}

void VerifierTimeStamp::VerifyDigest(const std::vector<unsigned char>& hash, const VerifierCades& verifier,
                                     ValidationDataStore* store, std::unique_ptr<X509Chain>* chain) {
  const CallbackLogger& log = *logger_;
  if (log.IsDebugEnabled()) log.LogDebug(L"VerifyDigest()");
  RequireToken(L"VerifyDigest: Invalid operation - timestamp is not set");
  // Counts this call before the comparison, so the outermost token is level 1. The count is per
  // thread, and it drops again when the Fail below throws.
  NestingGuard nesting;
  if (tokenNesting > kMaxNesting)
    Fail(log, L"VerifyDigest: Time-stamp tokens nested too deeply.", 114, L"nesting > 8");
  SignedCades2 container;
  ExceptionHolder held;
  RunHeld(held, [&] {
    // This overload has no output for the token's time, hence the null.
    CheckImprint(hash, verifier.GetVerifyTime(), verifier.GetCheckTimeStampTime(), nullptr, chain);
  });
  SignedCades2::SignerInfo* tsa = nullptr;
  RunYieldingToHeld(held, [&] {
    container.Decode(_timestamp->Export(true));
    tsa = container.GetSigner(0);
    CheckTsaSigner(log, container, tsa, kPoeTexts);
  });
  const X509Certificate tsaCertificate(tsa->GetCertificate(), true);
  RunHeld(held, [&] { CheckTimeStampingUsage(log, tsaCertificate); });
  // The store goes along into the container's verification, which may come back here for tokens
  // found inside; the nesting count bounds that recursion.
  RunYieldingToHeld(held, [&] { VerifyTsa(*tsa, chain, [&] { container.Verify(verifier, store, 0); }); });
  held.RethrowIfSet();
}

}  // namespace QORCrypt2Lib
