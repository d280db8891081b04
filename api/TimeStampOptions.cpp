// MrvSetTimeStampOptions: the library's time-stamp client over one HTTP back end.

#include <memory>
#include <string>
#include <string_view>

#include "MorvaneExt.h"
#include "api/ExceptionMapper.h"
#include "api/LibraryContext.h"
#include "api/ResultCodes.h"
#include "api/StoreHandle.h"
#include "foundation/qorstd/Convert.h"
#include "httpclient/CurlHttpClient.h"
#include "httpclient/WinHttpClient.h"
#include "httpclient/WinINetHttpClient.h"

namespace MrvApi {
namespace {

// The curl back end's own default is 5 seconds.
constexpr int kCurlConnectTimeout = 300;

// Building a std::wstring from a null pointer is undefined, so an option left null becomes an
// empty string.
std::wstring Text(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

// Serves the one transport kind of each back end that takes a proxy from the caller. It works on
// the base class, so curl, WinINet and WinHTTP are given the same fields.
void UseNamedProxy(QORHttpClientLib::HttpClient& client, const MrvTimeStampOptions& options) {
  client.UseProxy = true;
  client.ProxyAddress = Text(options.proxyAddress);
  client.ProxyUserName = Text(options.proxyUser);
  client.ProxyPassword = options.proxyPassword;
}

// The back end of a transport kind with its settings; null for a kind outside 1..8.
std::unique_ptr<QORHttpClientLib::HttpClient> MakeHttpClient(const MrvTimeStampOptions& options) {
  // Kinds are grouped by back end, and within a group the kind changes only the proxy settings.
  // The plain curl, WinINet direct and WinHTTP no-proxy kinds set none, which leaves the client's
  // proxy fields as constructed.
  switch (options.transportKind) {
    case MRV_TRANSPORT_CURL:
    case MRV_TRANSPORT_CURL_PROXY: {
      auto client = std::make_unique<QORHttpClientLib::CurlHttpClient>();
      client->ConnectTimeout = kCurlConnectTimeout;
      if (options.transportKind == MRV_TRANSPORT_CURL_PROXY) UseNamedProxy(*client, options);
      return client;
    }
    case MRV_TRANSPORT_WININET_SYSTEM_PROXY:
    case MRV_TRANSPORT_WININET_DIRECT:
    case MRV_TRANSPORT_WININET_PROXY: {
      auto client = std::make_unique<QORHttpClientLib::WinINetHttpClient>();
      if (options.transportKind == MRV_TRANSPORT_WININET_SYSTEM_PROXY) client->UseSystemProxySettings = true;
      if (options.transportKind == MRV_TRANSPORT_WININET_PROXY) UseNamedProxy(*client, options);
      return client;
    }
    case MRV_TRANSPORT_WINHTTP_DEFAULT_PROXY:
    case MRV_TRANSPORT_WINHTTP_NO_PROXY:
    case MRV_TRANSPORT_WINHTTP_PROXY: {
      auto client = std::make_unique<QORHttpClientLib::WinHttpClient>();
      if (options.transportKind == MRV_TRANSPORT_WINHTTP_DEFAULT_PROXY) client->UseDefaultProxy = true;
      if (options.transportKind == MRV_TRANSPORT_WINHTTP_PROXY) UseNamedProxy(*client, options);
      return client;
    }
    default:
      return nullptr;
  }
}

// A number outside the range becomes tspHashNone and the call goes on, unlike an unknown transport
// kind, which makes it fail.
QORTsp2Lib::TspHashAlgorithm RequestHash(std::int32_t hashAlgorithm) {
  if (hashAlgorithm < QORTsp2Lib::tspHashSHA1 || hashAlgorithm > QORTsp2Lib::tspHashSHA512)
    return QORTsp2Lib::tspHashNone;
  return static_cast<QORTsp2Lib::TspHashAlgorithm>(hashAlgorithm);
}

// The authentication certificate of kind 3, without a key yet; null when the variable
// holds no live certificate handle.
std::unique_ptr<QORHttpClientLib::X509Certificate> AuthCertificateOf(MrvCertificateHandle** variable) {
  // The option points to the caller's handle variable, not to the handle itself, so there are two
  // levels to test: the pointer here and the handle it leads to below.
  if (variable == nullptr) return nullptr;
  LockedHandle<CertificateRecord> handle = LockHandle<CertificateRecord>(*variable);
  if (!handle) return nullptr;
  // The certificate is exported and rebuilt as the HTTP client's own type, so the options do not
  // depend on the caller's handle afterwards. The key follows at signing time, through
  // AttachAuthKey.
  const qorstd::QORByteArray der = handle->Get().Export();
  return std::make_unique<QORHttpClientLib::X509Certificate>(der.GetData(),
                                                             static_cast<std::int32_t>(der.size()));
}

}  // namespace

// Builds a complete new bundle aside and publishes it as the last step. A signing call that
// already holds the previous bundle through its shared_ptr can finish with it undisturbed.
std::int32_t MrvLibraryContext::SetTimeStampOptions(const MrvTimeStampOptions& options) {
  const std::int32_t result = Guarded(kTimeStampOptions, [&] {
    // All six texts are checked whatever the transport and authentication kinds, so an ill-formed
    // proxy name is refused even when no proxy would be used.
    for (const wchar_t* text : {options.proxyAddress, options.proxyUser, options.proxyPassword, options.url,
                                options.authUser, options.authPassword}) {
      if (!qorstd::IsUnicodeText(text)) return kInvalidParameter;
    }
    // The null test has to come first, since a string_view cannot be made from a null pointer.
    if (options.policyOid != nullptr && !qorstd::IsUnicodeText(std::string_view(options.policyOid)))
      return kInvalidParameter;
    auto bundle = std::make_shared<TimeStampBundle>();
    bundle->client = std::make_unique<QORTsp2Lib::TspClientHttp>();
    bundle->http = MakeHttpClient(options);
    if (!bundle->http) return kInvalidParameter;
    // A kind that is neither basic nor certificate sets no credentials and is not treated as an
    // error.
    if (options.authKind == MRV_TSA_AUTH_BASIC) {
      bundle->http->UserName = Text(options.authUser);
      bundle->http->Password = options.authPassword;
    } else if (options.authKind == MRV_TSA_AUTH_CERTIFICATE) {
      bundle->authCertificate = AuthCertificateOf(options.authCertificate);
      if (!bundle->authCertificate) return kInvalidHandle;
      // The HTTP client gets a bare pointer, so the certificate is owned by the same bundle and
      // must live as long as the client does.
      bundle->http->AuthCertificate = bundle->authCertificate.get();
    }
    // Another bare pointer within the bundle: the time-stamp client uses the HTTP client but does
    // not own it here. This is why LentClient holds the whole bundle and not just the client.
    bundle->client->m_pClient = bundle->http.get();
    bundle->client->m_wszTsaAddress = Text(options.url);
    bundle->client->Policy = options.policyOid != nullptr ? options.policyOid : "";
    bundle->client->m_eHashAlg = RequestHash(options.hashAlgorithm);
    // The bundle is moved away, so nothing after this line may use it.
    SetTimeStampBundle(std::move(bundle), options.authKind, options.transportKind);
    return kOk;
  });
  // A failed call never leaves the previous client in force.
  if (result != kOk) ResetTimeStampClient();
  return result;
}

}  // namespace MrvApi

MRV_API int32_t MrvSetTimeStampOptions(const MrvTimeStampOptions* options) {
  // Returns before the library context is reached, so a client set earlier stays as it was. The
  // reset on failure applies to calls that do pass options.
  if (options == nullptr) return MrvApi::kInvalidParameter;
  return MrvApi::MrvLibraryContext::Instance().SetTimeStampOptions(*options);
}
