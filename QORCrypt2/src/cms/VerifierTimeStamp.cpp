#include "QORCrypt2/src/cms/VerifierTimeStamp.h"

#include <algorithm>
#include <string>

#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/CryptLogging.h"
#include "QORCrypt2/src/x509/ChainTime.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"

namespace QORCrypt2Lib {

namespace {

constexpr const char* kTimeStampingUsage = "1.3.6.1.5.5.7.3.8";
constexpr std::uint32_t kTimeStampSigningPurpose = 9;

// The TSA's signature and path: the token verified as a signature of its own, its path
// judged for time-stamp signing.
void VerifyTokenSignature(SignedCms& container, const VerifierCades& verifier) {
  VerifierCms tokenVerifier(verifier);
  X509ChainPolicy policy;
  if (verifier.GetChainPolicy() != nullptr) policy = *verifier.GetChainPolicy();
  policy.SetPurpose(kTimeStampSigningPurpose);
  tokenVerifier.SetChainPolicy(&policy);
  container.Verify(tokenVerifier, 0);
}

}  // namespace

VerifierTimeStamp::VerifierTimeStamp(const QORTsp2Lib::TspTimeStamp* token)
    : _timestamp(token), logger_(std::make_unique<CallbackLogger>(CryptLogging(), L"VerifierTimeStamp")) {}

VerifierTimeStamp::~VerifierTimeStamp() = default;

void VerifierTimeStamp::Reset() { _timestamp = nullptr; }

void VerifierTimeStamp::Verify(const std::vector<unsigned char>& data, const VerifierCades& verifier,
                               std::int64_t* tokenTime, std::unique_ptr<X509Chain>* chain) {
  const CallbackLogger& log = *logger_;
  if (log.IsDebugEnabled()) log.LogDebug(L"Verify()");
  if (_timestamp == nullptr) {
    if (log.IsErrorEnabled()) log.LogError(L"Verify: Invalid operation - timestamp is not set");
    ThrowCryptException(101, L"_timestamp == NULL");
  }
  ExceptionHolder held;
  qorstd::QORByteArray hash;
  RunHeld(held, [&] {
    if (data.empty()) {
      if (log.IsErrorEnabled()) log.LogError(L"Verify: Bad parameter - msg is empty");
      ThrowCryptException(102, L"TimeStampAttribute - msg.IsEmpty()");
    }
    // The two libraries number their hash algorithms alike.
    CryptHash digest(static_cast<CryptHash::HashAlgorithm>(_timestamp->GetMessageImprint().algorithm));
    digest.UpdateBytes(data);
    digest.Final(hash);
  });
  RunYieldingToHeld(held, [&] { VerifyDigest(hash, verifier, tokenTime, chain); });
  held.RethrowIfSet();
}

void VerifierTimeStamp::VerifyDigest(const std::vector<unsigned char>& hash, const VerifierCades& verifier,
                                     std::int64_t* tokenTime, std::unique_ptr<X509Chain>* chain) {
  const CallbackLogger& log = *logger_;
  if (log.IsDebugEnabled()) log.LogDebug(L"VerifyDigest()");
  if (_timestamp == nullptr) {
    if (log.IsErrorEnabled()) log.LogError(L"VerifyDigest: Invalid operation - timestamp is not set");
    ThrowCryptException(101, L"_timestamp == NULL");
  }
  SignedCms container;
  ExceptionHolder held;
  RunHeld(held, [&] {
    if (hash.empty()) {
      if (log.IsErrorEnabled()) log.LogError(L"VerifyDigest: Bad parameter - hash is empty");
      ThrowCryptException(102, L"TimeStampAttribute - hash.IsEmpty()");
    }
    if (chain != nullptr) chain->reset();
    const std::int64_t verifyTime =
        verifier.GetVerifyTime() != 0 ? verifier.GetVerifyTime() : GetValidationTimeNow();
    if (verifier.GetCheckTimeStampTime()) {
      if (_timestamp->GetTime() - verifyTime > 0) {
        if (log.IsErrorEnabled())
          log.LogError(
              L"VerifyDigest: Verify time is not valid - timestamp's time is higher than verify time.");
        ThrowCryptException(158, L"");
      }
    } else if (log.IsDebugEnabled()) {
      log.LogDebug(L"VerifyDigest: TS time with VerifyTime comparision disabled.");
    }
    if (tokenTime != nullptr) *tokenTime = _timestamp->GetTime();
    if (hash != _timestamp->GetMessageImprint().hashedMessage) {
      if (log.IsErrorEnabled()) log.LogError(L"VerifyDigest: hash != stamp_hash");
      ThrowCryptException(136, L"TimeStampAttribute - hash != stamp_hash");
    }
  });

  SignedCms::SignerInfo* tsa = nullptr;
  RunYieldingToHeld(held, [&] {
    container.Decode(_timestamp->Export(true));
    if (container.GetSignerCount() == 0) {
      if (log.IsErrorEnabled()) log.LogError(L"VerifyDigest: TsaSigners is empty");
      ThrowCryptException(139, L"TsaSigners is empty");
    }
    if (container.GetSignerCount() > 1) {
      if (log.IsErrorEnabled()) log.LogError(L"VerifyDigest: Multiple TSA signers found.");
      ThrowCryptException(114, L"Tsa Signers count > 1");
    }
    tsa = container.GetSigner(0);
    if (!tsa->GetTimeStamps().empty()) {
      if (log.IsErrorEnabled())
        log.LogError(L"VerifyDigest: tsa_signer.GetSignatureTimeStamps() is not empty");
      ThrowCryptException(114, L"tsa_signer.GetSignatureTimeStamps() > 0");
    }
    if (tsa->GetCertificate().GetX509() == nullptr) {
      if (log.IsErrorEnabled()) log.LogError(L"VerifyDigest: tsa_signer.GetCertificate() is null");
      ThrowCryptException(114, L"tsa_cert.GetX509() = NULL");
    }
  });

  RunHeld(held, [&] {
    const qorstd::QORVector<std::string>& usages = tsa->GetCertificate().GetExtendedKeyUsage();
    if (std::find(usages.begin(), usages.end(), kTimeStampingUsage) == usages.end()) {
      if (log.IsErrorEnabled()) log.LogError(L"VerifyDigest: tsa_cert error");
      ThrowCryptException(145, L"");
    }
  });

  RunYieldingToHeld(held, [&] {
    auto handOutChain = [&] {
      const VerificationData* data = tsa->GetVerificationData();
      if (chain != nullptr && data != nullptr && data->GetChain() != nullptr)
        *chain = data->GetChain()->Clone();
    };
    try {
      VerifyTokenSignature(container, verifier);
    } catch (...) {
      handOutChain();
      throw;
    }
    handOutChain();
  });
  held.RethrowIfSet();
}

}  // namespace QORCrypt2Lib
