/*
 * Lets OpenSSL use private keys that stay on a card. Each callback fetches the context attached to
 * the OpenSSL key, clears the failure holder and runs its body inside Guard. The body checks its
 * arguments, calls the matching Token function and checks the size of the result before handing it
 * over. Exceptions must not pass through OpenSSL's C code, so Guard turns them into an error
 * record and a failure value. The holder keeps the exception, which Pkcs11Key::RethrowIfSet can
 * throw again once OpenSSL has returned.
 */
#include "QORCrypt2/src/pkcs/Pkcs11KeyCallbacks.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/pkcs/Pkcs11Key.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "certmgr/Exceptions.h"
#include "foundation/QORLog/QORLog.h"
#include "foundation/qorstd/Convert.h"

namespace QORCrypt2Lib {
namespace {

constexpr int kLibRsa = 4;
constexpr int kLibEc = 16;
constexpr int kFunctionEncrypt = 133;
constexpr int kFunctionDecrypt = 132;
constexpr int kFunctionEcdsa = 218;

using X509SigOwner = OpenSslGuard<X509_SIG, X509_SIG_free>;
using EcdsaSigOwner = OpenSslGuard<ECDSA_SIG, ECDSA_SIG_free>;

// OpenSSL 3.0 keeps no function codes; the function names the failing callback here only.
void PutError(int library, [[maybe_unused]] int function, int reason) {
  ERR_put_error(library, function, reason, __FILE__, __LINE__);
}

// A failure that the callback has already logged and recorded.
struct CallbackFailure {};

// Leaves the body at once. Guard catches the marker without doing more, so such a failure shows in
// the log and on OpenSSL's queue but leaves the holder empty, and RethrowIfSet has nothing to
// throw for it.
[[noreturn]] void Fail(const std::string& record, int library, int function, int reason) {
  QORLog::LogError() << record;
  PutError(library, function, reason);
  throw CallbackFailure{};
}

std::string Utf8(const std::wstring& text) { return qorstd::WideToUtf8(text); }

// The holder receives what the signing layer rethrows: PIN and token states as the
// crypto core's codes, any other card error as it is.
void HoldCardError(ExceptionHolder* holder, const QORCertMgrc::Exceptions::CardError& error) {
  // There is no holder when the OpenSSL key has no context.
  if (holder == nullptr) return;
  const auto code = static_cast<std::uint32_t>(error.GetCryptokiCode());
  int mapped = 0;
  // The range test takes in the wrong, invalid and wrongly sized PIN, whose codes follow one
  // another. CKR_PIN_LOCKED lies outside it and has its own code. An expired PIN matches no case
  // and is kept as the original card error.
  if (code == CKR_CANCEL)
    mapped = 128;
  else if (code >= CKR_PIN_INCORRECT && code <= CKR_PIN_LEN_RANGE)
    mapped = 130;
  else if (code == CKR_PIN_LOCKED)
    mapped = 129;
  else if (code == CKR_TOKEN_NOT_PRESENT)
    mapped = 127;
  if (mapped != 0)
    holder->Set(CryptException(mapped, L""));
  else
    holder->Set(error);
}

// Runs a callback body; every exception is logged, recorded on OpenSSL's queue and
// kept in the holder, and the failure value is returned.
template <typename Result, typename Body>
Result Guard(const char* prefix, int library, int function, ExceptionHolder* holder, Result failure,
             Body body) {
  // Handlers are tried in order, so the card and cancel cases stay ahead of the general
  // QORException, which would otherwise catch them if they derive from it. All handlers that do
  // not throw again fall through to the return of the failure value.
  const std::string p(prefix);
  try {
    return body();
  } catch (const CallbackFailure&) {
  } catch (const QORCertMgrc::Exceptions::CardError& error) {
    char code[32];
    // The code is printed as a signed number, so vendor-defined codes from 0x80000000 upwards
    // appear negative in the log.
    std::snprintf(code, sizeof(code), "%d",
                  static_cast<int>(static_cast<std::uint32_t>(error.GetCryptokiCode())));
    QORLog::LogError() << p << "Card exception occurred - ReturnCode:" << code << " "
                       << Utf8(error.GetDescription());
    PutError(library, function, 0);
    HoldCardError(holder, error);
  } catch (const QORCertMgrc::Exceptions::UserCancelled&) {
    QORLog::LogError() << p << "User cancelled exception";
    PutError(library, function, 0);
    if (holder != nullptr) holder->Set(CryptException(128, L""));
  } catch (const qorstd::QORException& exception) {
    QORLog::LogError() << p << "An exception occurred - " << Utf8(exception.GetDescription());
    PutError(library, function, 0);
    if (holder != nullptr) holder->Set(exception);
  } catch (...) {
    // The type is unknown here, so nothing can be copied into the holder; the caller sees only
    // OpenSSL's error.
    QORLog::LogError() << p << "An unknown exception occurred.";
    PutError(library, function, 0);
  }
  return failure;
}

// Turns a DigestInfo back into hash name and digest (PKCS#1 v1.5, RFC 8017 9.2).
void DecodeDigestInfo(const unsigned char* input, int length, std::string& hashName,
                      std::vector<unsigned char>& digest, const char* prefix, int function) {
  // The decoder moves cursor to the end of what it has read, while input keeps the start for the
  // comparison below.
  const unsigned char* cursor = input;
  X509SigOwner info(length > 0 ? d2i_X509_SIG(nullptr, &cursor, length) : nullptr);
  // The structure must fill the input exactly. Bytes left over after it count as a decoding error,
  // just like a broken structure or a length of 0.
  if (!info || cursor != input + length)
    Fail(std::string(prefix) + "Error when decoding DigestInfo structure.", kLibRsa, function, 166);
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* value = nullptr;
  X509_SIG_get0(info.get(), &algorithm, &value);
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  hashName = CryptHash::GetHashAlgName(CryptHash::GetHashAlgFromNid(OBJ_obj2nid(object)));
  // The bytes belong to info, which is freed on return, so they are copied into the caller's
  // vector.
  const unsigned char* bytes = ASN1_STRING_get0_data(value);
  digest.assign(bytes, bytes + ASN1_STRING_length(value));
}

// Does not check the room in output; both RSA callbacks compare the size with RSA_size before they
// come here.
int CopyOut(const qorstd::QORArray<unsigned char>& result, unsigned char* output) {
  std::memcpy(output, result.data(), result.size());
  return static_cast<int>(result.size());
}

}  // namespace

// Input comes in two forms. With PKCS#1 or PSS padding it is a DigestInfo, which is decoded so
// that the card can apply the padding. With no padding it is a complete block of modulus length.
// Returns the signature's length, or -1.
int RSAPrivateEncryptCallback(int length, const unsigned char* input, unsigned char* output, RSA* rsa,
                              int padding) {
  static const char* const kPrefix = "RSAPrivateEncryptCallback: ";
  auto context = ContextOf(rsa);
  ExceptionHolder* holder = context ? &context->holder : nullptr;
  // Without this, a failure left by an earlier call could be thrown again after this one
  // succeeded.
  if (holder != nullptr) holder->Reset();
  return Guard(kPrefix, kLibRsa, kFunctionEncrypt, holder, -1, [&]() -> int {
    if (!context || !context->keyObject)
      Fail(std::string(kPrefix) + "Missing Pkcs11KeyRSA context.", kLibRsa, kFunctionEncrypt, 179);
    if (input == nullptr || output == nullptr || length < 0)
      Fail(std::string(kPrefix) + "Unsupported padding type.", kLibRsa, kFunctionEncrypt, 118);
    const int expected = RSA_size(rsa);
    qorstd::QORArray<unsigned char> signature;
    if (padding == RSA_PKCS1_PADDING || padding == RSA_PKCS1_PSS_PADDING) {
      std::string hashName;
      std::vector<unsigned char> digest;
      DecodeDigestInfo(input, length, hashName, digest, kPrefix, kFunctionEncrypt);
      signature = TokenSignRsa(context->keyObject.get(), hashName, digest, padding);
    } else if (padding == RSA_NO_PADDING && length == expected) {
      // OpenSSL applied the padding (PSS): the token only runs the raw RSA operation.
      signature =
          TokenSignRsaRaw(context->keyObject.get(), std::vector<unsigned char>(input, input + length));
    } else {
      // A block without padding also ends here if its length differs from the modulus.
      Fail(std::string(kPrefix) + "Unsupported padding type.", kLibRsa, kFunctionEncrypt, 118);
    }
    // An RSA signature is exactly as long as the modulus, 256 bytes for a 2048-bit key. The check
    // also keeps CopyOut within OpenSSL's output buffer.
    if (signature.size() != static_cast<std::size_t>(expected)) {
      char record[200];
      std::snprintf(
          record, sizeof(record),
          "%sWrong length of the signature. Expected signature length: %d bytes. Real signature length: %d",
          kPrefix, expected, static_cast<int>(signature.size()));
      Fail(record, kLibRsa, kFunctionEncrypt, 119);
    }
    return CopyOut(signature, output);
  });
}

// Only the two encryption paddings are accepted, because the card removes the padding itself and
// TokenDecryptRsa has a mechanism for just these.
int RSAPrivateDecryptCallback(int length, const unsigned char* input, unsigned char* output, RSA* rsa,
                              int padding) {
  static const char* const kPrefix = "RSAPrivateDecryptCallback: ";
  auto context = ContextOf(rsa);
  ExceptionHolder* holder = context ? &context->holder : nullptr;
  if (holder != nullptr) holder->Reset();
  return Guard(kPrefix, kLibRsa, kFunctionDecrypt, holder, -1, [&]() -> int {
    if (!context || !context->keyObject)
      Fail(std::string(kPrefix) + "Missing Pkcs11KeyRSA context.", kLibRsa, kFunctionDecrypt, 179);
    // A negative length has to be stopped here, before input + length is used as the end of a
    // range.
    if ((padding != RSA_PKCS1_PADDING && padding != RSA_PKCS1_OAEP_PADDING) || input == nullptr ||
        output == nullptr || length < 0)
      Fail(std::string(kPrefix) + "Unsupported padding type.", kLibRsa, kFunctionDecrypt, 118);
    auto plain =
        TokenDecryptRsa(context->keyObject.get(), std::vector<unsigned char>(input, input + length), padding);
    // OpenSSL's output buffer holds RSA_size bytes.
    if (plain.size() > static_cast<std::size_t>(RSA_size(rsa)))
      Fail(std::string(kPrefix) + "Unsupported padding type.", kLibRsa, kFunctionDecrypt, 118);
    // An empty plaintext is valid and returns 0, so only -1 means failure.
    return CopyOut(plain, output);
  });
}

// The two unnamed parameters are the values OpenSSL may have computed in advance for the
// signature. They are ignored, since the card chooses its own random number.
ECDSA_SIG* ECDSASignCallback(const unsigned char* digest, int length, const BIGNUM*, const BIGNUM*,
                             EC_KEY* key) {
  auto context = ContextOf(key);
  ExceptionHolder* holder = context ? &context->holder : nullptr;
  if (holder != nullptr) holder->Reset();
  return Guard("", kLibEc, kFunctionEcdsa, holder, static_cast<ECDSA_SIG*>(nullptr), [&]() -> ECDSA_SIG* {
    if (!context || !context->keyObject)
      Fail("ECDSASignCallback: Missing Pkcs11KeyEC context.", kLibEc, kFunctionEcdsa, 125);
    if (digest == nullptr || length < 0) Fail("Signature size is wrong", kLibEc, kFunctionEcdsa, 156);
    auto signature =
        TokenSignEc(context->keyObject.get(), std::vector<unsigned char>(digest, digest + length));
    // The card returns r and s one after the other at equal length, so the size must be even and
    // not zero. For P-256 that is 64 bytes: the first 32 are r, the last 32 are s.
    if (signature.empty() || signature.size() % 2 != 0)
      Fail("Signature size is wrong", kLibEc, kFunctionEcdsa, 156);
    EcdsaSigOwner result(ECDSA_SIG_new());
    if (!result) Fail("ECDSA_SIG_new failed", kLibEc, kFunctionEcdsa, 100);
    const int half = static_cast<int>(signature.size() / 2);
    BigNumOwner r(BN_bin2bn(signature.data(), half, nullptr));
    BigNumOwner s(BN_bin2bn(signature.data() + half, half, nullptr));
    // ECDSA_SIG_set0 takes over both numbers only when it succeeds. Up to then the owners hold
    // them, so a failure at this point frees everything.
    if (!r || !s || ECDSA_SIG_set0(result.get(), r.get(), s.get()) != 1)
      Fail("Conversion to BIGNUM failed", kLibEc, kFunctionEcdsa, 139);
    // The signature owns both numbers from here on; without the releases they would be freed
    // twice.
    r.release();
    s.release();
    // Ownership passes to the caller, who frees the signature with ECDSA_SIG_free.
    return result.release();
  });
}

}  // namespace QORCrypt2Lib
