/*
 * Drives CurlHttpClient through real exchanges with local HTTP, TLS and proxy processes and checks
 * the reply, the status and the error code a caller gets. The query part of a URL tells the peer
 * how to answer, for example with a status, a size or a delay. The fixtures give each test a fresh
 * client, but within a test its settings stay from one request to the next, so later checks build
 * on the lines before them. CodeOf turns an exception into its number, with 0 for success.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "httpclient/CurlHttpClient.h"
#include "httpclient/HttpClientKey.h"
#include "tests/httpclient/HttpTestSupport.h"
#include "tests/support/Sanitizer.h"

namespace {

using httptest::CodeOf;
using httptest::Text;
using httptest::Wide;
using QORHttpClientLib::CurlHttpClient;
using QORHttpClientLib::X509Certificate;

// Five bytes, which the echo test looks for as body_length 5.
const std::vector<std::uint8_t> kBody = {'q', 'u', 'e', 'r', 'y'};

class CurlClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Post refuses an empty content type with 102, so a value has to be set before the first
    // request.
    client_.QueryContentType = L"application/timestamp-query";
    client_.ConnectTimeout = mrvtest::Scaled(client_.ConnectTimeout);
  }

  // The first call in a process starts the shared plain peer.
  std::wstring Url(const std::string& path) const { return Wide(httptest::PlainPeer().Url(path)); }

  CurlHttpClient client_;
};

TEST_F(CurlClientTest, PostSendsBodyAndContentTypeAndReturnsTheReply) {
  // The echo path answers with a description of the request it received, so searching the reply
  // checks what was really sent.
  const std::string reply = Text(client_.Post(Url("/echo"), kBody));
  EXPECT_EQ(client_.StatusCode, 200);
  EXPECT_NE(reply.find(R"("method": "POST")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"(["Content-Type", "application/timestamp-query"])"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("body_length": 5)"), std::string::npos) << reply;
  // The body is both returned and kept in the client.
  EXPECT_EQ(Text(client_.ResponseData), reply);
  EXPECT_EQ(reply.find("Authorization"), std::string::npos) << "no user name, no credentials";
}

TEST_F(CurlClientTest, GetStillSendsTheQueryContentType) {
  const std::string reply = Text(client_.Get(Url("/echo").c_str()));
  EXPECT_NE(reply.find(R"("method": "GET")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"(["Content-Type", "application/timestamp-query"])"), std::string::npos) << reply;
}

TEST_F(CurlClientTest, BasicCredentialsKeepTheColonOfAnEmptyPassword) {
  // The password is still empty here. Without the colon the header would carry "dXNlcg==", the
  // Base64 of "user" alone.
  client_.UserName = L"user";
  const std::string reply = Text(client_.Post(Url("/echo"), kBody));
  EXPECT_NE(reply.find(R"(["Authorization", "Basic dXNlcjo="])"), std::string::npos) << reply;  // "user:"
  client_.Password = L"secret";
  EXPECT_NO_THROW(client_.Post(Url("/tsa?auth=basic&size=3"), kBody));
}

TEST_F(CurlClientTest, StatusesAndContentTypesMapToCodes) {
  struct Case {
    const char* path;
    // An empty value turns the content type check off: the same ctype=none reply gives 0 with it
    // and 114 when a type is expected.
    const wchar_t* replyType;
    // 503 and 401 have codes of their own, 120 and 121. Here 404 and 302 share 122.
    int code;
  } cases[] = {
      {"/x?status=503", L"", 120},
      {"/x?status=401", L"", 121},
      {"/x?status=404", L"", 122},
      {"/x?status=302", L"", 122},
      {"/x?ctype=application/timestamp-reply", L"application/timestamp-reply", 0},
      // The comparison is exact here, unlike the system back ends.
      {"/x?ctype=application/timestamp-reply;%20a=b", L"application/timestamp-reply", 114},
      {"/x?ctype=none", L"application/timestamp-reply", 114},
      {"/x?ctype=none", L"", 0},
  };
  for (const Case& c : cases) {
    // Set for each row, since the client is shared and would keep the type of the row before.
    client_.ReplyContentType = c.replyType;
    EXPECT_EQ(CodeOf([&] { client_.Post(Url(c.path), kBody); }), c.code) << c.path;
  }
}

TEST_F(CurlClientTest, ArgumentChecksComeFirst) {
  const std::wstring url = Url("/echo");
  EXPECT_EQ(CodeOf([&] { client_.Post(L"", kBody); }), 102);
  EXPECT_EQ(CodeOf([&] { client_.Post(url, std::vector<std::uint8_t>()); }), 102);
  EXPECT_EQ(CodeOf([&] { client_.Post(url.c_str(), nullptr, 5); }), 102);
  // libcurl would take -1 as "measure the body with strlen".
  EXPECT_EQ(CodeOf([&] { client_.Post(url.c_str(), kBody.data(), -1); }), 102);
  // A line break inside the value would start a header of its own in the request, so the value is
  // refused.
  client_.QueryContentType = L"text/plain\r\nX-Injected: 1";
  EXPECT_EQ(CodeOf([&] { client_.Post(url, kBody); }), 102);
  client_.QueryContentType.clear();
  EXPECT_EQ(CodeOf([&] { client_.Post(url, kBody); }), 102);
  // A valid type again, so that the 102 below can come from nothing but the proxy being switched
  // on without an address.
  client_.QueryContentType = L"a/b";
  client_.UseProxy = true;
  EXPECT_EQ(CodeOf([&] { client_.Post(url, kBody); }), 102);
  // Put answers 150 for good arguments and for null ones alike, so its result does not depend on
  // the argument checks.
  EXPECT_EQ(CodeOf([&] { client_.Put(url, kBody); }), 150);
  EXPECT_EQ(CodeOf([&] { client_.Put(nullptr, nullptr, 0); }), 150);
}

TEST_F(CurlClientTest, ReplyBodiesAreCapped) {
  // The cap is inclusive: 1000 bytes pass under a limit of 1000, and one more ends the transfer
  // with 105.
  client_.MaxResponseSize = 1000;
  EXPECT_EQ(client_.Post(Url("/x?size=1000"), kBody).size(), 1000u);
  EXPECT_EQ(CodeOf([&] { client_.Post(Url("/x?size=1001"), kBody); }), 105);
}

TEST_F(CurlClientTest, TimeOutsAndRefusedConnections) {
  // The peer stalls for 3 seconds against a bound of 1, which gives the time-out code 123. The
  // refused connection below gives 105 instead.
  client_.Timeout = 1;
  EXPECT_EQ(CodeOf([&] { client_.Post(Url("/x?stall=3"), kBody); }), 123);
  const std::wstring closed = Wide("http://127.0.0.1:" + std::to_string(mrvtest::FreePort()) + "/");
  EXPECT_EQ(CodeOf([&] { client_.Post(closed, kBody); }), 105);
}

TEST_F(CurlClientTest, SilentAndTricklingPeersEndAtTheStallLimitOrTheWholeBound) {
  EXPECT_EQ(client_.StallTimeout, 180);
  // The library's whole-exchange bound (300 s) is far off: the stall limit ends these.
  client_.Timeout = 0;
  // Far below the 120 seconds for which the first peer stays silent, so the 123 comes from this
  // limit.
  client_.StallTimeout = 2;
  EXPECT_EQ(CodeOf([&] { client_.Post(Url("/x?stall=120"), kBody); }), 123);
  EXPECT_EQ(CodeOf([&] { client_.Post(Url("/x?size=60&trickle=2"), kBody); }), 123);
  // A slow transfer that keeps moving outlasts the stall limit, within the whole bound...
  EXPECT_EQ(client_.Post(Url("/x?size=40&trickle=0.1"), kBody).size(), 40u);
  // ...but not beyond it.
  client_.Timeout = 2;
  // The 40 bytes at 0.1 s apiece need about 4 s. That passed above under the library's own bound
  // and now runs into the bound of 2, although the data never pauses long enough for the stall
  // limit.
  EXPECT_EQ(CodeOf([&] { client_.Post(Url("/x?size=40&trickle=0.1"), kBody); }), 123);
  client_.Reset();
  EXPECT_EQ(client_.StallTimeout, 180);
}

TEST_F(CurlClientTest, OnlyHttpAndHttpsAreSpoken) {
  // A refused scheme gives 105, the same code as a connection that could not be made.
  for (const wchar_t* url : {L"ftp://127.0.0.1/x", L"file:///etc/passwd", L"gopher://127.0.0.1/"})
    EXPECT_EQ(CodeOf([&] { client_.Get(url); }), 105) << url;
  // A redirect to another scheme is not followed either.
  EXPECT_EQ(CodeOf([&] { client_.Get(Url("/redirect?to=file:///etc/passwd").c_str()); }), 105);
  // Redirects end after 20.
  EXPECT_EQ(CodeOf([&] { client_.Get(Url("/loop").c_str()); }), 105);
  // A redirect within http is followed.
  const std::string to = httptest::PlainPeer().Url("/echo");
  EXPECT_NO_THROW(client_.Get(Url("/redirect?to=" + to).c_str()));
}

TEST_F(CurlClientTest, PinListHasLibcurlsFormat) {
  client_.SetPinnedCertificates(
      {httptest::FixtureCertificate("tls-server.der"), httptest::FixtureCertificate("tls-server2.der")});
  // The expected form is "sha256//<digest>;sha256//<digest>", in the order in which the
  // certificates were given.
  const std::string pins = client_.GetPinnedPublicKeys();
  // The same text as the openssl command makes.
  std::string expected;
  for (const char* stem : {"tls-server", "tls-server2"}) {
    // The digest covers the DER form of the public key, not the certificate, so a renewed
    // certificate with the same key keeps its pin. The -A option keeps the Base64 on one line.
    const std::string digest =
        mrvtest::RunCommand("openssl x509 -in '" + mrvtest::FixturePath(std::string(stem) + ".pem") +
                            "' -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 "
                            "-binary | openssl base64 -A");
    // Written before each entry but the first, so the list does not end in a semicolon.
    if (!expected.empty()) expected += ";";
    expected += "sha256//" + digest;
  }
  EXPECT_EQ(pins, expected);
}

// TLS against the peer with the test PKI's server certificate.
class CurlTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.QueryContentType = L"a/b";
    // The handshake with the local peer falls under the connection bound.
    client_.ConnectTimeout = mrvtest::Scaled(client_.ConnectTimeout);
    roots_ = {httptest::FixtureCertificate("root.der")};
  }

  CurlHttpClient client_;
  // CaCertificates takes a pointer to this vector, so it is a member and lives as long as the
  // requests that read it.
  std::vector<X509Certificate> roots_;
};

TEST_F(CurlTlsTest, ServerIsTrustedOnlyThroughTheCaList) {
  const std::wstring url = Wide(httptest::TlsPeer().Url("/echo", true));
  // No CA list is set yet, and the test root is unknown to the system, so the handshake fails.
  EXPECT_EQ(CodeOf([&] { client_.Get(url.c_str()); }), 105);
  client_.CaCertificates = &roots_;
  EXPECT_EQ(CodeOf([&] { client_.Get(url.c_str()); }), 0);
  // A list with a foreign root fails like no list: its content decides, not its presence.
  const std::vector<X509Certificate> other = {httptest::FixtureCertificate("other-root.pem")};
  client_.CaCertificates = &other;
  EXPECT_EQ(CodeOf([&] { client_.Get(url.c_str()); }), 105);
}

TEST_F(CurlTlsTest, PinnedKeysAndTheCertificateCallbackDecide) {
  client_.CaCertificates = &roots_;
  const std::wstring url = Wide(httptest::TlsPeer().Url("/echo", true));
  // The chain is trusted here, so the failure shows that pins are demanded on top of the CA list.
  client_.SetPinnedCertificates({httptest::FixtureCertificate("tls-server2.der")});
  EXPECT_EQ(CodeOf([&] { client_.Get(url.c_str()); }), 105);
  // One match is enough; the pin that does not fit comes first to show that the whole list is
  // tried.
  client_.SetPinnedCertificates(
      {httptest::FixtureCertificate("tls-server2.der"), httptest::FixtureCertificate("tls-server.der")});
  EXPECT_EQ(CodeOf([&] { client_.Get(url.c_str()); }), 0);

  struct Seen {
    int calls = 0;
    bool accept = false;
    std::vector<std::uint8_t> last;
  } seen;
  // The lambda captures nothing; its state travels through the last argument, which comes back as
  // data. The verdict goes into accept, apart from the return value.
  client_.SetCertificateCallback(
      [](const std::vector<std::uint8_t>& der, bool& accept, void* data) {
        auto* s = static_cast<Seen*>(data);
        ++s->calls;
        s->last = der;
        accept = s->accept;
        return true;
      },
      &seen);
  // The CA list and the pins both fit, so the refusal comes from the callback alone.
  EXPECT_EQ(CodeOf([&] { client_.Get(url.c_str()); }), 105);
  // The number of calls is left open, as one handshake may show several certificates.
  EXPECT_GT(seen.calls, 0);
  seen.accept = true;
  EXPECT_EQ(CodeOf([&] { client_.Get(url.c_str()); }), 0);
  // The last certificate shown is the server's own, byte for byte.
  EXPECT_EQ(seen.last, mrvtest::ReadFile(mrvtest::FixturePath("tls-server.der")));
}

TEST_F(CurlTlsTest, CurlToolAcceptsOurPinText) {
  MRV_REQUIRE_TOOL("curl");
  client_.SetPinnedCertificates({httptest::FixtureCertificate("tls-server.der")});
  // Starts at -1, so the check for 0 cannot pass if no exit status is stored.
  int status = -1;
  mrvtest::RunProgram(
      {"curl", "-sS", "-o", "/dev/null", "--noproxy", "*", "--cacert", mrvtest::FixturePath("root.pem"),
       "--pinnedpubkey", client_.GetPinnedPublicKeys(), httptest::TlsPeer().Url("/echo", true)},
      &status);
  EXPECT_EQ(status, 0);
  client_.SetPinnedCertificates({httptest::FixtureCertificate("tls-server2.der")});
  // The same command with a pin that does not fit must fail, which proves that curl really
  // compared the pin in the run before.
  mrvtest::RunProgram(
      {"curl", "-sS", "-o", "/dev/null", "--noproxy", "*", "--cacert", mrvtest::FixturePath("root.pem"),
       "--pinnedpubkey", client_.GetPinnedPublicKeys(), httptest::TlsPeer().Url("/echo", true)},
      &status);
  EXPECT_NE(status, 0);
}

TEST_F(CurlTlsTest, ClientCertificateWithItsKeyPassesTheDemand) {
  client_.CaCertificates = &roots_;
  const std::wstring url = Wide(httptest::ClientAuthPeer().Url("/echo", true));
  // The server itself is trusted, so this failure comes from the missing client certificate.
  EXPECT_EQ(CodeOf([&] { client_.Get(url.c_str()); }), 105);

  X509Certificate certificate = httptest::FixtureCertificate("tls-client.der");
  client_.AuthCertificate = &certificate;
  // A certificate without its key cannot authenticate.
  EXPECT_EQ(CodeOf([&] { client_.Get(url.c_str()); }), 105);
  QORHttpClientLib::HttpClientKeyEC key;
  key.ImportPEM(mrvtest::ReadText(mrvtest::FixturePath("tls-client.key")).c_str(), L"");
  // The client holds a pointer to this certificate, so the key reaches it without setting
  // AuthCertificate again.
  certificate.SetPrivateKey(&key);
  EXPECT_EQ(CodeOf([&] { client_.Get(url.c_str()); }), 0);
}

TEST_F(CurlTlsTest, HttpsIsNeverRedirectedToHttp) {
  mrvtest::HttpPeer& plain = httptest::PlainPeer();
  client_.CaCertificates = &roots_;
  const std::string target = plain.Url("/echo");
  // The CA list lets the first exchange succeed, so the 105 comes from refusing the step down to
  // http. The https target below passes, so redirects as such still work.
  EXPECT_EQ(
      CodeOf([&] { client_.Get(Wide(httptest::TlsPeer().Url("/redirect?to=" + target, true)).c_str()); }),
      105);
  const std::string secure = httptest::TlsPeer().Url("/echo", true);
  EXPECT_EQ(
      CodeOf([&] { client_.Get(Wide(httptest::TlsPeer().Url("/redirect?to=" + secure, true)).c_str()); }), 0);
}

TEST(CurlProxyTest, TinyproxyWithBasicAuthentication) {
  MRV_REQUIRE_TOOL("tinyproxy");
  mrvtest::HttpPeer& server = httptest::PlainPeer();
  mrvtest::TinyProxy proxy("proxyuser", "proxypass");
  CurlHttpClient client;
  client.QueryContentType = L"a/b";
  client.UseProxy = true;
  client.ProxyAddress = Wide(proxy.Address());
  client.ProxyUserName = L"proxyuser";
  client.ProxyPassword = L"proxypass";
  EXPECT_EQ(CodeOf([&] { client.Post(Wide(server.Url("/echo")), kBody); }), 0);
  // tinyproxy refuses wrong credentials with 401, missing ones with 407 (and resets a
  // connection whose request body it did not read: GET shows the status).
  client.ProxyPassword = L"wrong";
  EXPECT_EQ(CodeOf([&] { client.Get(Wide(server.Url("/echo")).c_str()); }), 121);
  // The wrong password stays set, but without a user name no credentials are sent, and the proxy
  // answers 407.
  client.ProxyUserName.clear();
  EXPECT_EQ(CodeOf([&] { client.Get(Wide(server.Url("/echo")).c_str()); }), 122);
  // The status can still be read after the call has thrown, which tells a 407 from other causes of
  // 122.
  EXPECT_EQ(client.StatusCode, 407);
}

}  // namespace
