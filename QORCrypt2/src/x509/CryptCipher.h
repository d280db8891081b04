#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {

// Parameters of CryptCipher::InitWithParameters.
class CipherParameters {
 public:
  virtual ~CipherParameters() = 0;
};

// A length the caller did not state; such inputs are taken as the cipher's own length.
inline constexpr std::size_t kUnknownLength = std::numeric_limits<std::size_t>::max();

class ParametersWithIV : public CipherParameters {
 public:
  explicit ParametersWithIV(const unsigned char* iv, std::size_t ivLength = kUnknownLength)
      : iv(iv), ivLength(iv == nullptr ? 0 : ivLength) {}
  const unsigned char* iv;
  std::size_t ivLength;
};

class CCMParameters : public CipherParameters {
 public:
  CCMParameters(const unsigned char* nonce, int nonceLength, const unsigned char* tag, int tagLength,
                int messageLength)
      : nonce(nonce),
        nonceLength(nonceLength),
        tag(tag),
        tagLength(tagLength),
        messageLength(messageLength) {}
  const unsigned char* nonce;
  int nonceLength;
  const unsigned char* tag;  // null when encrypting; the expected tag when decrypting
  int tagLength;
  int messageLength;
};

// Triple DES or AES in ECB, CBC or CCM mode, fed in pieces: Init, Update..., Final.
class CryptCipher {
 public:
  enum CipherAlgorithm : std::int32_t {
    cptCipherTripleDes = 1,
    cptCipherAes128 = 2,
    cptCipherAes192 = 3,
    cptCipherAes256 = 4,
  };
  enum CipherMode : std::int32_t {
    cptCipherModeEcb = 1,
    cptCipherModeCbc = 2,
    cptCipherModeCcm = 3,
  };
  enum CipherOperation : std::int32_t {
    cptCipherNone = 0,
    cptCipherEncrypt = 1,
    cptCipherDecrypt = 2,
  };

  CryptCipher(CipherAlgorithm algorithm, CipherMode mode);
  virtual ~CryptCipher();
  CryptCipher(const CryptCipher&) = delete;
  CryptCipher& operator=(const CryptCipher&) = delete;

  // The key must be as long as the cipher's key; a CBC IV as long as its IV.
  void Init(int operation, const qorstd::QORByteArray& key, const unsigned char* iv, bool noPadding);
  // The same with a checked IV length; an empty iv means no IV.
  void Init(int operation, const qorstd::QORByteArray& key, const qorstd::QORByteArray& iv, bool noPadding);
  void InitWithParameters(int operation, const unsigned char* key, const CipherParameters* parameters,
                          bool noPadding);
  void InitWithParameters(int operation, const unsigned char* key, std::size_t keyLength,
                          const CipherParameters* parameters, bool noPadding);

  void Update(const qorstd::QORByteArray& input, qorstd::QORByteArray& output);
  // Writes into output's own storage when it does not hold the input, so that a caller that
  // passes the same output again and again touches no fresh memory.
  void UpdateData(const unsigned char* data, int length, qorstd::QORByteArray& output);
  void Final(qorstd::QORByteArray& output);
  qorstd::QORByteArray GenerateKey() const;

  CipherAlgorithm GetAlgorithm() const { return algorithm_; }
  CipherMode GetMode() const { return mode_; }
  int GetOperation() const { return operation_; }

  static const EVP_CIPHER* GetEvpCipher(CipherAlgorithm algorithm, CipherMode mode);

 private:
  struct ContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
  };

  const EVP_CIPHER* RequireCipher() const;
  void InitBlockMode(const unsigned char* key, std::size_t keyLength, const ParametersWithIV& parameters);
  void InitCcm(const unsigned char* key, std::size_t keyLength, const CCMParameters& parameters);
  void InitContext(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv);

  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context_;
  CipherAlgorithm algorithm_;
  CipherMode mode_;
  int operation_ = cptCipherNone;
  int tagLength_ = 0;
};

}  // namespace QORCrypt2Lib
