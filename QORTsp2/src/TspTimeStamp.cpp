/*
 * Wraps a TimeStampToken with argument checks and logging. Both constructors create the token, so
 * the methods use it without a null test. Decode on a vector checks the size and passes on to the
 * pointer overload, which replaces the token's content; Export and Clear then work on that same
 * token.
 */
#include "QORTsp2/src/TspTimeStamp.h"

#include <climits>

#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspLogging.h"
#include "QORTsp2/src/TspUtils.h"
#include "foundation/qorstd/Convert.h"

namespace QORTsp2Lib {

TspTimeStamp::TspTimeStamp()
    : logger_(std::make_unique<CallbackLogger>(TspLogging(), L"TspTimeStamp")),
      token_(std::make_unique<TimeStampToken>()) {}

// The token is copied deeply, so later changes to one object do not reach the other.
TspTimeStamp::TspTimeStamp(const TspTimeStamp& other)
    : logger_(std::make_unique<CallbackLogger>(TspLogging(), L"TspTimeStamp")),
      token_(std::make_unique<TimeStampToken>(*other.token_)) {}

TspTimeStamp& TspTimeStamp::operator=(const TspTimeStamp& other) {
  // The new token is complete before the old one is released, so a copy that throws leaves this
  // object unchanged.
  if (this != &other) token_ = std::make_unique<TimeStampToken>(*other.token_);
  return *this;
}

TspTimeStamp::~TspTimeStamp() = default;

void TspTimeStamp::Decode(const std::vector<unsigned char>& data) {
  // No bytes is no token, like null data.
  if (data.empty()) {
    logger_->LogError(L"Decode: Bad parameter - token is empty");
    ThrowTspException(107, nullptr);
  }
  // Keeps the cast below from turning a large size into a negative or shortened one.
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    logger_->LogError(L"Decode: Bad parameter - token size over INT_MAX");
    ThrowTspException(102, L"nSize>INT_MAX");
  }
  Decode(data.data(), static_cast<int>(data.size()));
}

void TspTimeStamp::Decode(const unsigned char* data, int size) {
  if (logger_->IsDebugEnabled()) logger_->LogDebugF(L"Decode(token size:%d)", size);
  if (data == nullptr) {
    logger_->LogError(L"Decode: Bad parameter - token is null");
    ThrowTspException(107, nullptr);
  }
  if (size < 0) {
    logger_->LogError(L"Decode: Bad parameter - negative token size");
    ThrowTspException(102, L"nSize<0");
  }
  // The argument checks come first, so a null pointer or negative size keeps the previous token.
  // From here on the old content is gone, even if decoding fails.
  token_->Clear();
  token_->Decode(data, size);
  // The number and time texts serve the log alone, so the conversions are skipped unless debug
  // logging is on.
  if (logger_->IsDebugEnabled()) {
    const std::wstring serial = qorstd::ConvertStringToWide(token_->GetSerialNumber().ToDec(), "CP1250");
    const std::wstring nonce = qorstd::ConvertStringToWide(token_->GetNonce().ToDec(), "CP1250");
    const std::wstring time = qorstd::ConvertStringToWide(token_->GetTimeText(), "CP1250");
    logger_->LogDebugF(L"Decoded token SN:%ls Nonce:%ls GenTime:%ls", serial.c_str(), nonce.c_str(),
                       time.c_str());
    logger_->LogDebugF(L"UTCTime from time_t:%ls",
                       TimeToText(token_->GetTime(), "%d.%m.%Y %H:%M:%S", false).c_str());
  }
}

std::vector<unsigned char> TspTimeStamp::Export(bool noAttributeCert) const {
  if (logger_->IsDebugEnabled()) {
    logger_->LogDebugF(L"Export(bNoAttributeCert=%ls)", noAttributeCert ? L"true" : L"false");
  }
  return token_->Export(noAttributeCert);
}

void TspTimeStamp::Clear() { token_->Clear(); }

}  // namespace QORTsp2Lib
