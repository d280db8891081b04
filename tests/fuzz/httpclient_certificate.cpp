// Imports arbitrary bytes as the HTTP library's certificate (DER, then PEM text) and reads
// what a client would read of it.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

#include "httpclient/HttpClient.h"
#include "httpclient/HttpClientException.h"
#include "httpclient/X509Certificate.h"
#include "tests/fuzz/exact_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  QORHttpClientLib::X509Certificate certificate;
  try {
    certificate.Import(data, static_cast<std::int32_t>(size));
    certificate.GetSubjectString();
    certificate.GetIssuerString();
    certificate.GetSignatureHashAlgName();
    certificate.GetSerialNumberStringDec();
    certificate.IsSelfSigned();
    QORHttpClientLib::HttpClient::GetPublicKeyInfoDer(certificate.GetX509());
    QORHttpClientLib::X509Certificate copy(certificate);
  } catch (const QORHttpClientLib::HttpClientException&) {
  }
  try {
    const fuzzing::ExactInput text = fuzzing::ExactText(data, size);
    certificate.ImportPEM(text.Chars());
  } catch (const QORHttpClientLib::HttpClientException&) {
  }
  ERR_clear_error();
  return 0;
}
