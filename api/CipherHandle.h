#pragma once

#include <string>

#include "QORCrypt2/src/x509/CryptCipher.h"
#include "api/HandleRegistry.h"

namespace MrvApi {

// A cipher handle: one cipher of a fixed algorithm and mode, driven Init, Update..., Final.
// Keys, IVs and data cross as Base64 text; decoded bytes are wiped after use.
class CipherRecord : public HandleRecord {
 public:
  static constexpr HandleKind kKind = HandleKind::kCipher;

  CipherRecord(std::int32_t algorithm, std::int32_t mode);

  void Init(int operation, const char* key, const char* iv, bool noPadding);
  // The output so far as Base64 text ("" for none).
  std::string Update(const char* data);
  std::string Final();
  std::string GenerateKey() const;
  bool Decrypting() const { return cipher_.GetOperation() == QORCrypt2Lib::CryptCipher::cptCipherDecrypt; }

 private:
  QORCrypt2Lib::CryptCipher cipher_;
};

}  // namespace MrvApi
