// Cipher handle, hash, RSA key-transport and Base64 exports.

#include <memory>
#include <string>

#include "MorvaneExt.h"
#include "QORCrypt2/src/internal/Base64.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/ScopeGuard.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/CryptKeyRSA.h"
#include "api/Base64Data.h"
#include "api/CertificateLoad.h"
#include "api/CipherHandle.h"
#include "api/ExceptionMapper.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "api/StoreHandle.h"
#include "platform/common/SecretBytes.h"

using namespace MrvApi;
using QORCrypt2Lib::CryptCipher;
using QORCrypt2Lib::CryptKey;
using QORCrypt2Lib::ThrowCryptException;

namespace {

// For cipher creation a failure outside the crypto family becomes kNoMemory, apart from the base
// library's out-of-bounds exception, which the mapper turns into kInvalidParameter whatever the
// map says.
constexpr ExceptionMap kCipherCreate{ExceptionMap::kCrypt, kNoMemory};
// This and kNotRsaKey are bare component numbers that still need their family added, by FamilyCode
// or by the mapper after a throw. The two Base64 codes below already carry it and are returned as
// they stand.
constexpr std::int32_t kEmptyDigest = 116;
constexpr std::int32_t kNotRsaKey = 113;
constexpr std::int32_t kBase64Undecodable = FamilyCode(Family::kCrypt, 111);
constexpr std::int32_t kBase64Length = FamilyCode(Family::kCrypt, 102);
// Every failure of an RSA decryption gives this one code and text, so that a caller
// cannot tell a padding error from any other (no padding oracle).
constexpr std::int32_t kRsaDecryptFailed = 190;
constexpr const wchar_t* kRsaDecryptFailedText = L"CryptKeyRSA - RSA_private_decrypt error";

// Checks the handle before the arguments, so a closed handle passed with a null argument gives
// kInvalidHandle. The record stays locked until this function returns, which means that body runs
// as the only user of the cipher and must not lock the same handle again.
template <typename Body>
std::int32_t WithCipher(MrvCipherHandle* handle, bool argumentsGiven, const ExceptionMap& map, Body&& body) {
  LockedHandle<CipherRecord> record = LockHandle<CipherRecord>(handle);
  if (!record) return kInvalidHandle;
  if (!argumentsGiven) return kInvalidParameter;
  return Guarded(map, [&] { return body(*record); });
}

std::int32_t CipherInit(MrvCipherHandle* cipher, int operation, const char* key, const char* iv,
                        int32_t noPadding) {
  // A null key is refused here, while a null iv is allowed and handled in CipherRecord::Init.
  return WithCipher(cipher, key != nullptr, kCryptOnly, [&](CipherRecord& record) {
    // Only the value 1 asks for no padding; 0, 2 and -1 all pass false.
    record.Init(operation, key, iv, noPadding == 1);
    return kOk;
  });
}

// Update and Final run the operation the last Init started, whichever export is called;
// output of a decryption (or of a decryption export) is marked secret.
std::int32_t CipherUpdate(MrvCipherHandle* cipher, const char* data, char** out, bool decryptExport) {
  return WithCipher(cipher, data != nullptr && out != nullptr, kCryptOnly,
                    [&](CipherRecord& record) { return record.Update(data, out, decryptExport); });
}

std::int32_t CipherFinal(MrvCipherHandle* cipher, char** out, bool decryptExport) {
  return WithCipher(cipher, out != nullptr, kCryptOnly,
                    [&](CipherRecord& record) { return record.Final(out, decryptExport); });
}

// Feeds each decoded piece to the hash as it arrives, so the decoded data is not gathered in one
// buffer here. The algorithm number is cast without a range check, which leaves its meaning to
// CryptHash.
qorstd::QORByteArray ComputeDigest(const char* data, std::int32_t hashAlgorithm) {
  QORCrypt2Lib::CryptHash hash(static_cast<QORCrypt2Lib::CryptHash::HashAlgorithm>(hashAlgorithm));
  DecodeBase64InPieces(data, [&hash](const unsigned char* bytes, std::size_t size) {
    hash.Update(bytes, static_cast<int>(size));
  });
  qorstd::QORByteArray digest;
  hash.Final(digest);
  return digest;
}

// Needs only the certificate, since its public key is enough to encrypt. The decoded input is held
// in SecretBytes because it is the plain text; the returned bytes are cipher text and are handed
// over without the secret mark.
qorstd::QORByteArray PublicEncryptToCertificate(const char* certificatePem, const char* data) {
  const QORCrypt2Lib::X509Certificate certificate = LoadCertificatePem(certificatePem);
  QORCrypt2Lib::CryptKeyRSA key;
  key.ImportFromCertificate(certificate, CryptKey::cptKeyRsaPublic);
  const platform::SecretBytes plain = DecodeBase64Secret(data);
  return key.PublicEncrypt(plain.data(), static_cast<int>(plain.size()), CryptKey::cptPaddingPkcs1);
}

// The plain bytes, handed over as secret Base64 text in *out and wiped.
std::int32_t PrivateDecryptWithStore(const StoreRecord& store, const char* certificatePem, const char* data,
                                     char** out) {
  // Cards log out when the call ends, whatever the outcome.
  const QORCrypt2Lib::ScopeGuard logout([&store] {
    // The guard's action runs when the scope ends, possibly while another exception is on its way
    // out. A second exception escaping then would end the process, so a failed logout is dropped
    // and the call keeps its own result.
    try {
      store.LogoutCards();
    } catch (...) {
    }
  });
  // The guard has to exist before this point: if attaching the key, decoding or decrypting throws,
  // the cards are still logged out.
  QORCrypt2Lib::X509Certificate certificate = LoadCertificatePem(certificatePem);
  store.AttachSignerKey(certificate);
  // The cast gives null both for a certificate left without a private key and for a key of another
  // type, so both cases end in kNotRsaKey.
  auto* key = dynamic_cast<QORCrypt2Lib::CryptKeyRSA*>(certificate.GetPrivateKey());
  if (key == nullptr)
    ThrowCryptException(kNotRsaKey, L"CryptKeyRSA - the certificate's key is not an RSA key");
  // Decoding stays outside the try block below, so malformed Base64 keeps its own code. It depends
  // on the caller's text alone and tells nothing about the key or the padding.
  const std::vector<unsigned char> cipherText = DecodeBase64(data);
  qorstd::QORByteArray plain;
  try {
    plain = key->PrivateDecrypt(cipherText.data(), static_cast<int>(cipherText.size()),
                                CryptKey::cptPaddingPkcs1);
  } catch (...) {
    // Catching everything matters here: a card error or a lack of memory raised by the decryption
    // also comes out as 190, and letting one type through would make failures distinguishable
    // again.
    ThrowCryptException(kRsaDecryptFailed, kRsaDecryptFailedText);
  }
  const std::int32_t result = ReturnBase64(plain.data(), plain.size(), out, true);
  platform::WipeBytes(plain.data(), plain.size());
  return result;
}

}  // namespace

// The range check relies on the algorithm constants having no gaps between MRV_CIPHER_TRIPLE_DES
// and MRV_CIPHER_AES256, so a new algorithm must fall inside these bounds or move them. The
// caller's handle is written only after registration succeeded and is untouched on failure.
MRV_API int32_t MrvCreateCipher(int32_t algorithm, int32_t mode, MrvCipherHandle** cipher) {
  if (cipher == nullptr || algorithm < MRV_CIPHER_TRIPLE_DES || algorithm > MRV_CIPHER_AES256)
    return kInvalidParameter;
  return Guarded(kCipherCreate, [&] {
    *cipher = RegisterHandle<MrvCipherHandle>(std::make_shared<CipherRecord>(algorithm, mode));
    return kOk;
  });
}

// Remove gives back the record or null, which decides the code. A call still running on another
// thread holds its own reference, so the cipher is destroyed only after that call; a second free
// of the same value gives kInvalidHandle.
MRV_API int32_t MrvFreeCipher(MrvCipherHandle* cipher) {
  return HandleRegistry::Instance().Remove(cipher, HandleKind::kCipher) ? kOk : kInvalidHandle;
}

// Hands the key out without starting an operation; the caller passes the text to an Init to use
// it.
MRV_API int32_t MrvGenerateSecretKey(MrvCipherHandle* cipher, char** key) {
  return WithCipher(cipher, key != nullptr, kCryptOnly,
                    [&](CipherRecord& record) { return record.GenerateKey(key); });
}

MRV_API int32_t MrvEncryptInit(MrvCipherHandle* cipher, const char* key, const char* iv, int32_t noPadding) {
  return CipherInit(cipher, CryptCipher::cptCipherEncrypt, key, iv, noPadding);
}

MRV_API int32_t MrvDecryptInit(MrvCipherHandle* cipher, const char* key, const char* iv, int32_t noPadding) {
  return CipherInit(cipher, CryptCipher::cptCipherDecrypt, key, iv, noPadding);
}

MRV_API int32_t MrvEncryptUpdate(MrvCipherHandle* cipher, const char* data, char** out) {
  return CipherUpdate(cipher, data, out, false);
}

MRV_API int32_t MrvDecryptUpdate(MrvCipherHandle* cipher, const char* data, char** out) {
  return CipherUpdate(cipher, data, out, true);
}

MRV_API int32_t MrvEncryptFinal(MrvCipherHandle* cipher, char** out) {
  return CipherFinal(cipher, out, false);
}

MRV_API int32_t MrvDecryptFinal(MrvCipherHandle* cipher, char** out) {
  return CipherFinal(cipher, out, true);
}

MRV_API int32_t MrvComputeHash(const char* data, int32_t hashAlgorithm, char** digest) {
  if (data == nullptr || digest == nullptr) return kInvalidParameter;
  *digest = nullptr;
  return Guarded(kCryptOnly, [&] {
    const qorstd::QORByteArray bytes = ComputeDigest(data, hashAlgorithm);
    // An empty digest is turned into an error, so that kOk is not returned without a digest.
    if (bytes.empty()) return FamilyCode(Family::kCrypt, kEmptyDigest);
    return ReturnBase64(bytes, digest);
  });
}

MRV_API int32_t MrvCertificatePublicEncrypt(const char* certificate, const char* data, char** out) {
  if (certificate == nullptr || data == nullptr || out == nullptr) return kInvalidParameter;
  return Guarded(kCryptOnly,
                 [&] { return ReturnBase64(PublicEncryptToCertificate(certificate, data), out); });
}

MRV_API int32_t MrvCertificatePrivateDecrypt(MrvStoreHandle* store, const char* certificate, const char* data,
                                             char** out) {
  // The lock outlives the guarded body, and the logout guard lives inside that body. The cards are
  // therefore logged out before another call can lock the same store.
  LockedHandle<StoreRecord> handle = LockHandle<StoreRecord>(store);
  if (!handle) return kInvalidHandle;
  if (certificate == nullptr || data == nullptr || out == nullptr) return kInvalidParameter;
  return Guarded(kCryptOnly, [&] { return PrivateDecryptWithStore(*handle, certificate, data, out); });
}

MRV_API int32_t MrvBase64Encode(const unsigned char* data, int32_t length, char** text) {
  if (data == nullptr || text == nullptr) return kInvalidParameter;
  // A negative length is refused as an empty one.
  if (length <= 0) return kBase64Length;
  // The length test above must come before this cast: -1 would turn into the largest size_t value.
  return Guarded(kCryptOnly,
                 [&] { return ReturnBase64(data, static_cast<std::size_t>(length), text, false); });
}

MRV_API int32_t MrvBase64Decode(const char* text, char** data, int32_t* length) {
  if (text == nullptr || data == nullptr || length == nullptr) return kInvalidParameter;
  *data = nullptr;
  *length = 0;
  return Guarded(kCryptOnly, [&] {
    const std::int32_t result = ReturnDecodedBase64(text, data, length);
    // Success without a buffer means that nothing was decoded, and it is reported as
    // kBase64Undecodable. A failure code from the decoder passes through unchanged.
    return result == kOk && *data == nullptr ? kBase64Undecodable : result;
  });
}
