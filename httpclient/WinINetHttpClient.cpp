/*
 * Sends POST and GET requests by the rules of this back end. A request is checked, connected and
 * filled in once, then handed to a loop of at most kMaxAttempts transfers. The status_ member
 * carries the outcome through every step: it is nonzero until the request has succeeded, and its
 * last value picks the exception that is thrown. Operations this back end does not offer throw 150
 * instead.
 */
#include "httpclient/WinINetHttpClient.h"

#include <iterator>

#include "httpclient/HttpClientException.h"
#include "httpclient/SystemTls.h"
#include "httpclient/Utils.h"

namespace QORHttpClientLib {
namespace {

// The statuses of this back end beyond the shared ones.
constexpr SystemHttpClient::StatusName kStatusNames[] = {
    {-14, L"INT_NO_INTERNET_CONNECTION"},
    {-15, L"INT_USER_CANCEL"},
    {-16, L"INT_WEB_CERT_NOT_TRUSTED"},
};

// Connection errors after which WinINet sends again (a counted attempt).
bool IsResendError(CURLcode code) {
  // A timeout (CURLE_OPERATION_TIMEDOUT) is not in the list, so it ends the request on the attempt
  // where it happens.
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return true;
    default:
      return false;
  }
}

// Server certificate problems, which WinINet puts before the user in a dialog.
bool IsCertificateError(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_INVALIDCERTSTATUS;
}

// The error dialogs have no one to ask on Linux: they answer "cancelled".
constexpr int kCertificateDialogCancelled = -15;
// This value has no case of its own in Request, so an unanswered 401 or 407 ends in exception 105,
// while the certificate dialog's -15 ends in 133.
constexpr int kPasswordDialogCancelled = -1;

}  // namespace

WinINetHttpClient::WinINetHttpClient() : SystemHttpClient(L"WinINetHttpClient") {
  WinINetHttpClient::Reset();
}

WinINetHttpClient::~WinINetHttpClient() = default;

void WinINetHttpClient::Reset() {
  SystemHttpClient::Reset();
  UseSystemProxySettings = false;
}

std::wstring WinINetHttpClient::GetStatusText() const {
  return SystemHttpClient::GetStatusText(kStatusNames, std::size(kStatusNames));
}

// Throws without reading its arguments, so nothing is sent and status_ keeps the value of the last
// request.
std::vector<std::uint8_t> WinINetHttpClient::Put(const wchar_t*, const std::uint8_t*, std::int32_t) {
  ThrowHttpClientException(150, L"");
}

std::vector<std::uint8_t> WinINetHttpClient::Put(const std::wstring&, const std::vector<std::uint8_t>&) {
  ThrowHttpClientException(150, L"");
}

void WinINetHttpClient::SetPinnedCertificates(const std::vector<X509Certificate>&) {
  ThrowHttpClientException(150, L"Public Key Pinning");
}

void WinINetHttpClient::SetCertificateCallback(QORHttpClientLib::CertificateCallback, void*) {
  ThrowHttpClientException(150, L"Certificate Pinning");
}

// The missing client certificate is tested first and so wins when libcurl reports a certificate
// error as well. Request turns -9 into exception 106, -15 into 133 and -1 into 105.
int WinINetHttpClient::HandleSendError(const TransferResult& result, const SystemTls& tls) const {
  if (tls.ClientCertificateMissing()) return -9;
  if (IsCertificateError(result.code)) return kCertificateDialogCancelled;
  return -1;
}

std::vector<std::uint8_t> WinINetHttpClient::Request(HttpMethod method, const wchar_t* url,
                                                     const std::uint8_t* data, std::int32_t size) {
  const bool post = method == HttpMethod::kPost;
  status_ = 0;
  StatusCode = 0;
  CheckRequest(post ? RequestKind::kWithBody : RequestKind::kGet, url, data, size);
  const std::wstring urlForLog = Utils::ToWide(UrlForLog(Utils::ToNarrow(url, false)), "char");
  Log().LogDebugF(L"Connect (Address:%ls UseProxy:%ls)", urlForLog.c_str(), UseProxy ? L"TRUE" : L"FALSE");
  status_ = Connect(url, true);
  if (status_ != 0) {
    Log().LogErrorF(post ? L"Post:Connect() %ls" : L"Get:Connect() %ls", GetStatusText().c_str());
    ThrowHttpClientException(105, L"");
  }

  // Stands in until the outcome is known. When every attempt ends in a resend error, the loop runs
  // out with -6 still set and the switch below throws 105.
  status_ = -6;
  TransferRequest request = BaseRequest();
  request.method = method;
  request.http10 = true;
  if (post) {
    request.body = data;
    request.bodySize = static_cast<std::size_t>(size);
    request.headers.push_back("Content-Type: " + Utils::ToNarrow(QueryContentType, false));
  }
  // WinINet is handed the credentials with the connection and answers any challenge.
  const qorstd::WipedText user(Utils::ToNarrow(UserName, false));
  const qorstd::WipedText password = Utils::ToNarrowSecret(Password, false);
  request.user = &user;
  request.password = &password;
  request.httpAuth = CURLAUTH_ANY;
  // Declared outside the branch because request keeps their addresses, which must stay valid until
  // the last transfer.
  qorstd::WipedText proxyUser;
  qorstd::WipedText proxyPassword;
  if (UseProxy) {
    request.proxyMode = ProxyMode::kNamed;
    request.proxy = Utils::ToNarrow(ProxyAddress, false);
    proxyUser = Utils::ToNarrow(ProxyUserName, false);
    proxyPassword = Utils::ToNarrowSecret(ProxyPassword, false);
    request.proxyUser = &proxyUser;
    request.proxyPassword = &proxyPassword;
    request.proxyAuth = CURLAUTH_ANY;
  } else {
    request.proxyMode = UseSystemProxySettings ? ProxyMode::kLibraryDefault : ProxyMode::kDirect;
  }

  std::vector<std::uint8_t> body;
  TransferResult result;
  bool success = false;
  for (int attempt = 0; attempt < kMaxAttempts && !success; ++attempt) {
    // Each attempt gets its own object, so ClientCertificateMissing is asked about this attempt
    // alone. The object dies at the end of the pass, so request.tls is set anew each time and must
    // not be used after the loop.
    SystemTls tls(Log(), AuthCertificate, StoreFlags, nullptr);
    request.tls = &tls;
    if (!BoundNextAttempt(request)) {
      status_ = -1;
      break;
    }
    result = PerformTransfer(request, body);
    NoteTransfer(result);
    if (result.stage != TransferResult::Stage::kPerformed) {
      status_ = -12;
      break;
    }
    const long status = AnsweredStatus(result);
    // Without an answered status the libcurl code decides. The continue still uses up one attempt.
    if (status == 0) {
      if (!tls.ClientCertificateMissing() && IsResendError(result.code)) continue;
      status_ = HandleSendError(result, tls);
      break;
    }
    StatusCode = static_cast<std::int32_t>(status);
    if (status >= 200 && status <= 299) {
      success = true;
    } else if (status == 401 || status == 407) {
      // The password dialog: its answer "cancelled" ends the request.
      status_ = kPasswordDialogCancelled;
      break;
    } else if (status < 400) {
      // Statuses below 400 outside 200 to 299 succeed too: a 302 that arrives here is returned
      // with its body like a 200.
      success = true;
    } else {
      // Every error status fails, 506 and above included.
      status_ = -3;
      break;
    }
  }
  // A refused content type leaves success false, so status_ is not set to 0 below and the request
  // ends in an exception.
  if (success && post) success = CheckReplyContentType(result);
  if (success) status_ = 0;

  if (status_ != 0) {
    Log().LogErrorF(post ? L"Post %ls" : L"Get %ls", GetStatusText().c_str());
    // Every case throws, so none runs on into the next.
    switch (status_) {
      case -8:
        ThrowHttpClientException(114, L"");
      case -9:
        ThrowHttpClientException(106, L"");
      case -15:
        ThrowHttpClientException(133, L"");
      default:
        ThrowHttpClientException(105, L"");
    }
  }
  Log().LogDebug(post ? L"Post:Disconnect()" : L"Get:Disconnect()");
  // The caller gets a copy, and ResponseData keeps the body for later reads.
  ResponseData = std::move(body);
  return ResponseData;
}

}  // namespace QORHttpClientLib
