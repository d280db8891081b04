#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QORTsp2/src/TimeStampToken.h"
#include "foundation/logging/CallbackLogger.h"

namespace QORTsp2Lib {

// The time-stamp token as the rest of the system passes it around: copyable, decoded
// from and exported to the token's DER.
class TspTimeStamp {
 public:
  TspTimeStamp();
  TspTimeStamp(const TspTimeStamp& other);
  TspTimeStamp& operator=(const TspTimeStamp& other);
  virtual ~TspTimeStamp();

  // Null data or an empty vector: 107; a negative size or a vector over INT_MAX bytes:
  // 102; otherwise the
  // token's own decoding failures (TimeStampToken::Decode).
  void Decode(const unsigned char* data, int size);
  void Decode(const std::vector<unsigned char>& data);
  std::vector<unsigned char> Export(bool noAttributeCert) const;
  void Clear();

  // genTime exactly as received.
  const std::string& GetGeneralizedTime() const { return token_->GetTimeText(); }
  std::int64_t GetTime() const { return token_->GetTime(); }
  std::int32_t GetVersion() const { return token_->GetVersion(); }
  const std::string& GetPolicyOid() const { return token_->GetPolicy(); }
  std::string GetSerialNumberHex() const { return token_->GetSerialNumber().ToHex(); }
  std::string GetNonceHex() const { return token_->GetNonce().ToHex(); }
  const TspMessageImprint& GetMessageImprint() const { return token_->GetMessageImprint(); }
  const TspAccuracy& GetAccuracy() const { return token_->GetAccuracy(); }
  const TspCertificate* GetTsaCertificate() const { return token_->GetTsaCertificate(); }
  const TimeStampToken& GetToken() const { return *token_; }

 private:
  std::unique_ptr<CallbackLogger> logger_;
  std::unique_ptr<TimeStampToken> token_;
};

}  // namespace QORTsp2Lib
