#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "foundation/qorstd/Wiped.h"
#include "pdfcore/PDFObj.h"

typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace QORPDFCoreLib {

struct EvpCipherFree {
  void operator()(EVP_CIPHER* cipher) const;
};
struct EvpMdFree {
  void operator()(EVP_MD* md) const;
};
struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const;
};

// Bytes a cipher or a hash reads: a ByteVector, or key bytes in qorstd::WipedBytes.
using ByteView = std::span<const unsigned char>;

// A symmetric cipher of the security handler over OpenSSL's EVP layer. It keeps its copy of
// the key in wiped storage.
class CryptCipher {
 public:
  virtual ~CryptCipher();
  ByteVector Perform(const unsigned char* data, std::size_t length, bool decrypt);
  ByteVector Encrypt(const unsigned char* data, std::size_t length) { return Perform(data, length, false); }
  ByteVector Decrypt(const unsigned char* data, std::size_t length) { return Perform(data, length, true); }

 protected:
  CryptCipher(std::unique_ptr<EVP_CIPHER, EvpCipherFree> cipher, ByteView key, ByteVector iv, bool keyAtInit);

 private:
  std::unique_ptr<EVP_CIPHER, EvpCipherFree> cipher_;
  bool keyAtInit_;
  qorstd::WipedBytes key_;
  ByteVector iv_;
};

class AES : public CryptCipher {
 public:
  enum OperationMode { CBC = 0, ECB = 1, CFB = 2, OFB = 3 };
  AES(int keyBits, int mode, ByteView key, ByteVector iv);
  static std::unique_ptr<EVP_CIPHER, EvpCipherFree> GetCipherEVP(int keyBits, int mode);
};

// RC4 comes from OpenSSL's "legacy" provider: the one the process has loaded (the
// library's start-up loads it), else it is loaded at first use for the rest of the process.
class RC4 : public CryptCipher {
 public:
  explicit RC4(ByteView key);
  using CryptCipher::Perform;
  ByteVector Perform(ByteView data, bool decrypt) {
    return Perform(data.data(), data.size(), decrypt);
  }
};

class CryptHash {
 public:
  enum Algorithm { MD5 = 1, SHA1 = 2, SHA224 = 3, SHA256 = 4, SHA384 = 5, SHA512 = 6 };
  explicit CryptHash(int algorithm);
  virtual ~CryptHash();
  CryptHash(const CryptHash&) = delete;
  CryptHash& operator=(const CryptHash&) = delete;

  void Update(const unsigned char* data, std::size_t length);
  void Update(ByteView data) { Update(data.data(), data.size()); }
  // Writes the digest into out (a ByteVector, or qorstd::WipedBytes for key bytes); answers
  // its length.
  template <typename Bytes>
  std::size_t Finish(Bytes& out) {
    out.resize(kMaxSize);
    const std::size_t length = FinishInto(out.data());
    out.resize(length);
    return length;
  }
  void Reset();

 private:
  static constexpr std::size_t kMaxSize = 64;
  // Writes the digest into kMaxSize bytes at out; answers its length.
  std::size_t FinishInto(unsigned char* out);

  std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> context_;
  std::unique_ptr<EVP_MD, EvpMdFree> digest_;
};

class CryptRandom {
 public:
  CryptRandom();
  ByteVector GetBytes(std::size_t count);
};

// Loads OpenSSL's "default" and "legacy" providers once (RC4 of older encrypted files).
void LoadLegacyCryptoProviders();

}  // namespace QORPDFCoreLib
