#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QORTsp2/src/TspTimeStamp.h"
#include "foundation/logging/CallbackLogger.h"

namespace QORCrypt2Lib {

class VerifierCades;
class X509Chain;

// Checks one RFC 3161 token against the data it claims to stamp: the verify time, the
// message imprint, a single TSA signer with a time-stamping certificate and no time
// stamps of its own, then the TSA's signature and path. The first failure is thrown
// after the later checks ran, so the TSA path is still handed out. The token is
// borrowed.
class VerifierTimeStamp {
 public:
  explicit VerifierTimeStamp(const QORTsp2Lib::TspTimeStamp* token);
  VerifierTimeStamp(const VerifierTimeStamp&) = delete;
  VerifierTimeStamp& operator=(const VerifierTimeStamp&) = delete;
  virtual ~VerifierTimeStamp();

  // Forgets the token; every check then fails with 101.
  virtual void Reset();
  // At the verifier's verify time (0: now). tokenTime receives the token's time; chain
  // (both optional) the TSA path built, owned by the caller.
  virtual void Verify(const std::vector<unsigned char>& data, const VerifierCades& verifier,
                      std::int64_t* tokenTime, std::unique_ptr<X509Chain>* chain);
  virtual void VerifyDigest(const std::vector<unsigned char>& hash, const VerifierCades& verifier,
                            std::int64_t* tokenTime, std::unique_ptr<X509Chain>* chain);

 private:
  const QORTsp2Lib::TspTimeStamp* _timestamp;
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCrypt2Lib
