#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QORTsp2/src/TspTimeStamp.h"
#include "foundation/logging/CallbackLogger.h"

namespace QORCrypt2Lib {

class SignedCms;
class ValidationDataStore;
class VerifierCades;
class X509Chain;

// Checks one RFC 3161 token against the data it claims to stamp: the verify time, the
// message imprint, a single TSA signer with a time-stamping certificate and no time
// stamps of its own, then the TSA's signature and path as a CAdES signature. The first
// failure is thrown after the later checks ran, so the TSA path is still handed out.
// The token is borrowed. Pass tokenTime or store typed: both are pointers.
class VerifierTimeStamp {
 public:
  // How deeply tokens may be verified inside tokens (archive time stamps carry tokens
  // whose signers carry archive time stamps); deeper gives 114.
  static constexpr int kMaxNesting = 8;

  explicit VerifierTimeStamp(const QORTsp2Lib::TspTimeStamp* token);
  VerifierTimeStamp(const VerifierTimeStamp&) = delete;
  VerifierTimeStamp& operator=(const VerifierTimeStamp&) = delete;
  virtual ~VerifierTimeStamp();

  // Forgets the token; every check then fails with 101.
  virtual void Reset();
  // With proofs of existence: at the verifier's verify time as it stands (0 is 1970),
  // the token verified as a SignedCades2 with the store.
  virtual void Verify(const std::vector<unsigned char>& data, const VerifierCades& verifier,
                      ValidationDataStore* store, std::unique_ptr<X509Chain>* chain);
  // At the verifier's verify time (0: now). tokenTime receives the token's time; chain
  // (both optional) the TSA path built, owned by the caller.
  virtual void Verify(const std::vector<unsigned char>& data, const VerifierCades& verifier,
                      std::int64_t* tokenTime, std::unique_ptr<X509Chain>* chain);
  virtual void VerifyDigest(const std::vector<unsigned char>& hash, const VerifierCades& verifier,
                            ValidationDataStore* store, std::unique_ptr<X509Chain>* chain);
  virtual void VerifyDigest(const std::vector<unsigned char>& hash, const VerifierCades& verifier,
                            std::int64_t* tokenTime, std::unique_ptr<X509Chain>* chain);

 private:
  // The hash of data with the token's imprint algorithm (held failure on empty data).
  std::vector<unsigned char> HashData(const std::vector<unsigned char>& data,
                                      class ExceptionHolder& held) const;
  // The checks before the TSA signature: hash, verify time, imprint.
  void CheckImprint(const std::vector<unsigned char>& hash, std::int64_t verifyTime, bool checkTime,
                    std::int64_t* tokenTime, std::unique_ptr<X509Chain>* chain) const;
  void RequireToken(const wchar_t* record) const;

  const QORTsp2Lib::TspTimeStamp* _timestamp;
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCrypt2Lib
