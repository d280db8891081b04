/*
 * Carries the outcome of a signing operation from a signer back to the caller, with each value
 * independently present or absent. Signers fill in only what they know, so readers must test a
 * value before using it: a PAdES-BES signature sets no digest, and without a time stamp it leaves
 * the token null.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "QORTsp2/src/TspTimeStamp.h"

namespace QORPades2Lib {

// What the last signing operation produced: each value absent until a signer sets it;
// every setter stores a copy.
class SigningResult {
 public:
  SigningResult() = default;
  SigningResult(const SigningResult&) = delete;
  SigningResult& operator=(const SigningResult&) = delete;

  void Reset();

  // Seconds since 1970, UTC.
  const std::optional<std::int64_t>& GetSigningTime() const { return signingTime_; }
  void SetSigningTime(std::int64_t time) { signingTime_ = time; }
  const QORTsp2Lib::TspTimeStamp* GetTimeStamp() const { return timeStamp_.get(); }
  void SetTimeStamp(const QORTsp2Lib::TspTimeStamp& token) {
    timeStamp_ = std::make_unique<QORTsp2Lib::TspTimeStamp>(token);
  }
  // A CryptHash::HashAlgorithm.
  const std::optional<std::int32_t>& GetDigestAlgorithm() const { return digestAlgorithm_; }
  void SetDigestAlgorithm(std::int32_t algorithm) { digestAlgorithm_ = algorithm; }
  const std::optional<std::vector<unsigned char>>& GetDigest() const { return digest_; }
  void SetDigest(const std::vector<unsigned char>& digest) { digest_ = digest; }

 private:
  std::optional<std::int64_t> signingTime_;
  std::unique_ptr<QORTsp2Lib::TspTimeStamp> timeStamp_;
  std::optional<std::int32_t> digestAlgorithm_;
  std::optional<std::vector<unsigned char>> digest_;
};

// Makes every value absent again. Setters overwrite only their own field, so without this a reused
// record could mix values from two signings.
inline void SigningResult::Reset() {
  signingTime_.reset();
  timeStamp_.reset();
  digestAlgorithm_.reset();
  digest_.reset();
}

}  // namespace QORPades2Lib
