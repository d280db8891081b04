#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "extapi/CurlHttpClient.h"
#include "extapi/HttpLogging.h"
#include "tests/extapi_transfer/TransferTestSupport.h"
#include "tests/peers/ScriptedPeer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Sanitizer.h"

namespace {

using nlohmann::json;
using QORHttp::CurlHttpClient;
using QORHttp::HttpCertificate;
using transfertest::Bytes;
using transfertest::HttpCodeOf;
using transfertest::Text;
using transfertest::Wide;

std::string HeaderOf(const json& request, const std::string& name) {
  for (const auto& header : request["headers"])
    if (strcasecmp(header[0].get<std::string>().c_str(), name.c_str()) == 0) return header[1];
  return "<absent>";
}

HttpCertificate FixtureCertificate(const std::string& name) {
  platform::BioPtr bio(BIO_new_file(mrvtest::FixturePath(name).c_str(), "r"));
  platform::X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  return HttpCertificate(certificate.get());
}

const json kScript = {
    {"/doc",
     {{"headers",
       {{"Content-Type", "application/pdf"},
        {"Content-Disposition", R"(attachment; filename="a b.pdf"; name=doc)"},
        {"Set-Cookie", "session=s3cr3t"}}},
      {"body", "%PDF-1.7 body"}}},
    {"/b64", {{"headers", {{"X-Content-Transfer-Encoding", "base64"}}}, {"body", "JVBERg=="}}},
    {"/204", {{"status", 204}}},
    {"/302", {{"status", 302}, {"headers", {{"Location", "/doc"}}}}},
    {"/401", {{"status", 401}, {"body", "who are you"}}},
    {"/404", {{"status", 404}, {"body", "missing"}}},
    {"/503", {{"status", 503}, {"body", "s3cr3t body"}}},
    {"/slow", {{"stall", 3}, {"body", "late"}}},
    {"/big", {{"body", std::string(2000, 'x')}}},
    {"/bigheaders",
     {{"headers",
       {{"X-Fill", std::string(64 * 1024, 'h')},
        {"X-Fill2", std::string(64 * 1024, 'h')},
        {"X-Fill3", std::string(64 * 1024, 'h')},
        {"X-Fill4", std::string(70 * 1024, 'h')}}}}},
    {"/interim",
     {{"raw_b64", mrvtest::ToBase64("HTTP/1.1 100 Continue\r\nContent-Type: text/interim\r\n\r\n"
                                    "HTTP/1.1 200 OK\r\nContent-Type: text/final\r\nContent-Length: 2\r\n"
                                    "Connection: close\r\n\r\nok")}}},
    {"/post", {{"headers", {{"Content-Type", "text/plain"}}}, {"body", "posted"}}},
};

mrvtest::ScriptedPeer& Peer() {
  static mrvtest::ScriptedPeer peer(kScript);
  return peer;
}

class CurlHttpClientTest : public ::testing::Test {
 protected:
  std::wstring Url(const std::string& path) { return Wide(Peer().Url(path)); }
  CurlHttpClient client_;
};

TEST_F(CurlHttpClientTest, GetReadsStatusHeadersAndBody) {
  client_.cookie = L"login=abc";
  client_.user = L"user";
  client_.password = L"p\u00e1ss";
  const QORHttp::HttpResponse response = client_.Get(Url("/doc"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(client_.lastStatus, 200);
  EXPECT_EQ(Text(response.body), "%PDF-1.7 body");
  EXPECT_EQ(response.contentType, L"application/pdf");
  EXPECT_EQ(response.GetFileName(), L"a b.pdf");
  EXPECT_EQ(response.GetName(), L"doc");
  EXPECT_FALSE(response.IsBase64TransferEncoding());
  EXPECT_NE(Text(response.headers).find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(Text(response.headers).find("Set-Cookie: session=s3cr3t"), std::string::npos);

  const json request = Peer().Requests().back();
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(HeaderOf(request, "Cookie"), "login=abc");
  EXPECT_EQ(HeaderOf(request, "Authorization"), "Basic " + mrvtest::ToBase64("user:p\xc3\xa1ss"));
  EXPECT_EQ(HeaderOf(request, "Accept-Encoding"), "<absent>");
  EXPECT_EQ(HeaderOf(request, "Content-Type"), "<absent>");

  EXPECT_TRUE(client_.Get(Url("/b64")).IsBase64TransferEncoding());
}

TEST_F(CurlHttpClientTest, PostSendsTheBodyUnchangedWithItsContentType) {
  std::string data("a\0b\r\n--x", 8);
  client_.contentType = L"application/octet-stream";
  const QORHttp::HttpResponse response = client_.Post(Url("/post"), Bytes(data));
  EXPECT_EQ(Text(response.body), "posted");
  const json request = Peer().Requests().back();
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(mrvtest::FromBase64(request["body_b64"]), data);
  EXPECT_EQ(HeaderOf(request, "Content-Type"), "application/octet-stream");
}

TEST_F(CurlHttpClientTest, StatusesMapToCodesAndRedirectsAreNotFollowed) {
  struct Case {
    const char* path;
    int code;
  } cases[] = {{"/204", 0}, {"/302", 122}, {"/401", 121}, {"/404", 122}, {"/503", 120}};
  for (const Case& c : cases) {
    const std::size_t before = Peer().Requests().size();
    EXPECT_EQ(HttpCodeOf([&] { client_.Get(Url(c.path)); }), c.code) << c.path;
    EXPECT_EQ(client_.lastStatus, std::stoi(c.path + 1)) << c.path;
    EXPECT_EQ(Peer().Requests().size(), before + 1) << "one request, nothing followed: " << c.path;
  }
  EXPECT_TRUE(client_.Get(Url("/204")).body.empty());
}

TEST_F(CurlHttpClientTest, RefusalsComeBeforeAnyTransfer) {
  const std::size_t before = Peer().Requests().size();
  const std::vector<std::uint8_t> data = Bytes("x");
  EXPECT_EQ(HttpCodeOf([&] { client_.Post(Url("/post"), data); }), 102) << "no content type";
  client_.contentType = L"text/plain";
  EXPECT_EQ(HttpCodeOf([&] { client_.Post(Url("/post"), {}); }), 102) << "no data";
  EXPECT_EQ(HttpCodeOf([&] { client_.Post(L"", data); }), 102);
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(static_cast<const wchar_t*>(nullptr)); }), 102);
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(Url("/doc?a b")); }), 102) << "blank in the URL";
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(Url("/doc\n")); }), 102) << "control in the URL";
  client_.cookie = L"a=b\r\nX-Injected: 1";
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(Url("/doc")); }), 102) << "line break in a header";
  client_.Reset();
  client_.useProxy = true;
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(Url("/doc")); }), 102) << "proxy wanted, none named";
  client_.proxyAddress = L"http://127.0.0.1:1";
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(Url("/doc")); }), 139);
  EXPECT_EQ(Peer().Requests().size(), before);
}

TEST_F(CurlHttpClientTest, ResetRestoresTheConstructedState) {
  client_.contentType = L"a";
  client_.expectedContentType = L"b";
  client_.cookie = L"c";
  client_.user = L"d";
  client_.password = L"e";
  client_.useProxy = true;
  client_.proxyAddress = L"f";
  client_.connectTimeout = 1;
  client_.timeout = 2;
  client_.maxResponseSize = 3;
  client_.Reset();
  EXPECT_TRUE(client_.contentType.empty() && client_.expectedContentType.empty() && client_.cookie.empty() &&
              client_.user.empty() && client_.password.empty() && client_.proxyAddress.empty());
  EXPECT_FALSE(client_.useProxy);
  EXPECT_EQ(client_.connectTimeout, 5);
  EXPECT_EQ(client_.timeout, 0);
  EXPECT_EQ(client_.maxResponseSize, 268435456u) << "the 256 MiB of Mrvx.h";
}

TEST_F(CurlHttpClientTest, ExpectedContentTypeMustMatchExactly) {
  client_.expectedContentType = L"application/pdf";
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(Url("/doc")); }), 0);
  client_.expectedContentType = L"application/PDF";
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(Url("/doc")); }), 114);
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(Url("/204")); }), 114) << "no Content-Type at all";
}

TEST_F(CurlHttpClientTest, RepliesAreBounded) {
  client_.maxResponseSize = 1999;
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(Url("/big")); }), 103);
  client_.maxResponseSize = 2000;
  EXPECT_EQ(client_.Get(Url("/big")).body.size(), 2000u);
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(Url("/bigheaders")); }), 103) << "over 256 KiB of headers";
}

TEST_F(CurlHttpClientTest, TimeOutsAndRefusedConnections) {
  client_.timeout = 1;
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(Url("/slow")); }), 123);
  client_.Reset();
  const std::string closed = "http://127.0.0.1:" + std::to_string(mrvtest::FreePort()) + "/";
  EXPECT_EQ(HttpCodeOf([&] { client_.Get(Wide(closed)); }), 105);
  EXPECT_EQ(client_.lastStatus, 0);
}

TEST_F(CurlHttpClientTest, TheFinalHeaderBlockWins) {
  const QORHttp::HttpResponse response = client_.Get(Url("/interim"));
  EXPECT_EQ(response.contentType, L"text/final");
  EXPECT_EQ(Text(response.body), "ok");
  EXPECT_NE(Text(response.headers).find("text/interim"), std::string::npos) << "every block is kept";
}

TEST_F(CurlHttpClientTest, LogShowsNoSecret) {
  mrvtest::LogRecorder recorder;
  QORHttp::InitHttpLogging(recorder.Table());
  {
    CurlHttpClient client;
    client.cookie = L"login=c00kie";
    client.user = L"user";
    client.password = L"pa55word";
    client.Get(Url("/doc"));
    EXPECT_EQ(HttpCodeOf([&] { client.Get(Url("/503")); }), 120);
  }
  QORHttp::InitHttpLogging(nullptr);
  EXPECT_TRUE(recorder.Has(L"Adding header: 'Cookie: <hidden>'"));
  EXPECT_TRUE(recorder.Has(L"Adding header: 'Authorization: <hidden>'"));
  EXPECT_TRUE(recorder.Has(L"HTTP body: 11 bytes"));
  EXPECT_TRUE(recorder.Has(L"MorvaneExt.CurlHttpClient") || !recorder.Lines().empty());
  for (const std::wstring& line : mrvtest::LogRecorder::Lines())
    for (const wchar_t* secret : {L"c00kie", L"pa55word", L"dXNlcjpwYTU1d29yZA", L"s3cr3t"})
      EXPECT_EQ(line.find(secret), std::wstring::npos) << std::string(line.begin(), line.end());
}

TEST(CurlHttpClientTls, ServerMustChainToATrustedRootAndMatchTheHost) {
  mrvtest::ScriptedPeer tls(json{{"/doc", {{"body", "secure"}}}}, "tls-server");
  mrvtest::ScriptedPeer wrongName(json{{"/doc", {{"body", "secure"}}}}, "tls-wrongname");
  const std::vector<HttpCertificate> roots = {FixtureCertificate("root.pem")};
  CurlHttpClient client;
  client.connectTimeout = mrvtest::Scaled(client.connectTimeout);  // the bound covers the handshake
  EXPECT_EQ(HttpCodeOf([&] { client.Get(Wide(tls.Url("/doc"))); }), 105) << "untrusted root";
  client.caCertificates = &roots;
  EXPECT_EQ(Text(client.Get(Wide(tls.Url("/doc"))).body), "secure");
  EXPECT_EQ(Text(client.Get(Wide(tls.Url("/doc", "localhost"))).body), "secure");
  EXPECT_EQ(HttpCodeOf([&] { client.Get(Wide(wrongName.Url("/doc"))); }), 105) << "name mismatch";
  const std::vector<HttpCertificate> empty = {HttpCertificate(nullptr)};
  client.caCertificates = &empty;
  EXPECT_EQ(HttpCodeOf([&] { client.Get(Wide(tls.Url("/doc"))); }), 105) << "a CA entry without certificate";
}

TEST(CurlHttpClientProxy, EnvironmentProxyIsUsedAndLoggedWithoutCredentials) {
  mrvtest::ScriptedPeer target(json{{"/doc", {{"body", "direct"}}}});
  const std::string url = target.Url("/doc");
  mrvtest::ScriptedPeer proxy(json{{url, {{"body", "via proxy"}}}});
  mrvtest::LogRecorder recorder;
  QORHttp::InitHttpLogging(recorder.Table());
  setenv("http_proxy", ("http://proxyuser:pr0xypw@127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
  CurlHttpClient client;
  EXPECT_EQ(Text(client.Get(Wide(url)).body), "via proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(HeaderOf(proxy.Requests()[0], "Proxy-Authorization"),
            "Basic " + mrvtest::ToBase64("proxyuser:pr0xypw"));
  EXPECT_TRUE(recorder.Has(L"Setting proxy to http://127.0.0.1:" + std::to_wstring(proxy.Port()) +
                           L" (from http_proxy)"));
  for (const std::wstring& line : mrvtest::LogRecorder::Lines())
    EXPECT_EQ(line.find(L"pr0xypw"), std::wstring::npos);

  setenv("no_proxy", "localhost,127.0.0.1", 1);
  EXPECT_EQ(Text(client.Get(Wide(url)).body), "direct");
  transfertest::ClearProxyEnvironment();
  QORHttp::InitHttpLogging(nullptr);

  // Which variable applies, as libcurl reads them.
  struct Case {
    const char* variable;
    const char* url;
    const char* chosen;
  } cases[] = {{"http_proxy", "http://h/", "http_proxy"},
               {"HTTP_PROXY", "http://h/", ""},
               {"HTTPS_PROXY", "https://h/", "HTTPS_PROXY"},
               {"https_proxy", "http://h/", ""},
               {"ALL_PROXY", "https://h/", "ALL_PROXY"}};
  for (const Case& c : cases) {
    setenv(c.variable, "http://p:1", 1);
    EXPECT_EQ(QORHttp::FindEnvironmentProxy(c.url).variable, c.chosen) << c.variable << " " << c.url;
    setenv("no_proxy", ".h,other", 1);
    EXPECT_EQ(QORHttp::FindEnvironmentProxy(c.url).variable, "") << "no_proxy covers h";
    transfertest::ClearProxyEnvironment();
  }
}

}  // namespace
