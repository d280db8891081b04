// MrvSetTimeStampOptions: the client it builds, its settings and authentication, and
// requests through it to a local authority (HTTP, and HTTPS demanding a client certificate).
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <strings.h>

#include <filesystem>
#include <fstream>

#include "api/LibraryContext.h"
#include "api/StoreHandle.h"
#include "httpclient/CurlHttpClient.h"
#include "httpclient/HttpClientException.h"
#include "httpclient/WinHttpClient.h"
#include "httpclient/WinINetHttpClient.h"
#include "platform/certstore/CertStore.h"
#include "platform/common/DataFolders.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/peers/PeerProcess.h"
#include "tests/peers/ScriptedPeer.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace apitest;
using MrvApi::MrvLibraryContext;

// Sets time-stamp options through the exported call and checks the client that the library context
// then holds. Options gives a record that is accepted as it stands, and Bundle fetches the shared
// bundle of client, HTTP back end and authentication certificate. The earlier tests read the
// bundle's fields; the later ones send a request with StampThroughLibraryClient to local peers.
// The bundle is state of the one context instance, so a test must fetch it again after each
// settings call, and the fixture resets it at the end.
MrvTimeStampOptions Options(std::int32_t transportKind, const wchar_t* url = L"http://127.0.0.1:1/tsa") {
  MrvTimeStampOptions options{};
  options.transportKind = transportKind;
  // The record keeps only the pointer, so a caller that builds the URL at run time must keep its
  // wide string alive until the settings call has returned.
  options.url = url;
  options.hashAlgorithm = 3;
  return options;
}

// The caller gets a share of its own, so a bundle held in a test stays valid after later options
// replace it in the context. The result is null once options have been refused.
std::shared_ptr<MrvApi::TimeStampBundle> Bundle() {
  return MrvLibraryContext::Instance().GetTimeStampBundle();
}

class TimeStampOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libcurl takes proxies from such variables by itself. One set on the host could send the
    // loopback requests through a proxy and spoil the checks on proxy use.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
  }
  void TearDown() override { MrvLibraryContext::Instance().ResetTimeStampClient(); }
};

TEST_F(TimeStampOptionsTest, TransportKindsMakeTheirBackEnds) {
  MrvTimeStampOptions options = Options(1);
  options.proxyAddress = L"http://127.0.0.1:3128";
  options.proxyUser = L"proxy-user";
  options.proxyPassword = L"proxy-secret";
  // One record with the proxy fields filled serves all eight kinds, so any difference between the
  // clients comes from the kind alone.
  for (std::int32_t kind = 1; kind <= 8; ++kind) {
    SCOPED_TRACE(kind);
    options.transportKind = kind;
    ASSERT_EQ(MrvSetTimeStampOptions(&options), MRV_OK);
    const auto bundle = Bundle();
    ASSERT_NE(bundle, nullptr);
    QORHttpClientLib::HttpClient* http = bundle->client->m_pClient;
    // The client holds a plain pointer to the back end that the bundle owns. Because both are the
    // same object, settings read or changed through bundle->http are those the client uses.
    ASSERT_EQ(http, bundle->http.get());
    // The last kind of each back end takes the named proxy. For the others the fields must stay
    // empty although the record carries them: kind 4 gives UseProxy false and an empty address.
    const bool named = kind == 2 || kind == 5 || kind == 8;
    EXPECT_EQ(http->UseProxy, named);
    EXPECT_EQ(http->ProxyAddress, named ? L"http://127.0.0.1:3128" : L"");
    EXPECT_EQ(http->ProxyUserName, named ? L"proxy-user" : L"");
    if (kind <= 2) {
      // dynamic_cast gives null for any other class, so the assertion proves which back end was
      // built: kinds 1 and 2 curl, 3 to 5 WinINet, 6 to 8 WinHTTP.
      auto* curl = dynamic_cast<QORHttpClientLib::CurlHttpClient*>(http);
      ASSERT_NE(curl, nullptr);
      EXPECT_EQ(curl->ConnectTimeout, 300);
    } else if (kind <= 5) {
      auto* winINet = dynamic_cast<QORHttpClientLib::WinINetHttpClient*>(http);
      ASSERT_NE(winINet, nullptr);
      // Kind 3 follows the system's proxy settings, kind 5 the named proxy, and kind 4 neither of
      // them.
      EXPECT_EQ(winINet->UseSystemProxySettings, kind == 3);
    } else {
      auto* winHttp = dynamic_cast<QORHttpClientLib::WinHttpClient*>(http);
      ASSERT_NE(winHttp, nullptr);
      EXPECT_EQ(winHttp->UseDefaultProxy, kind == 6);
    }
    EXPECT_EQ(MrvLibraryContext::Instance().GetLastTransportKind(), kind);
  }
}

TEST_F(TimeStampOptionsTest, RefusedOptionsLeaveNoClient) {
  MrvTimeStampOptions options = Options(1);
  ASSERT_EQ(MrvSetTimeStampOptions(&options), MRV_OK);
  // A weak pointer, so that the test itself does not keep the first bundle alive and can see
  // further down that it was freed.
  const std::weak_ptr<MrvApi::TimeStampBundle> first = Bundle();
  EXPECT_EQ(MrvSetTimeStampOptions(nullptr), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(Bundle(), first.lock());  // a null record changes nothing

  for (std::int32_t kind : {0, 9, -1}) {
    // A good client is set again in each round. Otherwise the null bundle after the refusal could
    // be left over from the round before.
    ASSERT_EQ(MrvSetTimeStampOptions(&options), MRV_OK);
    options.transportKind = kind;
    EXPECT_EQ(MrvSetTimeStampOptions(&options), MRV_NTE_INVALID_PARAMETER);
    EXPECT_EQ(Bundle(), nullptr);
    EXPECT_EQ(MrvLibraryContext::Instance().GetLastTransportKind(), 0);
    options.transportKind = 1;
  }
  EXPECT_TRUE(first.expired());  // replaced clients are freed

  // Authentication by certificate needs a live certificate handle in the variable.
  Store store = OpenPkcs12("ee-rsa.p12");
  // A live handle of the wrong kind: the pointer is not null and names an open store, so only a
  // check of the handle's kind can refuse it.
  MrvCertificateHandle* notACertificate = reinterpret_cast<MrvCertificateHandle*>(store.get());
  MrvCertificateHandle* none = nullptr;
  options.authKind = 3;
  for (MrvCertificateHandle** variable :
       {&notACertificate, &none, static_cast<MrvCertificateHandle**>(nullptr)}) {
    // A separate record without authentication restores a client, because options itself now asks
    // for a certificate and would be refused.
    const MrvTimeStampOptions plain = Options(1);
    ASSERT_EQ(MrvSetTimeStampOptions(&plain), MRV_OK);
    options.authCertificate = variable;
    // All three cases give the handle code, even the missing variable, and not the parameter code
    // that a bad transport kind gives.
    EXPECT_EQ(MrvSetTimeStampOptions(&options), MRV_NTE_INVALID_HANDLE);
    EXPECT_EQ(Bundle(), nullptr);
  }
}

TEST_F(TimeStampOptionsTest, RequestSettingsAndAuthentication) {
  MrvTimeStampOptions options = Options(1, L"https://tsa.example.test/tsa");
  options.hashAlgorithm = 7;
  options.policyOid = "1.2.3.4.1";
  options.authKind = 2;
  options.authUser = L"user";
  options.authPassword = L"secret";
  ASSERT_EQ(MrvSetTimeStampOptions(&options), MRV_OK);
  auto bundle = Bundle();
  EXPECT_EQ(bundle->client->m_wszTsaAddress, L"https://tsa.example.test/tsa");
  EXPECT_EQ(bundle->client->m_eHashAlg, QORTsp2Lib::tspHashNone);
  EXPECT_EQ(bundle->client->Policy, "1.2.3.4.1");
  EXPECT_EQ(bundle->http->UserName, L"user");
  EXPECT_EQ(bundle->http->Password, L"secret");
  EXPECT_EQ(bundle->http->AuthCertificate, nullptr);
  EXPECT_EQ(MrvLibraryContext::Instance().GetLastAuthKind(), 2);

  // Kinds other than 2 and 3 read none of the authentication fields.
  Certificate client = LoadPem("tls-client.pem");
  // The option takes the address of a variable that holds the handle, not the handle itself.
  MrvCertificateHandle* variable = client.get();
  options.hashAlgorithm = 5;
  options.authCertificate = &variable;
  // The record still carries the user, the password and a valid certificate variable, so the empty
  // fields show that the kind alone decides what is read.
  for (std::int32_t kind : {0, 1, 4, 5}) {
    options.authKind = kind;
    ASSERT_EQ(MrvSetTimeStampOptions(&options), MRV_OK);
    bundle = Bundle();
    EXPECT_EQ(bundle->client->m_eHashAlg, QORTsp2Lib::tspHashSHA512);
    EXPECT_EQ(bundle->http->UserName, L"");
    EXPECT_EQ(bundle->http->AuthCertificate, nullptr);
  }
  options.authKind = 3;
  ASSERT_EQ(MrvSetTimeStampOptions(&options), MRV_OK);
  bundle = Bundle();
  ASSERT_NE(bundle->http->AuthCertificate, nullptr);
  // The back end only points at the certificate; the bundle owns it and so must outlive any
  // request.
  EXPECT_EQ(bundle->http->AuthCertificate, bundle->authCertificate.get());
  EXPECT_FALSE(bundle->http->AuthCertificate->HasPrivateKey());  // the signing call's store attaches it
  // X509_cmp gives 0 for equal certificates. It compares contents, as the fixture is parsed here
  // into an object of its own.
  EXPECT_EQ(X509_cmp(bundle->http->AuthCertificate->GetX509(),
                     mrvtest::ReadPemCertificate(mrvtest::FixturePath("tls-client.pem")).get()),
            0);
}

// A time stamp through the library's client over SHA-256 of some bytes; "" on success,
// else the failure.
std::string StampThroughLibraryClient(const MrvApi::StoreRecord* authStore) {
  const auto bundle = Bundle();
  if (!bundle) return "no client";
  // The lock covers attaching the key as well as the request, since both work on objects shared
  // through the context. The bundle is declared before the lock, so the mutex still exists when
  // the lock is released.
  std::lock_guard lock(bundle->mutex);
  try {
    // With a null store the key is not attached, and the request goes out with the client just as
    // the options left it.
    if (authStore != nullptr && bundle->authCertificate) authStore->AttachAuthKey(*bundle->authCertificate);
    std::vector<unsigned char> hash(SHA256_DIGEST_LENGTH);
    const std::string data = "stamped";
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), hash.data());
    const auto token = bundle->client->TimeStamp(hash, false);
    return token ? "" : "no token";
  } catch (const qorstd::QORException& e) {
    // The text joins class name and error number, so a test can compare both at once, as the
    // signing store test does with number 112.
    return e.GetClassName() + " " + std::to_string(e.GetErrorNumber());
  }
}

TEST_F(TimeStampOptionsTest, TheLibraryClientReachesTheAuthority) {
  mrvtest::HttpPeer tsa({"--tsa-config", mrvtest::FixturePath("tsa.cnf")});
  const std::string url = tsa.Url("/tsa");
  const std::wstring wideUrl(url.begin(), url.end());
  // One kind for each back end, each using neither a system proxy nor a named one, so the request
  // goes straight to the local peer.
  for (std::int32_t kind : {1, 4, 7}) {
    SCOPED_TRACE(kind);
    MrvTimeStampOptions options = Options(kind, wideUrl.c_str());
    ASSERT_EQ(MrvSetTimeStampOptions(&options), MRV_OK);
    EXPECT_EQ(StampThroughLibraryClient(nullptr), "");
  }
}

// Basic credentials reach the authority as the Base64 of the UTF-8 bytes of "user:password"
// on every transport kind, through a named proxy too, for a password outside ASCII as well.
TEST_F(TimeStampOptionsTest, BasicCredentialsTravelAsUtf8OnEveryKind) {
  // The accented letters take two bytes each in UTF-8: U+017E becomes C5 BE. The 15 characters
  // thus make 19 bytes, and a conversion through another code page would change the expected
  // header.
  const std::string password = "heslo-\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD";
  const wchar_t* widePassword = L"heslo-\u017Elu\u0165ou\u010Dk\u00FD";
  const std::string expected = "Basic " + mrvtest::ToBase64("user:" + password);
  // Each kind its own path: a challenge, then a reply that is no token (the request is what
  // counts here).
  nlohmann::json script;
  for (std::int32_t kind = 1; kind <= 8; ++kind) {
    // The 401 comes first for clients that send credentials only after a challenge; the second
    // reply lets the exchange end.
    script["/tsa" + std::to_string(kind)] = nlohmann::json::array(
        {{{"status", 401}, {"headers", {{"WWW-Authenticate", "Basic realm=\"mrv-test\""}}}, {"body", "who"}},
         {{"headers", {{"Content-Type", "application/timestamp-reply"}}}, {"body", "no token"}}});
  }
  const mrvtest::ScriptedPeer peer(script);
  const mrvtest::TinyProxy proxy("proxyuser", "proxypass");
  const std::string proxyText = proxy.Address();
  const std::wstring proxyAddress(proxyText.begin(), proxyText.end());
  for (std::int32_t kind = 1; kind <= 8; ++kind) {
    SCOPED_TRACE(kind);
    const std::string path = "/tsa" + std::to_string(kind);
    const std::string narrowUrl = peer.Url(path);
    const std::wstring url(narrowUrl.begin(), narrowUrl.end());
    MrvTimeStampOptions options = Options(kind, url.c_str());
    options.proxyAddress = proxyAddress.c_str();  // kinds 2, 5 and 8
    options.proxyUser = L"proxyuser";
    options.proxyPassword = L"proxypass";
    options.authKind = MRV_TSA_AUTH_BASIC;
    options.authUser = L"user";
    options.authPassword = widePassword;
    ASSERT_EQ(MrvSetTimeStampOptions(&options), MRV_OK);
    EXPECT_NE(StampThroughLibraryClient(nullptr), "");

    std::size_t sent = 0;
    bool proxied = false;  // tinyproxy names itself in Via
    for (const auto& request : peer.Requests()) {
      // The peer's record holds the requests of the earlier kinds too; the path picks out those of
      // this one.
      if (request["path"] != path) continue;
      for (const auto& header : request["headers"]) {
        const std::string name = header[0];
        // Header names are compared without regard to case, because HTTP leaves their case open
        // and each back end may write them differently.
        proxied = proxied || strcasecmp(name.c_str(), "Via") == 0;
        if (strcasecmp(name.c_str(), "Authorization") != 0) continue;
        EXPECT_EQ(header[1], expected);
        ++sent;
      }
    }
    // At least one and not exactly one, as a client may send the credentials before the challenge
    // and again after it.
    EXPECT_GE(sent, 1u) << "no credentials reached the authority";
    EXPECT_EQ(proxied, kind == 2 || kind == 5 || kind == 8);
  }
}

TEST_F(TimeStampOptionsTest, ClientCertificateKeyComesFromTheSigningStore) {
  const TlsClientStores stores;
  Store store = stores.OpenSigningStore();
  MrvStoreHandle* storeHandle = store.get();
  const auto record = MrvApi::FindHandle<MrvApi::StoreRecord>(storeHandle);
  Store other = OpenPkcs12("ee-rsa.p12");
  const auto otherRecord = MrvApi::FindHandle<MrvApi::StoreRecord>(other.get());

  mrvtest::HttpPeer tsa(TlsClientStores::AuthorityOptions());
  const std::string url = tsa.Url("/tsa", true);
  const std::wstring wideUrl(url.begin(), url.end());
  Certificate client = LoadPem("tls-client.pem");
  MrvCertificateHandle* variable = client.get();
  MrvTimeStampOptions settings = Options(7, wideUrl.c_str());
  settings.authKind = 3;
  settings.authCertificate = &variable;
  ASSERT_EQ(MrvSetTimeStampOptions(&settings), MRV_OK);
  EXPECT_EQ(StampThroughLibraryClient(record.get()), "");
  // A store without the key: the HTTP library's 112.
  ASSERT_EQ(MrvSetTimeStampOptions(&settings), MRV_OK);
  // The settings were applied again just before this, because the first stamp attached the key to
  // the old bundle's certificate. The new bundle starts without a key, and this store has none for
  // that certificate.
  EXPECT_EQ(StampThroughLibraryClient(otherRecord.get()), "class QORHttpClientLib::HttpClientException 112");
  // Without a client certificate the server refuses the connection.
  settings.authKind = 0;
  // The certificate variable is still set in the record, but kind 0 does not read it, so the
  // client has nothing to present.
  ASSERT_EQ(MrvSetTimeStampOptions(&settings), MRV_OK);
  EXPECT_NE(StampThroughLibraryClient(nullptr), "");
}

}  // namespace
