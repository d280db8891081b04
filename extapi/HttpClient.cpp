/*
 * Implements the certificate, response and client state of the HTTP component. HttpCertificate
 * shares OpenSSL objects by reference count, so copies need no duplicated keys. HttpClient uses
 * Reset for its starting state as well as for later clearing.
 */
#include "extapi/HttpClient.h"

#include <cwctype>

namespace QORHttp {

HttpCertificate::HttpCertificate(X509* certificate, EVP_PKEY* privateKey) {
  // The caller keeps its own reference; if the count cannot be raised, the member stays null.
  if (certificate != nullptr && X509_up_ref(certificate) == 1) certificate_.reset(certificate);
  if (privateKey != nullptr && EVP_PKEY_up_ref(privateKey) == 1) privateKey_.reset(privateKey);
}

HttpCertificate::HttpCertificate(const HttpCertificate& other)
    : HttpCertificate(other.Certificate(), other.PrivateKey()) {}

HttpCertificate& HttpCertificate::operator=(const HttpCertificate& other) {
  // The temporary must select a move assignment; otherwise this operator would call itself
  // endlessly.
  if (this != &other) *this = HttpCertificate(other);
  return *this;
}

bool HttpResponse::IsBase64TransferEncoding() const {
  std::wstring upper = transferEncoding;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  // Matches anywhere in the value, so "x-base64" counts too.
  return upper.find(L"BASE64") != std::wstring::npos;
}

std::wstring HttpResponse::Parameter(const wchar_t* key) const {
  const auto found = dispositionParameters.find(key);
  return found == dispositionParameters.end() ? std::wstring() : found->second;
}

HttpClient::HttpClient() { HttpClient::Reset(); }

HttpClient::~HttpClient() = default;

void HttpClient::Reset() {
  lastStatus = 0;
  contentType.clear();
  expectedContentType.clear();
  cookie.clear();
  clientCertificate = nullptr;
  user.clear();
  password.clear();
  proxyAddress.clear();
  useProxy = false;
}

}  // namespace QORHttp
