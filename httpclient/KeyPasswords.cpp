/*
 * Turns key passwords into ASCII and opens PKCS#12 containers, mapping each failure to its own
 * exception code. DecodePkcs12 comes first, and ParsePkcs12 then checks the password and extracts
 * the contents.
 */
#include "httpclient/KeyPasswords.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include "foundation/qorstd/Convert.h"
#include "httpclient/HttpClientException.h"
#include "httpclient/Utils.h"
#include "platform/common/PrivateKeyRead.h"

namespace QORHttpClientLib {

qorstd::WipedText NarrowKeyPassword(const std::wstring& password) {
  try {
    return Utils::ToNarrowSecret(password, true);
  } catch (const qorstd::TextConversionError&) {
    ThrowHttpClientException(127, L"");  // a character ASCII lacks
  }
}

Pkcs12Ptr DecodePkcs12(const std::uint8_t* data, std::int32_t size) {
  const unsigned char* cursor = data;
  Pkcs12Ptr container(d2i_PKCS12(nullptr, &cursor, size));
  if (!container) ThrowHttpClientException(126, L"");
  return container;
}

void ParsePkcs12(PKCS12* container, const std::wstring& password, EvpPkeyPtr& key, X509Ptr& certificate) {
  const qorstd::WipedText narrow = NarrowKeyPassword(password);
  // Starting with an empty queue ensures that the password test below sees only errors of this
  // parse.
  ERR_clear_error();
  EVP_PKEY* parsedKey = nullptr;
  X509* parsedCertificate = nullptr;
  const int parsed = PKCS12_parse(container, narrow.empty() ? nullptr : narrow.c_str(), &parsedKey,
                                  &parsedCertificate, nullptr);
  // The owners take both results before the check, so nothing leaks when it throws.
  key.reset(parsedKey);
  certificate.reset(parsedCertificate);
  if (parsed != 1) {
    // The queue has to be read before it is cleared, or every wrong password would turn into 129.
    const bool wrongPassword = platform::QueueShowsWrongPkcs12Password();
    ERR_clear_error();
    ThrowHttpClientException(wrongPassword ? 128 : 129, L"");
  }
}

}  // namespace QORHttpClientLib
