#pragma once

#include <cstdint>
#include <string>

#include "QORCrypt2/src/x509/CryptCipher.h"
#include "api/HandleRegistry.h"
#include "platform/common/SecretBytes.h"

namespace MrvApi {

// A cipher handle: one cipher of a fixed algorithm and mode, driven Init, Update..., Final.
// Keys, IVs and data cross as Base64 text; decoded bytes are wiped after use.
class CipherRecord : public HandleRecord {
 public:
  static constexpr HandleKind kKind = HandleKind::kCipher;

  CipherRecord(std::int32_t algorithm, std::int32_t mode);

  void Init(int operation, const char* key, const char* iv, bool noPadding);
  // The output so far as Base64 text in a new result buffer (null for none); a decryption's
  // output, or secret, makes the buffer one that is wiped when freed.
  std::int32_t Update(const char* data, char** out, bool secret);
  std::int32_t Final(char** out, bool secret);
  // A new random key as secret Base64 text in *out.
  std::int32_t GenerateKey(char** out) const;
  bool Decrypting() const { return cipher_.GetOperation() == QORCrypt2Lib::CryptCipher::cptCipherDecrypt; }

 private:
  // The cipher's output handed over as Base64 text; the bytes are wiped.
  std::int32_t ReturnOutput(qorstd::QORByteArray& output, char** out, bool secret) const;

  QORCrypt2Lib::CryptCipher cipher_;
  // Decoded input, kept between calls so that its memory is reused; wiped after each call.
  platform::SecretBytes input_;
  // The cipher's output, kept the same way; wiped after each call.
  qorstd::QORByteArray output_;
};

}  // namespace MrvApi
