/*
 * Runs one cipher whose key, IV and data arrive as Base64 text and whose output leaves the same
 * way. Init decodes the key material and starts an operation, each Update pushes decoded data
 * through it, and Final fetches what remains. The operation set by the last Init also decides
 * whether output buffers are marked secret. The methods take no lock themselves and count on the
 * caller holding the record's mutex, because Update works in shared member buffers.
 */
#include "api/CipherHandle.h"

#include "api/Base64Data.h"
#include "platform/common/SecretBytes.h"

namespace MrvApi {
namespace {

using QORCrypt2Lib::CryptCipher;

// Wipes the bytes when the scope ends, also when it ends by an exception.
template <typename Bytes>
class WipedOnExit {
 public:
  explicit WipedOnExit(Bytes& bytes) : bytes_(bytes) {}
  // Address and size are read at this moment, so a guard set up on an empty buffer still covers
  // what was put in later. The buffer must be declared before its guard to outlive it.
  ~WipedOnExit() { platform::WipeBytes(bytes_.data(), bytes_.size()); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  Bytes& bytes_;
};

}  // namespace

CipherRecord::CipherRecord(std::int32_t algorithm, std::int32_t mode)
    : HandleRecord(kKind),
      cipher_(static_cast<CryptCipher::CipherAlgorithm>(algorithm),
              static_cast<CryptCipher::CipherMode>(mode)) {}

void CipherRecord::Init(int operation, const char* key, const char* iv, bool noPadding) {
  const platform::SecretBytes keyBytes = DecodeBase64Secret(key);
  const platform::SecretBytes ivBytes = iv != nullptr ? DecodeBase64Secret(iv) : platform::SecretBytes();
  // A null iv and one that decodes to nothing look alike to the cipher: a null pointer with size
  // 0.
  const QORCrypt2Lib::ParametersWithIV parameters(
      iv != nullptr && !ivBytes.empty() ? ivBytes.data() : nullptr, ivBytes.size());
  cipher_.InitWithParameters(operation, keyBytes.data(), keyBytes.size(), &parameters, noPadding);
}

std::int32_t CipherRecord::Update(const char* data, char** out, bool secret) {
  // Both guards stand before the decoding, so a throw halfway through the input or in the cipher
  // still wipes the buffers.
  const WipedOnExit<platform::SecretBytes> wipeInput(input_);
  const WipedOnExit<qorstd::QORByteArray> wipeOutput(output_);
  DecodeBase64SecretInto(data, input_);
  cipher_.UpdateData(input_.data(), static_cast<int>(input_.size()), output_);
  return ReturnBase64(output_.data(), output_.size(), out, secret || Decrypting());
}

std::int32_t CipherRecord::Final(char** out, bool secret) {
  qorstd::QORByteArray output;
  cipher_.Final(output);
  return ReturnOutput(output, out, secret);
}

std::int32_t CipherRecord::ReturnOutput(qorstd::QORByteArray& output, char** out, bool secret) const {
  // The return value is computed before the guard runs, so the text is made from the bytes before
  // they are wiped.
  const WipedOnExit<qorstd::QORByteArray> wipeOutput(output);
  return ReturnBase64(output.data(), output.size(), out, secret || Decrypting());
}

std::int32_t CipherRecord::GenerateKey(char** out) const {
  // Not const, because the guard overwrites it.
  qorstd::QORByteArray key = cipher_.GenerateKey();
  const WipedOnExit<qorstd::QORByteArray> wipeKey(key);
  return ReturnBase64(key.data(), key.size(), out, true);
}

}  // namespace MrvApi
