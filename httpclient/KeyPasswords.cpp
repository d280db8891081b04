#include "httpclient/KeyPasswords.h"

#include <openssl/err.h>
#include <openssl/evperr.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/proverr.h>

#include <cstring>

#include "httpclient/HttpClientException.h"
#include "httpclient/Utils.h"

namespace QORHttpClientLib {
namespace {

bool IsBadDecrypt(unsigned long error) {
  const int library = ERR_GET_LIB(error);
  const int reason = ERR_GET_REASON(error);
  return (library == ERR_LIB_PROV && reason == PROV_R_BAD_DECRYPT) ||
         (library == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT) ||
         (library == ERR_LIB_PEM && (reason == PEM_R_BAD_DECRYPT || reason == PEM_R_BAD_PASSWORD_READ)) ||
         (library == ERR_LIB_PKCS12 && reason == PKCS12_R_PKCS12_CIPHERFINAL_ERROR);
}

}  // namespace

void NarrowKeyPassword(const std::wstring& password, WipedString& narrow) {
  Utils::ToNarrowSecret(password, true, narrow);
  if (!password.empty() && narrow.empty()) ThrowHttpClientException(127, L"");
}

int OfferPassword(char* buffer, int size, int, void* userData) {
  if (size <= 0) return 0;
  const char* password = userData != nullptr ? static_cast<const char*>(userData) : "";
  const std::size_t length = std::strlen(password);
  if (length > static_cast<std::size_t>(size)) return 0;
  std::memcpy(buffer, password, length);
  return static_cast<int>(length);
}

bool ErrorQueueShowsWrongPemPassword() {
  return IsBadDecrypt(ERR_peek_error()) || IsBadDecrypt(ERR_peek_last_error());
}

bool ErrorQueueShowsWrongPkcs12Password() {
  const unsigned long error = ERR_peek_last_error();
  return ERR_GET_LIB(error) == ERR_LIB_PKCS12 && ERR_GET_REASON(error) == PKCS12_R_MAC_VERIFY_FAILURE;
}

Pkcs12Ptr DecodePkcs12(const std::uint8_t* data, std::int32_t size) {
  const unsigned char* cursor = data;
  Pkcs12Ptr container(d2i_PKCS12(nullptr, &cursor, size));
  if (!container) ThrowHttpClientException(126, L"");
  return container;
}

void ParsePkcs12(PKCS12* container, const std::wstring& password, EvpPkeyPtr& key, X509Ptr& certificate) {
  WipedString narrow;
  NarrowKeyPassword(password, narrow);
  ERR_clear_error();
  EVP_PKEY* parsedKey = nullptr;
  X509* parsedCertificate = nullptr;
  const int parsed = PKCS12_parse(container, narrow.empty() ? nullptr : narrow.c_str(), &parsedKey,
                                  &parsedCertificate, nullptr);
  key.reset(parsedKey);
  certificate.reset(parsedCertificate);
  if (parsed != 1) {
    const bool wrongPassword = ErrorQueueShowsWrongPkcs12Password();
    ERR_clear_error();
    ThrowHttpClientException(wrongPassword ? 128 : 129, L"");
  }
}

}  // namespace QORHttpClientLib
