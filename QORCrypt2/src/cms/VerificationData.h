#pragma once

#include <cstdint>
#include <memory>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/QORExceptionWrapper.h"
#include "QOROcsp2/src/OcspException.h"
#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspTimeStamp.h"

namespace QORCrypt2Lib {

class SignaturePolicy;
class X509Chain;

// The outcome of one signer's verification: when it was judged, the path built for its
// certificate and the policy it was checked against. Every part is an owned copy.
class VerificationData {
 public:
  VerificationData();
  VerificationData(const VerificationData& other);
  VerificationData& operator=(const VerificationData& other);
  virtual ~VerificationData();

  virtual void Clear();
  // A copy of the same dynamic type.
  virtual std::unique_ptr<VerificationData> Clone() const;

  // Each setter keeps a copy of the argument (null clears).
  void SetVerificationTime(const std::int64_t* time);
  void SetChain(const X509Chain* chain);
  void SetSignaturePolicy(const SignaturePolicy* policy);

  const std::int64_t* GetVerificationTime() const { return time_.get(); }
  X509Chain* GetChain() const { return chain_.get(); }
  const SignaturePolicy* GetSignaturePolicy() const { return policy_.get(); }

 private:
  std::unique_ptr<std::int64_t> time_;
  std::unique_ptr<X509Chain> chain_;
  std::unique_ptr<SignaturePolicy> policy_;
};

// The outcome for one time-stamp token, with the error that ended its verification.
class TimeStampVerificationData : public VerificationData {
 public:
  TimeStampVerificationData();
  TimeStampVerificationData(const TimeStampVerificationData& other);
  TimeStampVerificationData& operator=(const TimeStampVerificationData& other);
  ~TimeStampVerificationData() override;

  void Clear() override;
  std::unique_ptr<VerificationData> Clone() const override;

  void SetTimeStamp(const QORTsp2Lib::TspTimeStamp* token);
  void SetError(const CryptException& error);
  void SetError(const QORExceptionWrapper<QOROcsp2Lib::OcspException>& error);
  void SetError(const QORExceptionWrapper<QORTsp2Lib::TspException>& error);

  const QORTsp2Lib::TspTimeStamp* GetTimeStamp() const { return token_.get(); }
  const qorstd::QORException* GetError() const { return error_.get(); }

 private:
  void HoldError(const qorstd::QORException& error);

  std::unique_ptr<QORTsp2Lib::TspTimeStamp> token_;
  std::unique_ptr<qorstd::QORException> error_;
};

// A failed signature time stamp, reported with the code and message of the crypto-core
// error that ended the last check; caught as a CryptException too.
class TimeStampException : public CryptException {
 public:
  TimeStampException(int code, const wchar_t* message);
  explicit TimeStampException(const CryptException& cause);
  TimeStampException(const TimeStampException&) = default;
  TimeStampException& operator=(const TimeStampException&) = default;
  ~TimeStampException() override;

  qorstd::QORException* Clone() const override;
  [[noreturn]] void Throw() const override;
};

}  // namespace QORCrypt2Lib
