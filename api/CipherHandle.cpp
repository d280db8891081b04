#include "api/CipherHandle.h"

#include <openssl/crypto.h>

#include "api/Base64Data.h"
#include "platform/common/SecretBytes.h"

namespace MrvApi {
namespace {

using QORCrypt2Lib::CryptCipher;

// Base64 text of bytes that may be secret; the bytes are wiped.
std::string EncodeAndWipe(qorstd::QORByteArray& bytes) {
  std::string text = EncodeBase64(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return text;
}

}  // namespace

CipherRecord::CipherRecord(std::int32_t algorithm, std::int32_t mode)
    : HandleRecord(kKind),
      cipher_(static_cast<CryptCipher::CipherAlgorithm>(algorithm),
              static_cast<CryptCipher::CipherMode>(mode)) {}

void CipherRecord::Init(int operation, const char* key, const char* iv, bool noPadding) {
  const platform::SecretBytes keyBytes = DecodeBase64Secret(key);
  const platform::SecretBytes ivBytes = iv != nullptr ? DecodeBase64Secret(iv) : platform::SecretBytes();
  const QORCrypt2Lib::ParametersWithIV parameters(
      iv != nullptr && !ivBytes.empty() ? ivBytes.data() : nullptr, ivBytes.size());
  cipher_.InitWithParameters(operation, keyBytes.data(), keyBytes.size(), &parameters, noPadding);
}

std::string CipherRecord::Update(const char* data) {
  const platform::SecretBytes input = DecodeBase64Secret(data);
  qorstd::QORByteArray output;
  cipher_.UpdateData(input.data(), static_cast<int>(input.size()), output);
  return EncodeAndWipe(output);
}

std::string CipherRecord::Final() {
  qorstd::QORByteArray output;
  cipher_.Final(output);
  return EncodeAndWipe(output);
}

std::string CipherRecord::GenerateKey() const {
  qorstd::QORByteArray key = cipher_.GenerateKey();
  return EncodeAndWipe(key);
}

}  // namespace MrvApi
