/*
 * Sends GET and POST requests through libcurl and turns each outcome into either the reply body or
 * an exception with a numeric code. Post and Get meet in PerformRequest, which translates the
 * client's settings into a TransferRequest, hands it to PerformTransfer and then judges the
 * transfer result, the status and the content type, in that order. The client passes itself along
 * as TLS hook, so during that call InitSslContext prepares the connection's context and
 * SslVerifyCallback finds the client again through it. StatusCode and ResponseData are members
 * that a request overwrites, so one object cannot run two requests at once.
 */
#include "httpclient/CurlHttpClient.h"

#include <openssl/evp.h>
#include <openssl/x509_vfy.h>

#include "httpclient/HttpClientException.h"
#include "httpclient/HttpClientLogging.h"
#include "httpclient/HttpOwners.h"
#include "httpclient/Utils.h"

namespace QORHttpClientLib {
namespace {

// A 21st redirect makes libcurl give up with CURLE_TOO_MANY_REDIRECTS, which PerformRequest
// reports as 105.
constexpr long kMaxRedirects = 20;

std::wstring Wide(const std::string& text) { return Utils::ToWide(text, "char"); }

}  // namespace

CurlHttpClient::CurlHttpClient()
    : logger_(std::make_unique<CallbackLogger>(HttpClientLogging(), L"CurlHttpClient")) {
  CurlHttpClient::Reset();
}

CurlHttpClient::~CurlHttpClient() = default;

// The constructor ends with this, so the values here win over the member initialisers in the
// class. CaCertificates is borrowed and only let go, not freed.
void CurlHttpClient::Reset() {
  HttpClient::Reset();
  CaCertificates = nullptr;
  ConnectTimeout = 5;
  StallTimeout = kDefaultStallTimeout;
}

std::vector<std::uint8_t> CurlHttpClient::Post(const wchar_t* url, const std::uint8_t* data,
                                               std::int32_t size) {
  return PerformRequest(kMethodPost, url, data, size);
}

// PUT is refused with 150 before an argument is looked at; nothing is sent.
std::vector<std::uint8_t> CurlHttpClient::Put(const wchar_t*, const std::uint8_t*, std::int32_t) {
  ThrowHttpClientException(150, L"");
}

std::vector<std::uint8_t> CurlHttpClient::Put(const std::wstring&, const std::vector<std::uint8_t>&) {
  ThrowHttpClientException(150, L"");
}

std::vector<std::uint8_t> CurlHttpClient::Get(const wchar_t* url) {
  return PerformRequest(kMethodGet, url, nullptr, 0);
}

std::vector<std::uint8_t> CurlHttpClient::PerformRequest(int method, const wchar_t* url,
                                                         const std::uint8_t* data, std::int32_t size) {
  // Cleared first, so that a request which fails before a reply arrives does not show the status
  // of the one before.
  StatusCode = 0;
  if (method != kMethodGet && method != kMethodPost) {
    logger_->LogError(L"Invalid HTTP mehod");
    ThrowHttpClientException(102, L"Invalid HTTP method");
  }
  CheckRequest(method == kMethodPost ? RequestKind::kWithBody : RequestKind::kGet, url, data, size);

  TransferRequest request;
  request.method = method == kMethodPost ? HttpMethod::kPost : HttpMethod::kGet;
  request.url = Utils::ToNarrow(url, false);
  // Log lines use this copy without user name and password; the transfer gets the full
  // request.url.
  const std::wstring urlForLog = Wide(UrlForLog(request.url));
  logger_->LogDebugF(L"URL: %ls", urlForLog.c_str());
  // An empty QueryContentType adds no header; a POST then carries libcurl's default,
  // application/x-www-form-urlencoded.
  if (!QueryContentType.empty()) {
    request.headers.push_back("Content-Type: " + Utils::ToNarrow(QueryContentType, false));
    logger_->LogDebugF(L"Content-Type: %ls", QueryContentType.c_str());
  }
  request.bounds = {ConnectTimeout, Timeout, StallTimeout, MaxResponseSize};

  // Declared outside the block because request.secretHeader only points at it: it must live until
  // PerformTransfer returns. User "a" with password "b" gives "a:b" and the header "Authorization:
  // Basic YTpi", which goes out with the first request without waiting for a 401.
  qorstd::WipedText authorization;
  if (!UserName.empty()) {
    qorstd::WipedText credentials(Utils::ToNarrow(UserName, false));
    credentials += ':';
    credentials += Utils::ToNarrowSecret(Password, false);
    authorization = "Authorization: Basic ";
    Utils::Base64EncodeSecret(credentials, authorization);
    request.secretHeader = &authorization;
  }

  // Without a list of its own the transfer trusts libcurl's default CA bundle and path.
  request.defaultCaLocations = CaCertificates == nullptr || CaCertificates->empty();

  // The request borrows both texts, as it does authorization, hence their place outside the if.
  qorstd::WipedText proxyUser;
  qorstd::WipedText proxyPassword;
  if (UseProxy) {
    request.proxyMode = ProxyMode::kNamed;
    request.proxy = Utils::ToNarrow(ProxyAddress, false);
    logger_->LogDebugF(L"Proxy URL: %ls", Wide(UrlForLog(request.proxy)).c_str());
    if (!ProxyUserName.empty()) {
      proxyUser = Utils::ToNarrow(ProxyUserName, false);
      proxyPassword = Utils::ToNarrowSecret(ProxyPassword, false);
      request.proxyUser = &proxyUser;
      request.proxyPassword = &proxyPassword;
      logger_->LogDebugF(L"Proxy UserName: %ls", ProxyUserName.c_str());
    }
  }
  if (!PinnedCertificates.empty()) {
    request.pinnedPublicKeys = GetPinnedPublicKeys();
    logger_->LogInfoF(L"Pinned public keys: %ls", Wide(request.pinnedPublicKeys).c_str());
  }
  request.maxRedirects = kMaxRedirects;
  // Through this pointer libcurl's context callback reaches InitSslContext for each new TLS
  // connection, those after a redirect included.
  request.tls = this;
  if (method == kMethodPost) {
    // The body is not copied here: data must stay valid and unchanged until the transfer ends.
    request.body = data;
    request.bodySize = static_cast<std::size_t>(size);
  }

  const TransferResult result = PerformTransfer(request, ResponseData);
  if (result.stage == TransferResult::Stage::kInitFailed) {
    logger_->LogError(L"CURL init failed");
    ThrowHttpClientException(101, L"");
  }
  if (result.stage == TransferResult::Stage::kOptionFailed) {
    // A refused option means nothing was sent. Going on without the pins would drop a check the
    // caller asked for, so this ends with 102; other options give 101.
    if (result.failedOption == CURLOPT_PINNEDPUBLICKEY) {
      logger_->LogErrorF(L"curl_easy_setopt(CURLOPT_PINNEDPUBLICKEY) failed. Result code=%d. Message=%ls",
                         static_cast<int>(CURLE_UNKNOWN_OPTION), Wide(result.errorText).c_str());
      ThrowHttpClientException(102, L"CURLOPT_PINNEDPUBLICKEY");
    }
    logger_->LogErrorF(L"curl_easy_setopt(%d) failed", static_cast<int>(result.failedOption));
    ThrowHttpClientException(101, L"");
  }
  if (result.code != CURLE_OK) {
    logger_->LogErrorF(L"HTTP request failed. Result code=%d. Message=%ls", static_cast<int>(result.code),
                       Wide(result.errorText).c_str());
    // Asked before the general case, since the size limit arrives as CURLE_WRITE_ERROR or
    // CURLE_FILESIZE_EXCEEDED and would otherwise end as a 105 without text.
    if (result.bodyTooLarge) {
      logger_->LogErrorF(L"HTTP reply body exceeds %zu bytes (URL=%ls)", MaxResponseSize, urlForLog.c_str());
      ThrowHttpClientException(105, L"reply too large");
    }
    // CURLE_OPERATION_TIMEDOUT covers the connect, total and stall limits alike, so each of them
    // ends with 123.
    ThrowHttpClientException(result.code == CURLE_OPERATION_TIMEDOUT ? 123 : 105, L"");
  }
  logger_->LogDebug(L"HTTP request succesful.");

  StatusCode = static_cast<std::int32_t>(result.status);
  // Redirects have been followed by now, so a 3xx that is left, such as 304, counts as an error
  // too. 503 gives 120, 401 gives 121 and the rest, say 404 or 500, 122. StatusCode is set before
  // the throw and keeps the server's answer.
  if (StatusCode < 200 || StatusCode > 299) {
    if (StatusCode == 0) {
      logger_->LogErrorF(L"Can't get HTTP status code from reply (URL=%ls)", urlForLog.c_str());
      ThrowHttpClientException(105, L"Can't get HTTP status code from reply");
    }
    logger_->LogErrorF(L"Server HTTP reply contains HTTP status code %ld (URL=%ls)", result.status,
                       urlForLog.c_str());
    // Reply bodies stay out of the log; their size tells enough.
    if (StatusCode != 401) logger_->LogErrorF(L"HTTP body: %zu bytes", ResponseData.size());
    ThrowHttpClientException(StatusCode == 503 ? 120 : (StatusCode == 401 ? 121 : 122), L"");
  }
  // An empty ReplyContentType skips the check. The comparison is exact, parameters and letter case
  // included: "text/xml; charset=utf-8" does not satisfy "text/xml".
  if (!ReplyContentType.empty()) {
    if (!result.hasContentType) {
      logger_->LogErrorF(L"Cant't get header Content-Type from reply (URL=%ls)", urlForLog.c_str());
      ThrowHttpClientException(114, L"");
    }
    if (result.contentType != Utils::ToNarrow(ReplyContentType, false)) {
      logger_->LogErrorF(L"HTTP reply header contains bad Content-Type '%ls' (URL=%ls)",
                         Wide(result.contentType).c_str(), urlForLog.c_str());
      ThrowHttpClientException(114, L"");
    }
  }
  return ResponseData;
}

std::string CurlHttpClient::GetPinnedPublicKeys() const {
  std::string pins;
  for (const X509Certificate& certificate : PinnedCertificates) {
    // The separator goes in before each pin but the first; libcurl accepts a server key that
    // matches one of them.
    if (!pins.empty()) pins += ';';
    pins += GetPinnedPublicKeyHash(GetPublicKeyInfoDer(certificate.GetX509()));
  }
  return pins;
}

// The 32-byte digest makes 44 Base64 characters, so a pin has 52 with its prefix. An empty
// encoding throws 124, as a bare "sha256//" would be a pin without a hash.
std::string CurlHttpClient::GetPinnedPublicKeyHash(const std::vector<std::uint8_t>& publicKeyInfo) {
  const std::vector<std::uint8_t> digest = ComputeSha256(publicKeyInfo);
  std::string text;
  Utils::Base64Encode(digest.data(), digest.size(), text, 0);
  if (text.empty()) ThrowHttpClientException(124, L"");
  return "sha256//" + text;
}

std::vector<std::uint8_t> CurlHttpClient::ComputeSha256(const std::vector<std::uint8_t>& data) {
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    ThrowHttpClientException(130, L"CryptHash - Error loading Message Digest");
  if (EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1)
    ThrowHttpClientException(130, L"CryptHash - Error updating Message Digest");
  // The buffer starts at the largest digest size OpenSSL has and is cut to the 32 bytes that
  // SHA-256 reports in length.
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
    ThrowHttpClientException(130, L"CryptHash - Error finalizing Message Digest");
  digest.resize(length);
  return digest;
}

// Runs inside libcurl's context callback, before the handshake; false ends the connection attempt.
// Each problem is logged here because OnSslContext reduces it to CURLE_FAILED_INIT.
bool CurlHttpClient::InitSslContext(SSL_CTX* context) {
  const bool ca = CaCertificates != nullptr && !CaCertificates->empty();
  const bool auth = AuthCertificate != nullptr && AuthCertificate->GetX509() != nullptr;
  if (ca || auth) {
    if (context == nullptr) {
      logger_->LogError(L"InitSSLContext: ssl_ctx == NULL");
      return false;
    }
    if (ca) {
      X509_STORE* store = SSL_CTX_get_cert_store(context);
      if (store == nullptr) {
        logger_->LogError(L"InitSSLContext: SSL_CTX_get_cert_store returns NULL");
        return false;
      }
      // With a list that is not empty, PerformTransfer has taken away libcurl's default CA
      // locations. The store holds its own reference to a certificate it takes, so the list stays
      // with its owner.
      for (const X509Certificate& certificate : *CaCertificates) {
        if (certificate.GetX509() == nullptr) {
          logger_->LogError(L"InitSSLContext: CA certificate is NULL.");
          return false;
        }
        X509_STORE_add_cert(store, certificate.GetX509());
      }
    }
    if (auth) {
      const HttpClientKey* key = AuthCertificate->GetPrivateKey();
      // A client certificate without its key fails here instead of connecting without client
      // authentication.
      if (key == nullptr || key->GetPKey() == nullptr) {
        logger_->LogError(L"InitSSLContext: Auth certificate private key is NULL.");
        return false;
      }
      if (SSL_CTX_use_certificate(context, AuthCertificate->GetX509()) != 1) {
        logger_->LogError(L"InitSSLContext: SSL_CTX_use_certificate failed.");
        return false;
      }
      // The certificate goes in first: OpenSSL then checks the private key against it and refuses
      // one that does not belong to it.
      if (SSL_CTX_use_PrivateKey(context, key->GetPKey()) != 1) {
        logger_->LogError(L"InitSSLContext: SSL_CTX_use_PrivateKey failed.");
        return false;
      }
    }
  }
  if (HasCertificateCallback()) SSL_CTX_set_verify(context, SSL_VERIFY_PEER, SslVerifyCallback);
  return true;
}

// OpenSSL calls this for the certificates of the chain in turn. A certificate that already failed
// stays refused, so the client's callback can add a refusal but not overrule one.
int CurlHttpClient::SslVerifyCallback(int preverify, X509_STORE_CTX* store) {
  if (preverify == 0 || store == nullptr) return 0;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return 0;
  // OnSslContext stored a TlsContextHook pointer, and InitSslContext installs this function on the
  // context that holds its own client as hook, which makes the downcast valid. The cast may shift
  // the address, since TlsContextHook is the second base.
  auto* client = static_cast<CurlHttpClient*>(TlsHookOf(SSL_get_SSL_CTX(ssl)));
  // This is the server's own certificate, not the chain member being looked at, so the client's
  // callback can see the same one several times in a handshake.
  X509* target = X509_STORE_CTX_get0_cert(store);
  if (client == nullptr || !client->HasCertificateCallback() || target == nullptr) return 0;
  // The first call only measures, the second writes. i2d_X509 moves the pointer it is given past
  // the output, hence the separate cursor.
  const int length = i2d_X509(target, nullptr);
  if (length <= 0) return 0;
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* cursor = der.data();
  if (i2d_X509(target, &cursor) != length) return 0;
  bool accept = false;
  try {
    if (client->CallCertificateCallback(der, accept) && accept) return preverify;
  } catch (...) {
    // An exception must not unwind through OpenSSL: the certificate counts as refused.
  }
  // Without this the store could still say X509_V_OK, and the refusal would have no reason to
  // report.
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace QORHttpClientLib
