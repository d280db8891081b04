#include "platform/common/PrivateKeyRead.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/proverr.h>

#include <cstring>

#include "foundation/qorstd/Convert.h"

namespace platform {

namespace {

// The caller's password, and whether the PEM reader asked for it: it only asks for the
// password of an encrypted key.
struct PasswordRequest {
  const char* password;
  bool asked = false;
};

// Hands the caller's password to the PEM reader; without one an empty password is
// offered (OpenSSL's default would prompt on the terminal).
int PasswordCallback(char* buffer, int size, int, void* userData) {
  if (userData == nullptr || size <= 0) return 0;
  auto* request = static_cast<PasswordRequest*>(userData);
  request->asked = true;
  const std::size_t length = std::strlen(request->password);
  if (length > static_cast<std::size_t>(size)) return 0;
  std::memcpy(buffer, request->password, length);
  return static_cast<int>(length);
}

bool IsBadDecrypt(unsigned long error) {
  const int library = ERR_GET_LIB(error);
  const int reason = ERR_GET_REASON(error);
  return (library == ERR_LIB_PROV && reason == PROV_R_BAD_DECRYPT) ||
         (library == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT) ||
         (library == ERR_LIB_PEM && (reason == PEM_R_BAD_DECRYPT || reason == PEM_R_BAD_PASSWORD_READ)) ||
         (library == ERR_LIB_PKCS12 && reason == PKCS12_R_PKCS12_CIPHERFINAL_ERROR);
}

}  // namespace

bool QueueShowsWrongPemPassword() {
  // 3.0: provider or EVP "bad decrypt", then PKCS#12 "cipherfinal error" or PEM "bad
  // decrypt"; either end of the queue may hold the telling entry.
  return IsBadDecrypt(ERR_peek_error()) || IsBadDecrypt(ERR_peek_last_error());
}

bool QueueShowsWrongPkcs12Password() {
  const unsigned long error = ERR_peek_last_error();
  return ERR_GET_LIB(error) == ERR_LIB_PKCS12 && ERR_GET_REASON(error) == PKCS12_R_MAC_VERIFY_FAILURE;
}

KeyReadResult ReadPemPrivateKey(BIO* pem, const char* password, EvpPkeyPtr& key) {
  key.reset();
  // Errors of earlier calls would read as this one's.
  ERR_clear_error();
  PasswordRequest request{password != nullptr ? password : ""};
  key.reset(PEM_read_bio_PrivateKey(pem, nullptr, PasswordCallback, &request));
  if (key) return KeyReadResult::kRead;
  // A wrong password leaves a padding that checks about once in 256 keys; the key then
  // fails to decode instead. Once the key asked for a password, its failure is that one.
  return QueueShowsWrongPemPassword() || request.asked ? KeyReadResult::kWrongPassword
                                                       : KeyReadResult::kFailed;
}

KeyReadResult ReadPkcs12PrivateKey(PKCS12* pkcs12, const char* password, EvpPkeyPtr& key) {
  key.reset();
  ERR_clear_error();
  EVP_PKEY* parsedKey = nullptr;
  X509* certificate = nullptr;
  const int parsed = PKCS12_parse(pkcs12, password, &parsedKey, &certificate, nullptr);
  X509Ptr certificateOwner(certificate);
  EvpPkeyPtr keyOwner(parsedKey);
  if (parsed != 1)
    return QueueShowsWrongPkcs12Password() ? KeyReadResult::kWrongPassword : KeyReadResult::kFailed;
  if (!keyOwner) return KeyReadResult::kNoKey;
  key = std::move(keyOwner);
  return KeyReadResult::kRead;
}

qorstd::WipedText WideToCharsetWiped(const wchar_t* text, const char* iconvCharset) {
  if (text == nullptr) return qorstd::WipedText();
  return qorstd::FromWideWiped(text, iconvCharset);
}

}  // namespace platform
