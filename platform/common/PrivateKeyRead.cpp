#include "platform/common/PrivateKeyRead.h"

#include <iconv.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/proverr.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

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

class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (valid()) iconv_close(cd_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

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

SecretString WideToCharsetWiped(const wchar_t* text, const char* iconvCharset) {
  if (text == nullptr || text[0] == L'\0' || iconvCharset == nullptr) return SecretString();
  // iconv writes values above U+10FFFF in the old long UTF-8 forms.
  if (!qorstd::IsUnicodeText(text)) return SecretString();
  IconvHandle converter(iconvCharset, "WCHAR_T");
  if (!converter.valid()) return SecretString();

  // The terminator is converted too, so the output ends in the set's own NUL.
  const std::size_t wideLength = std::wcslen(text) + 1;
  std::basic_string<wchar_t, std::char_traits<wchar_t>, CleansingAllocator<wchar_t>> input(text, wideLength);
  // Room for the longest common encodings (4 bytes a character); doubled on E2BIG.
  SecretBytes output(wideLength * 4 + 4);
  char* in = reinterpret_cast<char*>(input.data());
  std::size_t inLeft = wideLength * sizeof(wchar_t);
  std::size_t produced = 0;
  while (true) {
    char* out = reinterpret_cast<char*>(output.data()) + produced;
    std::size_t outLeft = output.size() - produced;
    const std::size_t rc = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
    produced = output.size() - outLeft;
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno != E2BIG) return SecretString();
    output.resize(output.size() * 2);  // the old block is wiped by the allocator
  }
  const char* begin = reinterpret_cast<const char*>(output.data());
  return SecretString(begin, strnlen(begin, produced));
}

}  // namespace platform
