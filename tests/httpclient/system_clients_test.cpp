/*
 * Runs the WinHTTP and WinINet back ends through the same HttpClient calls against local peers and
 * a local proxy, and compares the number CodeOf gives for each call, where 0 stands for success.
 * Query parameters in the URL tell the peer how to answer, so a test picks the reply by its path.
 * The TLS tests first point the current user's certificate stores at a scratch folder, then fill
 * them step by step and watch the code change. Expected codes differ between the back ends in
 * places, and those differences are part of what is pinned down here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "httpclient/HttpClientKey.h"
#include "httpclient/WinHttpClient.h"
#include "httpclient/WinINetHttpClient.h"
#include "platform/certstore/CertStore.h"
#include "platform/common/DataFolders.h"
#include "tests/httpclient/HttpTestSupport.h"

namespace {

using httptest::CodeOf;
using httptest::Text;
using httptest::Wide;
using QORHttpClientLib::HttpClient;
using QORHttpClientLib::WinHttpClient;
using QORHttpClientLib::WinINetHttpClient;
using QORHttpClientLib::X509Certificate;

const std::vector<std::uint8_t> kBody = {'q', 'u', 'e', 'r', 'y'};

// The user's stores live in a scratch folder for the test's length.
class ScratchStores {
 public:
  ScratchStores() {
    // The process id keeps test processes that run side by side apart. Within one process each
    // instance gets the same path, so two must not be alive at once.
    folder_ = std::filesystem::temp_directory_path() / ("mrv-http-stores-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    platform::SetStoresRoot(platform::Scope::CurrentUser, folder_);
  }
  ~ScratchStores() {
    // The root stops naming the folder before the folder is deleted.
    platform::SetStoresRoot(platform::Scope::CurrentUser, {});
    // The error_code overload reports a file system failure instead of throwing it, since an
    // exception leaving a destructor would end the whole test run.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // The ASSERT macros return from this function only, which is why it is void. After a failure
  // here the calling test is marked failed but runs on, so later expectations may fail as a
  // consequence.
  void Add(const std::string& store, const std::string& derFixture) const {
    platform::certstore::OpenOptions options;
    auto opened = platform::certstore::CertStore::Open(store, options);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->Add(mrvtest::ReadFile(mrvtest::FixturePath(derFixture))));
  }
  // A certificate of "MY" with its private key kept by the key storage layer.
  void AddWithKey(const std::string& derFixture, const std::string& keyFixture) const {
    platform::certstore::OpenOptions options;
    auto opened = platform::certstore::CertStore::Open("MY", options);
    ASSERT_TRUE(opened);
    platform::certstore::Thumbprint thumbprint{};
    // Add also hands back the thumbprint, which ties the imported key to this certificate, so the
    // certificate has to go in first.
    ASSERT_TRUE(opened->Add(mrvtest::ReadFile(mrvtest::FixturePath(derFixture)), &thumbprint));
    platform::certstore::KeyProvInfo info;
    // The container is named after the key file, as in "http-test-tls-client.key", so the EC and
    // the RSA key do not share one.
    info.container = "http-test-" + keyFixture;
    ASSERT_TRUE(
        opened->ImportPrivateKey(thumbprint, mrvtest::ReadText(mrvtest::FixturePath(keyFixture)), info));
  }

 private:
  std::filesystem::path folder_;
};

class SystemClientsTest : public ::testing::Test {
 protected:
  // Both back ends, configured alike.
  static std::vector<std::unique_ptr<HttpClient>> Clients() {
    std::vector<std::unique_ptr<HttpClient>> clients;
    // The order is fixed: tests take index 0 as WinHTTP and index 1 as WinINet.
    clients.push_back(std::make_unique<WinHttpClient>());
    clients.push_back(std::make_unique<WinINetHttpClient>());
    for (auto& c : clients) {
      c->QueryContentType = L"application/timestamp-query";
      c->ReplyContentType = L"application/timestamp-reply";
    }
    return clients;
  }
};

// The rows show how the codes divide. A refused status gives 105 and a reply type that does not
// contain the expected text gives 114, with case counting. An unanswered challenge is 121 on
// WinHTTP but the general 105 on WinINet.
TEST_F(SystemClientsTest, RepliesMapToCodesByEachBackEndsRules) {
  struct Case {
    const char* path;
    int winHttp;
    int winINet;
  } cases[] = {
      {"/tsa?size=4", 0, 0},
      {"/tsa?size=4&status=503", 105, 105},
      {"/tsa?size=4&status=404", 105, 105},
      {"/tsa?size=4&status=599", 105, 105},  // above 505 fails too
      {"/tsa?size=4&status=201", 0, 0},
      {"/tsa?size=4&ctype=application/timestamp-reply;%20a=b", 0, 0},
      {"/tsa?size=4&ctype=text/application/timestamp-reply", 0, 0},  // a substring is enough
      {"/tsa?size=4&ctype=Application/Timestamp-Reply", 114, 114},
      {"/tsa?size=4&ctype=none", 105, 105},
      {"/tsa?size=4&auth=basic", 121, 105},  // no credentials configured
  };
  for (const Case& c : cases) {
    // A fresh pair for each row keeps the state of one exchange out of the next.
    auto clients = Clients();
    EXPECT_EQ(CodeOf([&] { clients[0]->Post(Wide(httptest::PlainPeer().Url(c.path)), kBody); }), c.winHttp)
        << "WinHTTP " << c.path;
    EXPECT_EQ(CodeOf([&] { clients[1]->Post(Wide(httptest::PlainPeer().Url(c.path)), kBody); }), c.winINet)
        << "WinINet " << c.path;
  }
}

TEST_F(SystemClientsTest, ContentTypeLongerThanItsBufferCountsAsMissing) {
  // The value is 30 + 4100 = 4130 characters and begins with the expected type, so a plain
  // substring check would accept it. The result is 105, as for ctype=none, and neither 0 nor the
  // mismatch code 114.
  const std::string longType = "application/timestamp-reply;p=" + std::string(4100, 'x');
  for (auto& client : Clients())
    EXPECT_EQ(CodeOf([&] {
                client->Post(Wide(httptest::PlainPeer().Url("/tsa?size=4&ctype=" + longType)), kBody);
              }),
              105);
}

TEST_F(SystemClientsTest, CredentialsAnswerBasicAndDigestChallenges) {
  for (const char* kind : {"basic", "digest"}) {
    for (auto& client : Clients()) {
      client->UserName = L"user";
      client->Password = L"secret";
      EXPECT_EQ(CodeOf([&] {
                  client->Post(Wide(httptest::PlainPeer().Url(std::string("/tsa?size=4&auth=") + kind)),
                               kBody);
                }),
                0)
          << kind;
      // The same client is used again, so credentials accepted a moment ago must not carry over to
      // this request.
      client->Password = L"wrong";
      // The cast tells the back ends apart, since only WinHTTP has a code of its own for refused
      // credentials.
      const int expected = dynamic_cast<WinHttpClient*>(client.get()) != nullptr ? 121 : 105;
      EXPECT_EQ(CodeOf([&] {
                  client->Post(Wide(httptest::PlainPeer().Url(std::string("/tsa?size=4&auth=") + kind)),
                               kBody);
                }),
                expected)
          << kind;
    }
  }
}

TEST_F(SystemClientsTest, RequestsLookLikeTheSystemLibrariesOnes) {
  auto clients = Clients();
  // The /echo reply describes the request it got and is no timestamp, so the expected reply type
  // is dropped before the POSTs.
  for (auto& c : clients) c->ReplyContentType.clear();
  const std::string winHttp = Text(clients[0]->Post(Wide(httptest::PlainPeer().Url("/echo")), kBody));
  const std::string winINet = Text(clients[1]->Post(Wide(httptest::PlainPeer().Url("/echo")), kBody));
  // The raw string needs its x delimiter because the text itself contains a closing parenthesis
  // followed by a quote, which would end a plain one early.
  for (const std::string& reply : {winHttp, winINet})
    EXPECT_NE(reply.find(R"x(["User-Agent", "Mozilla/4.0 (compatible; )"])x"), std::string::npos) << reply;
  EXPECT_NE(winINet.find(R"("version": "HTTP/1.0")"), std::string::npos) << winINet;
  EXPECT_NE(winHttp.find(R"("version": "HTTP/1.1")"), std::string::npos) << winHttp;
  // PUT exists on WinHTTP only.
  const std::string put = Text(clients[0]->Put(Wide(httptest::PlainPeer().Url("/echo")), kBody));
  EXPECT_NE(put.find(R"("method": "PUT")"), std::string::npos) << put;
  // 150 is also the code WinINet gives for pinning, another operation it does not offer.
  EXPECT_EQ(CodeOf([&] { clients[1]->Put(Wide(httptest::PlainPeer().Url("/echo")), kBody); }), 150);
  // GET sends no Content-Type and checks none.
  clients[0]->ReplyContentType = L"application/timestamp-reply";
  const std::string get = Text(clients[0]->Get(Wide(httptest::PlainPeer().Url("/echo")).c_str()));
  EXPECT_EQ(get.find("Content-Type"), std::string::npos) << get;
}

TEST_F(SystemClientsTest, UrlRules) {
  auto clients = Clients();
  // WinINet needs a path; both speak http and https only.
  const std::string bare = "http://127.0.0.1:" + std::to_string(httptest::PlainPeer().Port());
  // The URL ends right after the port, without even a slash. WinHTTP takes the same URL below.
  EXPECT_EQ(CodeOf([&] { clients[1]->Get(Wide(bare).c_str()); }), 105);
  clients[0]->ReplyContentType.clear();
  EXPECT_EQ(CodeOf([&] { clients[0]->Get(Wide(bare).c_str()); }), 0);
  for (auto& c : clients) {
    EXPECT_EQ(CodeOf([&] { c->Get(L"ftp://127.0.0.1/x"); }), 105);
    EXPECT_EQ(CodeOf([&] { c->Get(Wide(httptest::PlainPeer().Url("/loop")).c_str()); }),
              105);  // redirects end after 10
    c->ReplyContentType.clear();
    // A single redirect is followed, so the failure on /loop comes from the limit and not from a
    // refusal to follow.
    EXPECT_EQ(CodeOf([&] { c->Get(Wide(httptest::PlainPeer().Url("/redirect?to=/echo")).c_str()); }), 0);
  }
}

// The setters themselves throw, before there is any request. FAIL catches the case where they
// return normally.
TEST_F(SystemClientsTest, WinINetRefusesPinningAndCallbacks) {
  WinINetHttpClient client;
  try {
    client.SetPinnedCertificates({});
    FAIL();
  } catch (const QORHttpClientLib::HttpClientException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 150);
    EXPECT_EQ(e.GetMessage(), L"Public Key Pinning");
  }
  try {
    // Even null arguments are refused, so the call cannot serve to clear a callback on this back
    // end.
    client.SetCertificateCallback(nullptr, nullptr);
    FAIL();
  } catch (const QORHttpClientLib::HttpClientException& e) {
    EXPECT_EQ(e.GetMessage(), L"Certificate Pinning");
  }
  EXPECT_FALSE(client.SupportsPinning());
  EXPECT_TRUE(WinHttpClient().SupportsPinning());
}

TEST_F(SystemClientsTest, TlsTrustsTheRootStoreAndAnUntrustedServerFails) {
  ScratchStores stores;
  const std::wstring url = Wide(httptest::TlsPeer().Url("/echo", true));
  auto clients = Clients();
  // These same clients are used before and after the root is added, so the test also shows that
  // trust is looked up again for later requests and not settled when a client is made.
  for (auto& c : clients) c->ReplyContentType.clear();
  EXPECT_EQ(CodeOf([&] { clients[0]->Get(url.c_str()); }), 105);
  EXPECT_EQ(CodeOf([&] { clients[1]->Get(url.c_str()); }), 133);  // the certificate dialog, cancelled
  stores.Add("ROOT", "root.der");
  for (auto& c : clients) EXPECT_EQ(CodeOf([&] { c->Get(url.c_str()); }), 0);
}

TEST_F(SystemClientsTest, WinHttpPinsAndCallbackOnHttpsOnly) {
  ScratchStores stores;
  stores.Add("ROOT", "root.der");
  WinHttpClient client;
  const std::wstring url = Wide(httptest::TlsPeer().Url("/echo", true));
  // The chain is already trusted through ROOT, so this failure shows that a pin is an extra
  // condition on top of the store.
  client.SetPinnedCertificates({httptest::FixtureCertificate("tls-server2.der")});
  EXPECT_EQ(CodeOf([&] { client.Get(url.c_str()); }), 105);
  EXPECT_EQ(CodeOf([&] { client.Get(Wide(httptest::PlainPeer().Url("/echo")).c_str()); }), 0)
      << "plain HTTP: no check";
  // With this certificate pinned the same URL passes, so the 105 above came from the pin and not
  // from the chain or the peer.
  client.SetPinnedCertificates({httptest::FixtureCertificate("tls-server.der")});
  EXPECT_EQ(CodeOf([&] { client.Get(url.c_str()); }), 0);
  int calls = 0;
  // The lambda captures nothing and reaches the counter through the data pointer. It returns true
  // and rejects through accept alone, while the matching pin stays set, so the 105 below is the
  // callback's doing.
  client.SetCertificateCallback(
      [](const std::vector<std::uint8_t>&, bool& accept, void* data) {
        ++*static_cast<int*>(data);
        accept = false;
        return true;
      },
      &calls);
  EXPECT_EQ(CodeOf([&] { client.Get(url.c_str()); }), 105);
  EXPECT_EQ(calls, 1) << "a rejection ends the request at once";
}

TEST_F(SystemClientsTest, ClientCertificateComesFromTheMyStore) {
  ScratchStores stores;
  stores.Add("ROOT", "root.der");
  X509Certificate certificate = httptest::FixtureCertificate("tls-client.der");
  QORHttpClientLib::HttpClientKeyEC key;
  key.ImportPEM(mrvtest::ReadText(mrvtest::FixturePath("tls-client.key")).c_str(), L"");
  // The key is attached to the certificate object here, because the store entry added further down
  // carries no key.
  certificate.SetPrivateKey(&key);
  const std::wstring url = Wide(httptest::ClientAuthPeer().Url("/echo", true));
  for (auto& client : Clients()) {
    client->ReplyContentType.clear();
    EXPECT_EQ(CodeOf([&] { client->Get(url.c_str()); }), 106) << "none configured";
    client->AuthCertificate = &certificate;
    EXPECT_EQ(CodeOf([&] { client->Get(url.c_str()); }), 106) << "not in MY";
  }
  // Only the store entry changes between the 106 above and the 0 below, so a configured
  // certificate is used only once "MY" holds it too.
  stores.Add("MY", "tls-client.der");
  for (auto& client : Clients()) {
    client->ReplyContentType.clear();
    client->AuthCertificate = &certificate;
    EXPECT_EQ(CodeOf([&] { client->Get(url.c_str()); }), 0);
  }
}

// Without a key attached to the certificate, the "MY" store's key signs for it, inside the
// key storage layer (an EC and an RSA key).
TEST_F(SystemClientsTest, ClientKeyFromTheKeyStorageLayer) {
  for (const char* stem : {"tls-client", "ee-rsa"}) {
    // Made inside the loop, so the second certificate starts with stores that hold nothing from
    // the first.
    ScratchStores stores;
    stores.Add("ROOT", "root.der");
    X509Certificate certificate = httptest::FixtureCertificate(std::string(stem) + ".der");
    const std::wstring url = Wide(httptest::ClientAuthPeer().Url("/echo", true));
    stores.Add("MY", std::string(stem) + ".der");
    for (auto& client : Clients()) {
      client->ReplyContentType.clear();
      client->AuthCertificate = &certificate;
      EXPECT_EQ(CodeOf([&] { client->Get(url.c_str()); }), 106) << stem << ": no key anywhere";
    }
    // The certificate is already in "MY" at this point, so adding it again must succeed and still
    // yield its thumbprint for the key import.
    stores.AddWithKey(std::string(stem) + ".der", std::string(stem) + ".key");
    for (auto& client : Clients()) {
      client->ReplyContentType.clear();
      client->AuthCertificate = &certificate;
      EXPECT_EQ(CodeOf([&] { client->Get(url.c_str()); }), 0) << stem;
    }
  }
}

TEST(SystemProxyTest, TinyproxyCredentials) {
  MRV_REQUIRE_TOOL("tinyproxy");
  mrvtest::HttpPeer& server = httptest::PlainPeer();
  mrvtest::TinyProxy proxy("proxyuser", "proxypass");
  WinHttpClient winHttp;
  WinINetHttpClient winINet;
  // The casts give both list entries one pointer type, without which the loop's list would not
  // compile.
  for (HttpClient* client : {static_cast<HttpClient*>(&winHttp), static_cast<HttpClient*>(&winINet)}) {
    client->QueryContentType = L"a/b";
    client->UseProxy = true;
    client->ProxyAddress = Wide(proxy.Address());
    client->ProxyUserName = L"proxyuser";
    client->ProxyPassword = L"proxypass";
    EXPECT_EQ(CodeOf([&] { client->Post(Wide(server.Url("/echo")), kBody); }), 0)
        << (client == &winHttp ? "WinHTTP " : "WinINet ") << client->StatusCode;
    // Left in place for the checks after the loop, which need wrong credentials on both clients.
    client->ProxyPassword = L"wrong";
  }
  // tinyproxy answers wrong credentials with 401 and missing ones with 407.
  EXPECT_EQ(CodeOf([&] { winHttp.Post(Wide(server.Url("/echo")), kBody); }), 121);
  EXPECT_EQ(CodeOf([&] { winINet.Post(Wide(server.Url("/echo")), kBody); }), 105);
  // Without a user name the credentials count as missing, even though the wrong password is still
  // set.
  winHttp.ProxyUserName.clear();
  winINet.ProxyUserName.clear();
  EXPECT_EQ(CodeOf([&] { winHttp.Post(Wide(server.Url("/echo")), kBody); }), 121);
  // The code is 121 for wrong and for missing credentials alike, so only the status tells the two
  // cases apart.
  EXPECT_EQ(winHttp.StatusCode, 407);
  EXPECT_EQ(CodeOf([&] { winINet.Post(Wide(server.Url("/echo")), kBody); }), 105);
}

}  // namespace
