/*
 * Runs a request as up to three transfers, answering authentication challenges from the server or
 * proxy between them, and turns the outcome into a returned body or an exception. Request drives
 * everything: it validates and splits the URL, fills one TransferRequest, and gives each attempt a
 * new SystemTls, whose server check leads back to AcceptServerCertificate during the handshake.
 * status_ holds a failure code from before the first transfer until success is certain, and its
 * final value selects the exception.
 */
#include "httpclient/WinHttpClient.h"

#include <iterator>

#include "httpclient/HttpClientException.h"
#include "httpclient/SystemTls.h"
#include "httpclient/Utils.h"

namespace QORHttpClientLib {
namespace {

// The statuses of this back end beyond the shared ones.
constexpr SystemHttpClient::StatusName kStatusNames[] = {
    {-14, L"INT_SERVER_AUTH_REQUIRED - wrong username or password"},
    {-15, L"INT_PROXY_AUTH_REQUIRED - wrong username or password"},
};

// The first offered of the schemes WinHTTP prefers; 0 when none is offered.
unsigned long ChooseAuthScheme(unsigned long offered) {
  // The list's order is the preference, not the order of the server's offer: with Basic and NTLM
  // offered, NTLM is chosen.
  for (unsigned long scheme : {CURLAUTH_NEGOTIATE, CURLAUTH_NTLM, CURLAUTH_DIGEST, CURLAUTH_BASIC})
    if ((offered & scheme) != 0) return scheme;
  return 0;
}

const wchar_t* VerbName(HttpMethod method) {
  switch (method) {
    case HttpMethod::kGet:
      return L"Get";
    case HttpMethod::kPut:
      return L"Put";
    default:
      return L"Post";
  }
}

}  // namespace

// Starts the object from the same state a later Reset restores, the base class's fields included.
WinHttpClient::WinHttpClient() : SystemHttpClient(L"WinHttpClient") { WinHttpClient::Reset(); }

WinHttpClient::~WinHttpClient() = default;

void WinHttpClient::Reset() {
  SystemHttpClient::Reset();
  UseDefaultProxy = false;
}

std::wstring WinHttpClient::GetStatusText() const {
  return SystemHttpClient::GetStatusText(kStatusNames, std::size(kStatusNames));
}

std::vector<std::uint8_t> WinHttpClient::Put(const wchar_t* url, const std::uint8_t* data,
                                             std::int32_t size) {
  return Request(HttpMethod::kPut, url, data, size);
}

// The attempts share one request, so what a challenge adds stays for the next: a 407, then a 401,
// then a 200 uses up all three, the last carrying both sets of credentials.
std::vector<std::uint8_t> WinHttpClient::Request(HttpMethod method, const wchar_t* url,
                                                 const std::uint8_t* data, std::int32_t size) {
  status_ = 0;
  StatusCode = 0;
  CheckRequest(method == HttpMethod::kGet ? RequestKind::kGet : RequestKind::kWithBody, url, data, size);
  const std::wstring urlForLog = Utils::ToWide(UrlForLog(Utils::ToNarrow(url, false)), "char");
  Log().LogDebugF(L"Connect (Address:%ls UseProxy:%ls)", urlForLog.c_str(), UseProxy ? L"TRUE" : L"FALSE");
  status_ = Connect(url, false);
  if (status_ != 0) {
    Log().LogErrorF(L"Post:Connect() %ls", GetStatusText().c_str());
    ThrowHttpClientException(105, L"");
  }

  // Assumes failure from here on. A break that sets no code of its own leaves the last one
  // standing, and only confirmed success replaces it with 0.
  status_ = -6;
  TransferRequest request = BaseRequest();
  request.method = method;
  if (method != HttpMethod::kGet) {
    request.body = data;
    request.bodySize = static_cast<std::size_t>(size);
    request.headers.push_back("Content-Type: " + Utils::ToNarrow(QueryContentType, false));
  }
  if (UseProxy) {
    request.proxyMode = ProxyMode::kNamed;
    request.proxy = Utils::ToNarrow(ProxyAddress, false);
  } else {
    // A named proxy takes precedence; UseDefaultProxy counts only when UseProxy is off.
    request.proxyMode = UseDefaultProxy ? ProxyMode::kLibraryDefault : ProxyMode::kDirect;
  }
  // The request keeps pointers to these texts, so they are declared outside the loop and outlive
  // every attempt that uses them.
  qorstd::WipedText user;
  qorstd::WipedText password;
  qorstd::WipedText proxyUser;
  qorstd::WipedText proxyPassword;

  std::vector<std::uint8_t> body;
  TransferResult result;
  bool success = false;
  for (int attempt = 0; attempt < kMaxAttempts && !success; ++attempt) {
    // The server's certificate is judged only on HTTPS, and only with a callback or pins.
    SystemTls::ServerCheck check;
    if (secure_ && (HasCertificateCallback() || !PinnedCertificates.empty()))
      check = [this](const std::vector<std::uint8_t>& der) { return AcceptServerCertificate(der); };
    // A new object per attempt starts with both failure flags clear, and request.tls is set again
    // because the previous attempt's object is gone.
    SystemTls tls(Log(), AuthCertificate, StoreFlags, std::move(check));
    request.tls = &tls;
    if (!BoundNextAttempt(request)) {
      status_ = -1;
      break;
    }
    result = PerformTransfer(request, body);
    // Noted before any break below, so the error record includes the transfer's own message.
    NoteTransfer(result);
    if (result.stage != TransferResult::Stage::kPerformed) {
      status_ = -12;
      break;
    }
    const long status = AnsweredStatus(result);
    if (status == 0) {
      // A refused server certificate ends the request; so does any other send error.
      if (!tls.ServerCertificateRejected()) status_ = tls.ClientCertificateMissing() ? -9 : -1;
      break;
    }
    StatusCode = static_cast<std::int32_t>(status);
    Log().LogDebugF(L"HTTP STATUS %d", StatusCode);
    if (status >= 200 && status <= 299) {
      success = true;
    } else if (status == 401) {
      const unsigned long scheme = ChooseAuthScheme(result.httpAuthAvailable);
      // Without a scheme both sides know, another attempt could not differ, so the loop ends.
      if (scheme == 0) break;
      user = Utils::ToNarrow(UserName, false);
      password = Utils::ToNarrowSecret(Password, false);
      request.user = &user;
      request.password = &password;
      request.httpAuth = scheme;
      // Provisional: it stands if the attempts run out on further 401 replies, and a later success
      // clears it.
      status_ = -14;
    } else if (status == 407) {
      const unsigned long scheme = ChooseAuthScheme(result.proxyAuthAvailable);
      // The proxy credentials go only to the proxy named by UseProxy; a 407 met in the other proxy
      // modes ends the request.
      if (scheme == 0 || !UseProxy) break;
      proxyUser = Utils::ToNarrow(ProxyUserName, false);
      proxyPassword = Utils::ToNarrowSecret(ProxyPassword, false);
      request.proxyUser = &proxyUser;
      request.proxyPassword = &proxyPassword;
      request.proxyAuth = scheme;
      status_ = -15;
    } else if (status < 400) {
      success = true;
    } else {
      status_ = -3;
      break;
    }
  }
  // A GET reply is not held to ReplyContentType. For the other methods a mismatch turns success
  // back off, which keeps status_ from being cleared below.
  if (success && method != HttpMethod::kGet) success = CheckReplyContentType(result);
  if (success) status_ = 0;

  if (status_ != 0) {
    Log().LogErrorF(L"%ls %ls", VerbName(method), GetStatusText().c_str());
    // No case has a break, so the switch relies on ThrowHttpClientException not returning.
    switch (status_) {
      case -8:
        ThrowHttpClientException(114, L"");
      case -9:
        ThrowHttpClientException(106, L"");
      case -14:
      case -15:
        ThrowHttpClientException(121, L"");
      default:
        ThrowHttpClientException(105, L"");
    }
  }
  Log().LogDebug(L"Post:Disconnect()");
  // Reached only on success, since each failure above throws. The caller gets a copy, and
  // ResponseData keeps the body.
  ResponseData = std::move(body);
  return ResponseData;
}

// The callback and the pins must both agree when both are set, and the callback is asked first. A
// false result here makes OnVerify end the handshake.
bool WinHttpClient::AcceptServerCertificate(const std::vector<std::uint8_t>& certificate) {
  if (HasCertificateCallback()) {
    bool accept = false;
    if (!CallCertificateCallback(certificate, accept) || !accept) return false;
  }
  if (!PinnedCertificates.empty()) {
    bool match = false;
    if (!VerifyCertPubKeyPinningWhitelist(certificate, match) || !match) return false;
  }
  return true;
}

// The return value tells whether the comparison could be made, match what it found; the caller
// needs both to be true. Public keys are compared rather than whole certificates, so a renewed
// certificate with the same key still matches its pin.
bool WinHttpClient::VerifyCertPubKeyPinningWhitelist(const std::vector<std::uint8_t>& certificate,
                                                     bool& match) const {
  match = false;
  try {
    // The certificate class takes a 32-bit length, so a larger size is refused before the cast
    // could change it.
    if (certificate.size() > static_cast<std::size_t>(INT32_MAX)) ThrowHttpClientException(102, L"");
    X509Certificate server(certificate.data(), static_cast<std::int32_t>(certificate.size()));
    const std::vector<std::uint8_t> serverKey = GetPublicKeyInfoDer(server.GetX509());
    for (const X509Certificate& pinned : PinnedCertificates) {
      if (GetPublicKeyInfoDer(pinned.GetX509()) == serverKey) {
        match = true;
        break;
      }
    }
    return true;
  } catch (const HttpClientException&) {
    Log().LogError(L"VerifyCertPubKeyPinningWhitelist(): failed");
    return false;
  }
}

}  // namespace QORHttpClientLib
