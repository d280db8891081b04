/*
 * Stores what a verification found out: time, chain and policy, and for time stamps also the token
 * and the error. Setters copy their argument, so a result can outlive the verifier that filled it.
 * Assignment builds a full copy first and then moves it in, and Clone keeps the dynamic type of
 * results and exceptions held through a base pointer.
 */
#include "QORCrypt2/src/cms/VerificationData.h"

#include <new>

#include "QORCrypt2/src/cms/SignaturePolicy.h"
#include "QORCrypt2/src/x509/X509Chain.h"

namespace QORCrypt2Lib {

VerificationData::VerificationData() = default;

VerificationData::VerificationData(const VerificationData& other) {
  // The members start out null and the setters accept null, so parts missing in other stay missing
  // here.
  SetVerificationTime(other.time_.get());
  SetChain(other.chain_.get());
  SetSignaturePolicy(other.policy_.get());
}

VerificationData& VerificationData::operator=(const VerificationData& other) {
  if (this != &other) {
    // Copies are made before anything is released, so a failure leaves this unchanged.
    VerificationData copy(other);
    time_ = std::move(copy.time_);
    chain_ = std::move(copy.chain_);
    policy_ = std::move(copy.policy_);
  }
  return *this;
}

VerificationData::~VerificationData() = default;

void VerificationData::Clear() {
  time_.reset();
  chain_.reset();
  policy_.reset();
}

std::unique_ptr<VerificationData> VerificationData::Clone() const {
  return std::make_unique<VerificationData>(*this);
}

void VerificationData::SetVerificationTime(const std::int64_t* time) {
  // The new copy exists before the old value is freed, so passing this object's own
  // GetVerificationTime() pointer works.
  time_ = time != nullptr ? std::make_unique<std::int64_t>(*time) : nullptr;
}

void VerificationData::SetChain(const X509Chain* chain) {
  // Copied through Clone rather than a copy constructor, leaving it to the chain to choose the
  // type it creates.
  chain_ = chain != nullptr ? chain->Clone() : nullptr;
}

void VerificationData::SetSignaturePolicy(const SignaturePolicy* policy) {
  policy_ = policy != nullptr ? std::make_unique<SignaturePolicy>(*policy) : nullptr;
}

TimeStampVerificationData::TimeStampVerificationData() = default;

TimeStampVerificationData::TimeStampVerificationData(const TimeStampVerificationData& other)
    : VerificationData(other) {
  SetTimeStamp(other.token_.get());
  if (other.error_) HoldError(*other.error_);
}

TimeStampVerificationData& TimeStampVerificationData::operator=(const TimeStampVerificationData& other) {
  if (this != &other) {
    TimeStampVerificationData copy(other);
    // The base assignment copies once more and may throw, so it runs before the two moves, which
    // cannot; a failure leaves the object unchanged.
    VerificationData::operator=(copy);
    token_ = std::move(copy.token_);
    error_ = std::move(copy.error_);
  }
  return *this;
}

TimeStampVerificationData::~TimeStampVerificationData() = default;

void TimeStampVerificationData::Clear() {
  VerificationData::Clear();
  token_.reset();
  error_.reset();
}

std::unique_ptr<VerificationData> TimeStampVerificationData::Clone() const {
  return std::make_unique<TimeStampVerificationData>(*this);
}

void TimeStampVerificationData::SetTimeStamp(const QORTsp2Lib::TspTimeStamp* token) {
  token_ = token != nullptr ? std::make_unique<QORTsp2Lib::TspTimeStamp>(*token) : nullptr;
}

void TimeStampVerificationData::HoldError(const qorstd::QORException& error) {
  std::unique_ptr<qorstd::QORException> copy(error.Clone());
  // Clone reports lack of memory as null, as TimeStampException::Clone does. The old error is
  // replaced only after a good copy.
  if (!copy) throw std::bad_alloc();
  error_ = std::move(copy);
}

void TimeStampVerificationData::SetError(const CryptException& error) { HoldError(error); }

void TimeStampVerificationData::SetError(const QORExceptionWrapper<QOROcsp2Lib::OcspException>& error) {
  HoldError(error);
}

void TimeStampVerificationData::SetError(const QORExceptionWrapper<QORTsp2Lib::TspException>& error) {
  HoldError(error);
}

TimeStampException::TimeStampException(int code, const wchar_t* message) : CryptException(code, message) {}

TimeStampException::TimeStampException(const CryptException& cause)
    : CryptException(cause.GetErrorNumber(), cause.GetMessage().c_str()) {}

TimeStampException::~TimeStampException() = default;

qorstd::QORException* TimeStampException::Clone() const {
  return new (std::nothrow) TimeStampException(*this);
}

// Throws the object as its own type, so code holding a base reference can rethrow it without
// slicing.
void TimeStampException::Throw() const { throw TimeStampException(*this); }

}  // namespace QORCrypt2Lib
