/*
 * Keeps the settings of an HTTP client and checks the arguments of its requests, while derived
 * classes supply the transfer itself. The vector forms of Post and Put pass through CheckContent
 * and then forward pointer and size to the pure virtual forms, so a derived class implements only
 * those. A failed argument check is logged through the derived class's Log() and thrown as code
 * 102, with no setting changed.
 */
#include "httpclient/HttpClient.h"

#include <climits>

#include "httpclient/HttpClientException.h"

namespace QORHttpClientLib {

// The call is qualified because a virtual call made here could not reach a derived override
// anyway; a derived class has to initialise its own fields.
HttpClient::HttpClient() { HttpClient::Reset(); }

HttpClient::~HttpClient() = default;

void HttpClient::Reset() {
  StatusCode = 0;
  ResponseData.clear();
  QueryContentType.clear();
  ReplyContentType.clear();
  AuthCertificate = nullptr;
  UserName.clear();
  Password.clear();
  ProxyAddress.clear();
  ProxyUserName.clear();
  ProxyPassword.clear();
  UseProxy = false;
  // Pins and callback go as well, so a client reused after Reset has to be given them again before
  // the next request.
  PinnedCertificates.clear();
  CertificateCallback = nullptr;
  CertificateCallbackData = nullptr;
  MaxResponseSize = kDefaultMaxResponseSize;
  Timeout = 0;
}

std::int32_t HttpClient::CheckContent(const std::wstring& url,
                                      const std::vector<std::uint8_t>& content) const {
  if (url.empty()) {
    Log().LogError(L"Server address not set");
    ThrowHttpClientException(102, L"");
  }
  if (content.empty()) {
    Log().LogError(L"HTTP Content not set");
    ThrowHttpClientException(102, L"");
  }
  // Checked before the cast below: 2147483647 bytes still pass, while 2147483648 would not fit the
  // signed 32-bit size.
  if (content.size() > static_cast<std::size_t>(INT_MAX)) {
    Log().LogError(L"HTTP Content too large");
    ThrowHttpClientException(102, L"content size > INT_MAX");
  }
  return static_cast<std::int32_t>(content.size());
}

std::vector<std::uint8_t> HttpClient::Post(const std::wstring& url,
                                           const std::vector<std::uint8_t>& content) {
  const std::int32_t size = CheckContent(url, content);
  return Post(url.c_str(), content.data(), size);
}

std::vector<std::uint8_t> HttpClient::Put(const std::wstring& url, const std::vector<std::uint8_t>& content) {
  const std::int32_t size = CheckContent(url, content);
  return Put(url.c_str(), content.data(), size);
}

void HttpClient::CheckRequest(RequestKind kind, const wchar_t* url, const std::uint8_t* data,
                              std::int32_t size) const {
  if (url == nullptr || url[0] == L'\0') {
    Log().LogError(L"Server address not set");
    ThrowHttpClientException(102, L"");
  }
  // A GET skips these checks, so its data, size and content type are never looked at.
  if (kind == RequestKind::kWithBody) {
    // A negative size would reach libcurl as "measure the body with strlen".
    if (data == nullptr || size <= 0) {
      Log().LogError(L"HTTP Content not set");
      ThrowHttpClientException(102, L"");
    }
    if (QueryContentType.empty()) {
      Log().LogError(L"Query content-type not set");
      ThrowHttpClientException(102, L"");
    }
    // A line break would start a header of the caller's choosing.
    if (QueryContentType.find_first_of(L"\r\n") != std::wstring::npos) {
      Log().LogError(L"Query content-type contains a line break");
      ThrowHttpClientException(102, L"QueryContentType");
    }
  }
  // The address counts only while UseProxy is set; one left over with UseProxy false is no error.
  if (UseProxy && ProxyAddress.empty()) {
    Log().LogError(L"UseProxy set true, but proxy server address not set");
    ThrowHttpClientException(102, L"");
  }
}

void HttpClient::SetPinnedCertificates(const std::vector<X509Certificate>& certificates) {
  // Copying comes first, so a copy that throws leaves the old pins in force, and passing
  // PinnedCertificates itself works too. The old pins go with the local vector.
  std::vector<X509Certificate> copies(certificates);
  PinnedCertificates.swap(copies);
}

void HttpClient::SetCertificateCallback(QORHttpClientLib::CertificateCallback callback, void* data) {
  CertificateCallback = callback;
  CertificateCallbackData = data;
}

bool HttpClient::CallCertificateCallback(const std::vector<std::uint8_t>& certificate, bool& accept) {
  // With no callback the answer is a decision to refuse, not "undecided", so a caller cannot take
  // it for consent.
  if (CertificateCallback == nullptr) {
    accept = false;
    return true;
  }
  return CertificateCallback(certificate, accept, CertificateCallbackData);
}

std::vector<std::uint8_t> HttpClient::GetPublicKeyInfoDer(X509* certificate) {
  if (certificate == nullptr) ThrowHttpClientException(102, L"");
  X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
  if (key == nullptr) ThrowHttpClientException(139, L"");
  // With a null output the encoder only reports the length, which sizes the buffer for the second
  // call.
  const int length = i2d_X509_PUBKEY(key, nullptr);
  if (length <= 0) ThrowHttpClientException(139, L"");
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  // The encoder moves the pointer it is given past the last byte written, so it gets a copy. For a
  // 2048-bit RSA key with exponent 65537 both calls return 294.
  unsigned char* cursor = der.data();
  if (i2d_X509_PUBKEY(key, &cursor) != length) ThrowHttpClientException(139, L"");
  return der;
}

}  // namespace QORHttpClientLib
