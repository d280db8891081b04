#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QORTsp2/src/TspCertificate.h"
#include "QORTsp2/src/TspHash.h"
#include "QORTsp2/src/TspUtils.h"
#include "foundation/logging/CallbackLogger.h"

namespace QORTsp2Lib {

class TimeStampRequest;

// A TSTInfo INTEGER (serial number, nonce) as big-endian magnitude bytes without
// leading zero bytes (sign dropped); empty = not set (a zero value is empty too).
class TspBigInteger {
 public:
  static constexpr std::size_t kMaxBytes = 512;

  const std::vector<unsigned char>& Bytes() const { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }
  // Upper-case hex, two digits a byte; "" when empty.
  std::string ToHex() const;
  // Decimal; "" when empty.
  std::string ToDec() const;
  // Over kMaxBytes: TspException 103; not convertible: 114.
  void Assign(const ASN1_INTEGER* integer);
  void Clear() { bytes_.clear(); }

 private:
  std::vector<unsigned char> bytes_;
};

struct TspMessageImprint {
  TspHashAlgorithm algorithm = tspHashNone;
  std::vector<unsigned char> hashedMessage;
};

struct TspAccuracy {
  std::uint8_t present = 0;
  OptionalUInt32 seconds;
  OptionalUInt16 millis;
  OptionalUInt16 micros;
};

// A decoded RFC 3161 token: the CMS SignedData as received and its TSTInfo fields.
class TimeStampToken {
 public:
  // OID texts of a TSTInfo (policy, imprint algorithm) take at most this many characters.
  static constexpr int kMaxOidText = 127;

  TimeStampToken();
  TimeStampToken(const TimeStampToken& other);
  TimeStampToken& operator=(const TimeStampToken& other);
  virtual ~TimeStampToken();

  void Clear();
  // Null data or a negative size: 102; not a ContentInfo: 119; not a token (no
  // SignedData, content type other than id-ct-TSTInfo, bad TSTInfo): 114; an unknown
  // imprint algorithm: 112; serial or nonce over 512 bytes, accuracy out of range: 103;
  // certificates none of which is the signer's: 102.
  void Decode(const unsigned char* data, long size);
  void Decode(const std::vector<unsigned char>& data);
  // The token's DER; with noAttributeCert, re-encoded without attribute certificates.
  // No token: 107.
  std::vector<unsigned char> Export(bool noAttributeCert) const;
  // The TSA certificate when the token carried it, else null.
  const TspCertificate* GetTsaCertificate() const;

  // Checks of a freshly received token (TimeStampTokenVerify.cpp). Against the request
  // that produced it: imprint 108, nonce 109, policy 110, time within five minutes of
  // the system clock 111, TSA certificate present 120 (no token: 107).
  void Verify(const TimeStampRequest& request) const;
  // Only the imprint and nonce checks of Verify.
  void VerifyImprintAndNonce(const TimeStampRequest& request) const;
  // The CMS signature, against the given trusted certificates (path, validity now and
  // time-stamp signing purpose) or, without any, with the signer certificate the token
  // carries, which must still be a time-stamping certificate: 122. The trusted
  // certificates may also hold the signer of a token that carries none.
  void VerifySignature(const std::vector<TspCertificate>* certificates) const;

  const std::vector<unsigned char>& GetTokenBytes() const { return token_; }
  std::int32_t GetVersion() const { return version_; }
  const TspBigInteger& GetSerialNumber() const { return serialNumber_; }
  const TspBigInteger& GetNonce() const { return nonce_; }
  const std::string& GetPolicy() const { return policy_; }
  std::int64_t GetTime() const { return time_; }
  const std::string& GetTimeText() const { return timeText_; }
  const TspMessageImprint& GetMessageImprint() const { return imprint_; }
  const TspAccuracy& GetAccuracy() const { return accuracy_; }

 private:
  void Parse(const unsigned char* data, long size);

  std::unique_ptr<CallbackLogger> logger_;
  std::vector<unsigned char> token_;
  std::int32_t version_ = 0;
  TspBigInteger serialNumber_;
  TspBigInteger nonce_;
  std::string policy_;
  std::int64_t time_ = 0;
  std::string timeText_;
  TspMessageImprint imprint_;
  TspCertificate tsaCertificate_;
  TspAccuracy accuracy_;
};

}  // namespace QORTsp2Lib
