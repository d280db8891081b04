#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "QORTsp2/src/TimeStampRequest.h"
#include "QORTsp2/src/TspCertificate.h"
#include "QORTsp2/src/TspHash.h"
#include "QORTsp2/src/TspTimeStamp.h"
#include "foundation/logging/CallbackLogger.h"

namespace QORTsp2Lib {

// Requests RFC 3161 time stamps over a hash the caller computed; the transport is the
// derived class's.
class TspClient {
 public:
  // Random nonces are this long, their first byte never 0.
  static constexpr std::size_t kRandomNonceBytes = 8;
  // Draws of the random generator before a nonce is given up (101).
  static constexpr int kRandomNonceAttempts = 3;

  TspClient();
  virtual ~TspClient();
  TspClient(const TspClient&) = delete;
  TspClient& operator=(const TspClient&) = delete;

  // Policy empty, no algorithm, UseNonce set, no verification certificates; the explicit
  // nonce stays.
  virtual void Reset();
  // Sends the request DER and returns the reply's bytes.
  virtual std::vector<unsigned char> GetResponse(const std::vector<unsigned char>& request) = 0;

  // A time stamp over the hash of m_eHashAlg. The token always answers this request
  // (imprint 108, nonce 109) and is signed by a time-stamping certificate, which must chain
  // to VerificationCertificates when they are set (122); with verify also policy, time and
  // TSA certificate.
  std::unique_ptr<TspTimeStamp> TimeStamp(const unsigned char* hash, int length, bool verify);
  std::unique_ptr<TspTimeStamp> TimeStamp(const std::vector<unsigned char>& hash, bool verify);

  TspHashAlgorithm GetHashAlgorithm() const { return m_eHashAlg; }
  // Nonce bytes sent as they are (big-endian); empty = none. Over 512 bytes: 103.
  void SetExplicitNonce(const std::vector<unsigned char>& nonce);
  const std::vector<unsigned char>& GetExplicitNonce() const { return explicitNonce_; }

  std::string Policy;  // dotted reqPolicy; empty = none
  TspHashAlgorithm m_eHashAlg = tspHashNone;
  bool UseNonce = true;
  const std::vector<TspCertificate>* VerificationCertificates = nullptr;  // borrowed

 protected:
  const CallbackLogger& Log() const { return *logger_; }

 private:
  std::vector<unsigned char> RandomNonce() const;

  std::unique_ptr<CallbackLogger> logger_;
  std::vector<unsigned char> explicitNonce_;
};

}  // namespace QORTsp2Lib
