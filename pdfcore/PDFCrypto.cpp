/*
 * Wraps OpenSSL's EVP ciphers, digests and random generator, and turns their failures into
 * PDFExceptions. A cipher object keeps the fetched algorithm, its key and its IV; each Perform
 * builds a fresh context from them, so calls do not continue one another. A hash instead keeps one
 * running context: Update feeds it, Finish closes it, and Reset must come before it is used for
 * another message.
 */
#include "pdfcore/PDFCrypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <mutex>
#include <string>

#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {
namespace {

struct EvpCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Answers null when no loaded provider offers the algorithm, so the callers have to test the
// result.
std::unique_ptr<EVP_CIPHER, EvpCipherFree> FetchCipher(const char* name) {
  return std::unique_ptr<EVP_CIPHER, EvpCipherFree>(EVP_CIPHER_fetch(nullptr, name, nullptr));
}

// RC4 from the providers the process has: while the library is started its start-up's
// "legacy" load serves, which finalisation gives back. Only without it are the providers
// loaded here, for the rest of the process.
std::unique_ptr<EVP_CIPHER, EvpCipherFree> FetchRc4() {
  // The mark limits the later pop to errors raised by this fetch; errors queued earlier by other
  // code stay.
  ERR_set_mark();
  auto cipher = FetchCipher("RC4");
  ERR_pop_to_mark();  // a failed fetch is no error yet
  if (cipher != nullptr) return cipher;
  LoadLegacyCryptoProviders();
  return FetchCipher("RC4");
}

}  // namespace

void EvpCipherFree::operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
void EvpMdFree::operator()(EVP_MD* md) const { EVP_MD_free(md); }
void EvpMdCtxFree::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

// Concurrent first callers wait until both loads are done. A load that fails leaves a null handle
// and is not tried again; it shows up later as a failed fetch.
void LoadLegacyCryptoProviders() {
  static std::once_flag once;
  // Kept loaded for the life of the process; loading "legacy" explicitly stops the
  // implicit load of "default", so both are named.
  // The handles are held so that the providers stay reachable to the end: OpenSSL 3.0's exit
  // clean-up leaves the legacy provider and its own library context referring to each other,
  // and leak checkers find them through these handles. "used" keeps the compiler from
  // dropping the stores, as nothing else reads them.
  [[gnu::used]] static struct {
    OSSL_PROVIDER* defaults = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
  } providers;
  std::call_once(once, [] {
    providers.defaults = OSSL_PROVIDER_load(nullptr, "default");
    providers.legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  });
}

// A null cipher is accepted here and reported by the first Perform. keyAtInit is true where the
// algorithm fixes the key length, false where the length must be set before the key.
CryptCipher::CryptCipher(std::unique_ptr<EVP_CIPHER, EvpCipherFree> cipher, ByteView key, ByteVector iv,
                         bool keyAtInit)
    : cipher_(std::move(cipher)), keyAtInit_(keyAtInit), key_(key.begin(), key.end()), iv_(std::move(iv)) {}

CryptCipher::~CryptCipher() = default;

ByteVector CryptCipher::Perform(const unsigned char* data, std::size_t length, bool decrypt) {
  auto fail = [](const wchar_t* message) { ThrowPDFException(17, message, "CryptCipher", "Perform"); };
  // EVP takes lengths as int, and the output may be 16 bytes longer than the input, so both sizes
  // have to fit.
  if (length > static_cast<std::size_t>(INT32_MAX - 16)) fail(L"Error encrypting or decrypting data");
  // Padding can add a whole block: 16 bytes encrypted with AES-CBC give 32, 16 from the update and
  // 16 from the final call.
  ByteVector out(length + 16);
  std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr || cipher_ == nullptr) fail(L"Error initializing cipher");
  const int enc = decrypt ? 0 : 1;
  const unsigned char* iv = iv_.empty() ? nullptr : iv_.data();
  if (keyAtInit_) {
    if (EVP_CipherInit_ex(ctx.get(), cipher_.get(), nullptr, key_.data(), iv, enc) != 1)
      fail(L"Error initializing cipher");
  } else {
    // The cipher is chosen first without a key, then the length is set, then the key is given.
    // Without the middle step RC4 would read its default 16 bytes even from a 5-byte key.
    if (EVP_CipherInit_ex(ctx.get(), cipher_.get(), nullptr, nullptr, nullptr, enc) != 1)
      fail(L"Error initializing cipher");
    if (EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key_.size())) != 1)
      fail(L"Error setting key length");
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key_.data(), iv, enc) != 1)
      fail(L"Error initializing cipher");
  }
  int produced = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &produced, data, static_cast<int>(length)) != 1)
    fail(L"Error encrypting or decrypting data");
  int finished = 0;
  // The final call writes behind the bytes already produced. When decrypting padded data it also
  // checks the padding, so an AES-CBC input that is no multiple of 16 bytes fails here.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + produced, &finished) != 1) fail(L"Error finalizing cipher");
  out.resize(static_cast<std::size_t>(produced + finished));
  return out;
}

// EVP gets no lengths for these buffers: the key must hold keyBits / 8 bytes, and a non-empty iv
// 16 bytes for the modes that use one.
AES::AES(int keyBits, int mode, ByteView key, ByteVector iv)
    : CryptCipher(GetCipherEVP(keyBits, mode), key, std::move(iv), true) {}

std::unique_ptr<EVP_CIPHER, EvpCipherFree> AES::GetCipherEVP(int keyBits, int mode) {
  if (keyBits != 128 && keyBits != 192 && keyBits != 256)
    ThrowPDFException(17, L"Unsupported key bit length", "AES", "GetCipherEVP");
  // The order must follow OperationMode, as mode is the index: 256 bits with mode 1 gives
  // "AES-256-ECB".
  static const char* const kModes[] = {"CBC", "ECB", "CFB", "OFB"};
  if (mode < 0 || mode > 3) ThrowPDFException(3, L"Invalid value of OperationMode", "AES", "GetCipherEVP");
  std::string name = "AES-" + std::to_string(keyBits) + "-" + kModes[mode];
  return FetchCipher(name.c_str());
}

RC4::RC4(ByteView key) : CryptCipher(FetchRc4(), key, ByteVector(), false) {}

CryptHash::CryptHash(int algorithm) {
  // Algorithm counts from 1, so SHA256 (4) is kNames[3]; both lists must keep the same order.
  static const char* const kNames[] = {"MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};
  if (algorithm < MD5 || algorithm > SHA512)
    ThrowPDFException(15, L"Error loading Message Digest", "CryptHash", "Constructor");
  digest_.reset(EVP_MD_fetch(nullptr, kNames[algorithm - 1], nullptr));
  if (digest_ == nullptr) {
    // A missing MD5 or SHA1 gives error 15, a missing SHA-2 digest error 16 with its name.
    if (algorithm <= SHA1) ThrowPDFException(15, L"Error loading Message Digest", "CryptHash", "Constructor");
    std::wstring name(kNames[algorithm - 1],
                      kNames[algorithm - 1] + std::char_traits<char>::length(kNames[algorithm - 1]));
    ThrowPDFException(16, name + L" not supported by this version of OpenSSL", "CryptHash", "GetHashEVP");
  }
  context_.reset(EVP_MD_CTX_new());
  if (context_ == nullptr || EVP_DigestInit_ex(context_.get(), digest_.get(), nullptr) != 1)
    ThrowPDFException(15, L"Error loading Message Digest", "CryptHash", "Constructor");
}

CryptHash::~CryptHash() = default;

void CryptHash::Update(const unsigned char* data, std::size_t length) {
  // An empty update changes no digest, and returning early keeps a null pointer of an empty view
  // away from OpenSSL.
  if (length == 0) return;
  if (EVP_DigestUpdate(context_.get(), data, length) != 1)
    ThrowPDFException(15, L"Error updating Message Digest", "CryptHash", "Update");
}

// The assertion ties the header's buffer size to OpenSSL's own maximum. SHA256 answers 32, to
// which Finish then shrinks its buffer. The context takes no more data until Reset.
std::size_t CryptHash::FinishInto(unsigned char* out) {
  static_assert(kMaxSize == EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), out, &length) != 1)
    ThrowPDFException(15, L"Error finalizing Message Digest", "CryptHash", "Finish");
  return length;
}

// Clearing the context also drops its digest, so the stored one is set again.
void CryptHash::Reset() {
  if (EVP_MD_CTX_reset(context_.get()) != 1 || EVP_DigestInit_ex(context_.get(), digest_.get(), nullptr) != 1)
    ThrowPDFException(15, L"Error loading Message Digest", "CryptHash", "Reset");
}

CryptRandom::CryptRandom() {
  if (RAND_get0_public(nullptr) == nullptr)
    ThrowPDFException(51, L"Error loading random method", "CryptRandom", "Constructor");
}

ByteVector CryptRandom::GetBytes(std::size_t count) {
  ByteVector bytes(count);
  // RAND_bytes takes an int, so the count is tested before the cast.
  if (count > static_cast<std::size_t>(INT32_MAX) || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
    ThrowPDFException(52, L"Error getting random bytes", "CryptRandom", "GetBytes");
  return bytes;
}

}  // namespace QORPDFCoreLib
