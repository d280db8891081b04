// The time-stamp client against a local authority (`openssl ts -reply` behind the test
// peer), over each HTTP back end; tokens are judged by `openssl ts -verify`.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QORTsp2/src/TimeStampRequest.h"
#include "QORTsp2/src/TimeStampResponse.h"
#include "QORTsp2/src/TspClientHttp.h"
#include "QORTsp2/src/TspException.h"
#include "httpclient/CurlHttpClient.h"
#include "httpclient/HttpClientException.h"
#include "httpclient/WinHttpClient.h"
#include "httpclient/WinINetHttpClient.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/Sanitizer.h"

namespace {

using QORTsp2Lib::TimeStampResponse;
using QORTsp2Lib::TspCertificate;
using QORTsp2Lib::TspClientHttp;
using QORTsp2Lib::TspException;
using Bytes = std::vector<unsigned char>;

// Gives the error number of the TspException that the call throws, or 0 when it returns normally.
// Other exception types, such as HttpClientException, are not caught here, so a transport failure
// cannot pass for a time-stamp code; tests that expect one bring their own try block.
int TspCodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const TspException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// The buffer gets the full digest size before hashing because EVP_Digest writes straight into it.
Bytes Sha(const EVP_MD* md, const std::string& text) {
  Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, md, nullptr);
  return digest;
}

// Two lower-case digits per byte, high half first: 0xAB gives "ab". The result goes to openssl as
// its -digest argument.
std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Both OpenSSL objects are released on return, so the result relies on whatever ImportX509 has
// taken from the X509 by then.
TspCertificate Certificate(const std::string& fixture) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(mrvtest::FixturePath(fixture).c_str(), "r"),
                                                BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                   X509_free);
  TspCertificate certificate;
  certificate.ImportX509(x509.get());
  return certificate;
}

// openssl ts -verify of a token over a digest, trusting the test root.
bool OpensslVerifies(const Bytes& token, const Bytes& digest) {
  // The process id keeps test processes that run at the same time from overwriting each other's
  // token file.
  const std::string path = ::testing::TempDir() + "/mrv-token-" + std::to_string(getpid()) + ".der";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(token.data()), static_cast<std::streamsize>(token.size()));
  int status = -1;
  // With -token_in openssl expects a bare token and not a whole time-stamp response. The
  // intermediate is passed as untrusted: it may help to build the chain, but only root.pem can end
  // it.
  const std::string out = mrvtest::RunProgram(
      {"openssl", "ts", "-verify", "-token_in", "-in", path, "-digest", Hex(digest), "-CAfile",
       mrvtest::FixturePath("root.pem"), "-untrusted", mrvtest::FixturePath("int.pem")},
      &status);
  std::remove(path.c_str());
  // Exit status and printed verdict must agree, so a run that ends with 0 but does not say OK
  // still counts as a failure.
  return status == 0 && out.find("Verification: OK") != std::string::npos;
}

// One authority process serves the whole suite, while each test gets its own client and HTTP back
// end. Settings a test makes on client_ or http_ therefore do not reach the next test, but
// whatever the peer remembers between requests does.
class TspClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A proxy taken from the environment would draw off the requests meant for the local peer, so
    // the variables go before the first request.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    tsa_ = new mrvtest::HttpPeer({"--tsa-config", mrvtest::FixturePath("tsa.cnf")});
  }
  static void TearDownTestSuite() {
    delete tsa_;
    tsa_ = nullptr;
  }
  void SetUp() override {
    // The client works through a bare pointer, so a back end has to stay alive for as long as the
    // client makes requests with it.
    client_.m_pClient = &http_;
    client_.m_wszTsaAddress = Url("/tsa");
    client_.m_eHashAlg = QORTsp2Lib::tspHashSHA256;
    // The roots are only loaded here. They take effect when a test points VerificationCertificates
    // at them.
    roots_ = {Certificate("root.pem")};
  }
  // Widens character by character, which is right for plain ASCII addresses like the ones used
  // here.
  static std::wstring Url(const std::string& path) {
    const std::string url = tsa_->Url(path);
    return std::wstring(url.begin(), url.end());
  }

  static mrvtest::HttpPeer* tsa_;
  // Declared ahead of client_, which points to it: members are destroyed in reverse order, so the
  // back end goes last.
  QORHttpClientLib::CurlHttpClient http_;
  TspClientHttp client_;
  std::vector<TspCertificate> roots_;
};

mrvtest::HttpPeer* TspClientTest::tsa_ = nullptr;

TEST_F(TspClientTest, TokensOfEveryBackEndPassOpensslVerify) {
  QORHttpClientLib::CurlHttpClient curl;
  QORHttpClientLib::WinHttpClient winHttp;
  QORHttpClientLib::WinINetHttpClient winINet;
  const Bytes digest = Sha(EVP_sha256(), "content");
  client_.VerificationCertificates = &roots_;
  // The casts give the list elements one common type; without them the three different pointer
  // types could not form one initializer list.
  for (QORHttpClientLib::HttpClient* http : {static_cast<QORHttpClientLib::HttpClient*>(&curl),
                                             static_cast<QORHttpClientLib::HttpClient*>(&winHttp),
                                             static_cast<QORHttpClientLib::HttpClient*>(&winINet)}) {
    client_.m_pClient = http;
    // The token must be complete and verifiable by openssl in both modes, so leaving out the
    // client's verification must not change what is returned.
    for (bool verify : {true, false}) {
      auto stamp = client_.TimeStamp(digest, verify);
      ASSERT_TRUE(stamp);
      EXPECT_EQ(stamp->GetMessageImprint().hashedMessage, digest);
      EXPECT_EQ(stamp->GetPolicyOid(), "1.3.6.1.4.1.80417.99.1");
      EXPECT_TRUE(OpensslVerifies(stamp->Export(false), digest));
    }
    // The media types are read from the back end after the calls, which shows what the client
    // asked for and what reply type the back end was left with.
    EXPECT_EQ(http->QueryContentType, L"application/timestamp-query");
    EXPECT_EQ(http->ReplyContentType, L"application/timestamp-reply");
  }
}

TEST_F(TspClientTest, HashAlgorithmsAndTheirSizes) {
  // Each row pairs the library's algorithm with the OpenSSL digest that produces a hash of the
  // matching size: 20, 48 and 64 bytes.
  struct Case {
    QORTsp2Lib::TspHashAlgorithm algorithm;
    const EVP_MD* md;
  } cases[] = {{QORTsp2Lib::tspHashSHA1, EVP_sha1()},
               {QORTsp2Lib::tspHashSHA384, EVP_sha384()},
               {QORTsp2Lib::tspHashSHA512, EVP_sha512()}};
  for (const Case& c : cases) {
    client_.m_eHashAlg = c.algorithm;
    const Bytes digest = Sha(c.md, "content");
    // No trust list is set in this test, so a stamp with verify on must also succeed without one.
    auto stamp = client_.TimeStamp(digest, true);
    EXPECT_EQ(stamp->GetMessageImprint().algorithm, c.algorithm);
    EXPECT_TRUE(OpensslVerifies(stamp->Export(false), digest));
  }
  client_.m_eHashAlg = QORTsp2Lib::tspHashSHA256;
  Bytes shortHash = Sha(EVP_sha256(), "content");
  // SHA-256 needs 32 bytes. Taking one off leaves 31, and the size check answers with 138.
  shortHash.pop_back();
  EXPECT_EQ(TspCodeOf([&] { client_.TimeStamp(shortHash, false); }), 138);
  // The length is right for SHA-256, so the null pointer is the only thing wrong and gets its own
  // code, 102.
  EXPECT_EQ(TspCodeOf([&] { client_.TimeStamp(nullptr, 32, false); }), 102);
  // A negative length is reported as a wrong hash size, even though the pointer is valid.
  EXPECT_EQ(TspCodeOf([&] { client_.TimeStamp(shortHash.data(), -1, false); }), 138);
  client_.m_eHashAlg = QORTsp2Lib::tspHashNone;
  // The hash is still one byte short, yet the code is 102 and not 138: a missing algorithm is
  // reported ahead of the size.
  EXPECT_EQ(TspCodeOf([&] { client_.TimeStamp(shortHash, false); }), 102);
}

// DER integers carry no superfluous leading zero bytes, so a nonce that began with 00 would come
// back shorter than eight bytes. The non-zero first byte keeps the length at 16 hex digits.
TEST_F(TspClientTest, NoncesAreEightBytesWithANonZeroFirstByte) {
  const Bytes digest = Sha(EVP_sha256(), "nonce");
  std::string previous;
  for (int i = 0; i < 8; ++i) {
    const std::string nonce = client_.TimeStamp(digest, false)->GetNonceHex();
    ASSERT_EQ(nonce.size(), 16u) << nonce;
    EXPECT_NE(nonce.substr(0, 2), "00");
    // Compares neighbouring rounds only; a repeat further apart would not be noticed.
    EXPECT_NE(nonce, previous);
    previous = nonce;
  }
  client_.UseNonce = false;
  client_.VerificationCertificates = &roots_;
  // Without a nonce in the request the token has none either, and verification must accept that.
  // The getter then gives an empty string.
  EXPECT_TRUE(client_.TimeStamp(digest, true)->GetNonceHex().empty());
  // An explicit nonce goes out even without UseNonce.
  client_.SetExplicitNonce({0x12, 0x34, 0x56});
  EXPECT_EQ(client_.TimeStamp(digest, true)->GetNonceHex(), "123456");
  // The setter itself refuses the oversized nonce, before any request is made.
  EXPECT_EQ(TspCodeOf([&] { client_.SetExplicitNonce(Bytes(513, 1)); }), 103);
}

// The client can hash with SHA-224 but the authority does not accept it. The first half sees the
// refusal as the exception from TimeStamp; the second sends a request by hand to read the status
// fields behind it.
TEST_F(TspClientTest, AnAlgorithmTheAuthorityRefusesIsARejection) {
  client_.m_eHashAlg = QORTsp2Lib::tspHashSHA224;
  const Bytes digest = Sha(EVP_sha224(), "content");
  EXPECT_EQ(TspCodeOf([&] { client_.TimeStamp(digest, false); }), 118);

  QORTsp2Lib::TimeStampRequest request;
  request.imprint.algorithm = QORTsp2Lib::tspHashSHA224;
  request.imprint.hashedMessage = digest;
  TimeStampResponse response;
  // Decode does not throw for this rejection: a refusal in a well-formed reply is data, and
  // turning it into error 118 happens in TimeStamp.
  response.Decode(client_.GetResponse(request.Encode()));
  EXPECT_EQ(response.status, 2);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // rest of the summary is left open.
  EXPECT_EQ(response.summary.rfind("2:PKIS_rejection, 0: PKIFI_badAlg, ", 0), 0u) << response.summary;
}

TEST_F(TspClientTest, AReplayedReplyDoesNotAnswerTheRequest) {
  const Bytes first = Sha(EVP_sha256(), "first");
  const Bytes second = Sha(EVP_sha256(), "second");
  for (bool verify : {false, true}) {
    client_.VerificationCertificates = &roots_;
    // The previous pass leaves the replay address in place, so each pass must go back to the plain
    // one to obtain a fresh reply.
    client_.m_wszTsaAddress = Url("/tsa");
    // This reply is the one that the peer can hand out again below. Its result is not needed.
    client_.TimeStamp(first, verify);
    client_.m_wszTsaAddress = Url("/tsa?replay=1");
    EXPECT_EQ(TspCodeOf([&] { client_.TimeStamp(first, verify); }), 109) << verify;   // another nonce
    // Here both hash and nonce differ from the old reply, and 108 is expected instead of 109, so
    // the hash mismatch takes precedence.
    EXPECT_EQ(TspCodeOf([&] { client_.TimeStamp(second, verify); }), 108) << verify;  // another hash
  }
}

TEST_F(TspClientTest, TrustedCertificatesDecideTheSignature) {
  const Bytes digest = Sha(EVP_sha256(), "trust");
  client_.VerificationCertificates = &roots_;
  // Control case: with the right root the same request succeeds, so the 122 below comes from the
  // trust list alone.
  EXPECT_EQ(TspCodeOf([&] { client_.TimeStamp(digest, true); }), 0);
  const std::vector<TspCertificate> other = {Certificate("other-root.pem")};
  client_.VerificationCertificates = &other;
  EXPECT_EQ(TspCodeOf([&] { client_.TimeStamp(digest, true); }), 122);
  EXPECT_EQ(TspCodeOf([&] { client_.TimeStamp(digest, false); }), 122)
      << "the signature is checked without verify";
  // This is a list of one default-constructed certificate, not a list without elements. It fails
  // with 101, apart from the 122 of a root that merely does not match.
  const std::vector<TspCertificate> empty(1);
  client_.VerificationCertificates = &empty;
  EXPECT_EQ(TspCodeOf([&] { client_.TimeStamp(digest, true); }), 101);
}

TEST_F(TspClientTest, TransportSettingsAndFailures) {
  // Neither back end nor address is set. The message names m_pClient first, which fixes the order
  // of the two checks.
  TspClientHttp bare;
  bare.m_eHashAlg = QORTsp2Lib::tspHashSHA256;
  const Bytes digest = Sha(EVP_sha256(), "x");
  try {
    bare.TimeStamp(digest, false);
    // FAIL records the failure and leaves the test by returning, so the catch below does not hide
    // it.
    FAIL();
  } catch (const TspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 102);
    EXPECT_EQ(e.GetMessage(), L"m_pClient=NULL");
  }
  // With the back end in place the next missing setting is reported. The request stops there,
  // before the network is used.
  bare.m_pClient = &http_;
  try {
    bare.TimeStamp(digest, false);
    FAIL();
  } catch (const TspException& e) {
    EXPECT_EQ(e.GetMessage(), L"m_wszTsaAddress is empty");
  }
  // The HTTP library's failures pass through as they are.
  client_.m_wszTsaAddress = Url("/tsa?status=503");
  // TspCodeOf would let this exception type through, so it is caught here by its own class.
  try {
    client_.TimeStamp(digest, false);
    FAIL();
  } catch (const QORHttpClientLib::HttpClientException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 120);
  }
  client_.m_wszTsaAddress = Url("/tsa?size=40");
  // The exchange itself succeeds this time, but the body is no time-stamp response. That is a
  // TspException, with the same 107 that undecodable bytes give in the response test further down.
  EXPECT_EQ(TspCodeOf([&] { client_.TimeStamp(digest, false); }), 107);
  // Reset also drops the back end and the address, so a client has to be set up again before its
  // next request. UseNonce ends up true.
  client_.Reset();
  EXPECT_EQ(client_.m_pClient, nullptr);
  EXPECT_TRUE(client_.m_wszTsaAddress.empty());
  EXPECT_EQ(client_.GetHashAlgorithm(), QORTsp2Lib::tspHashNone);
  EXPECT_TRUE(client_.UseNonce);
}

TEST(TspClientClockTest, AnAuthorityClockOffByMoreThanFiveMinutesFails) {
  MRV_REQUIRE_TOOL("faketime");
  const Bytes digest = Sha(EVP_sha256(), "clock");
  // The limit is 300 seconds either way. Offsets of 310 lie just outside it on both sides and 200
  // lies well inside, with margins wide enough for a slow exchange.
  for (const char* offset : {"+310s", "-310s", "+200s"}) {
    // The clock offset is a start option of the peer, so each round needs its own process and
    // cannot use the suite's shared one.
    mrvtest::HttpPeer tsa(
        {"--tsa-config", mrvtest::FixturePath("tsa.cnf"), std::string("--faketime=") + offset});
    QORHttpClientLib::CurlHttpClient http;
    TspClientHttp client;
    client.m_pClient = &http;
    const std::string url = tsa.Url("/tsa");
    client.m_wszTsaAddress.assign(url.begin(), url.end());
    client.m_eHashAlg = QORTsp2Lib::tspHashSHA256;
    const int expected = std::string(offset) == "+200s" ? 0 : 111;
    EXPECT_EQ(TspCodeOf([&] { client.TimeStamp(digest, true); }), expected) << offset;
    // The same offset passes without verify: the clock comparison belongs to verification, unlike
    // the signature check.
    EXPECT_EQ(TspCodeOf([&] { client.TimeStamp(digest, false); }), 0) << offset;
  }
}

TEST(TimeStampResponseTest, StatusesAndFailureBits) {
  struct Case {
    Bytes der;
    // The expected exception code, with 0 for a reply that decodes. A rejection with a known
    // failure bit decodes; an unknown bit or status gives 117.
    int code;
    int status;
    int failure;
  } cases[] = {
      {{}, 116, 0, 0},
      {{0x01, 0x02, 0x03}, 107, 0, 0},
      // rejection, failInfo bit 0 (badAlg)
      {{0x30, 0x09, 0x30, 0x07, 0x02, 0x01, 0x02, 0x03, 0x02, 0x07, 0x80}, 0, 2, 0},
      // rejection, failInfo bit 1 only: not a failure the library knows
      {{0x30, 0x09, 0x30, 0x07, 0x02, 0x01, 0x02, 0x03, 0x02, 0x06, 0x40}, 117, 2, 0},
      // waiting, bits 14 and 25: the first known one counts
      {{0x30, 0x0C, 0x30, 0x0A, 0x02, 0x01, 0x03, 0x03, 0x05, 0x06, 0x00, 0x02, 0x00, 0x40}, 0, 3, 14},
      // a status beyond 5
      {{0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x07}, 117, 0, 0},
  };
  for (const Case& c : cases) {
    TimeStampResponse response;
    EXPECT_EQ(TspCodeOf([&] { response.Decode(c.der); }), c.code) << Hex(c.der);
    // After a failed decode the fields are not judged, so the zeros in those rows are only
    // fillers.
    if (c.code != 0) continue;
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.failureInfo, c.failure);
    EXPECT_FALSE(response.hasToken);
  }
}

// A token whose signer is not a time-stamping certificate: the TSTInfo of a real token,
// signed again with an ordinary signing certificate.
Bytes ResignedToken(const Bytes& token) {
  // d2i moves the pointer it is given, so it gets a copy and the token's own pointer stays put.
  const unsigned char* cursor = token.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> original(
      d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(token.size())), CMS_ContentInfo_free);
  EXPECT_TRUE(original);
  // The content still belongs to the original, and the memory BIO below reads it in place without
  // copying. The original must therefore stay alive until CMS_final has run.
  ASN1_OCTET_STRING** content = CMS_get0_content(original.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> data(
      BIO_new_mem_buf(ASN1_STRING_get0_data(*content), ASN1_STRING_length(*content)), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
      BIO_new_file(mrvtest::FixturePath("ee-rsa.pem").c_str(), "r"), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
      BIO_new_file(mrvtest::FixturePath("ee-rsa.key").c_str(), "r"), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> signer(
      PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  // CMS_PARTIAL puts off the signing until CMS_final. That leaves room to set the content type
  // first, which has to be in place when the signed attributes are made.
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(signer.get(), key.get(), nullptr, nullptr, CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP),
      CMS_ContentInfo_free);
  // Marks the content as a TSTInfo. Left at the default type, the token would be refused for its
  // content type before its signer was ever looked at.
  CMS_set1_eContentType(cms.get(), OBJ_txt2obj("1.2.840.113549.1.9.16.1.4", 1));
  // CMS_BINARY keeps the DER bytes as they are; text mode would rewrite line endings inside them.
  EXPECT_EQ(CMS_final(cms.get(), data.get(), nullptr, CMS_BINARY), 1);
  unsigned char* out = nullptr;
  const int length = i2d_CMS_ContentInfo(cms.get(), &out);
  Bytes der(out, out + length);
  OPENSSL_free(out);
  return der;
}

TEST_F(TspClientTest, ASignerWithoutTimeStampingUsageFails) {
  const Bytes digest = Sha(EVP_sha256(), "usage");
  const Bytes good = client_.TimeStamp(digest, false)->Export(false);
  QORTsp2Lib::TimeStampToken token;
  token.Decode(ResignedToken(good));
  // No trust list is given and the signer is still refused, so the usage check does not depend on
  // configured roots.
  EXPECT_EQ(TspCodeOf([&] { token.VerifySignature(nullptr); }), 122);
  EXPECT_EQ(TspCodeOf([&] { token.VerifySignature(&roots_); }), 122);
  QORTsp2Lib::TimeStampToken original;
  original.Decode(good);
  // Control case: the token as the authority made it passes both ways, which ties the 122 above to
  // the new signer.
  EXPECT_EQ(TspCodeOf([&] { original.VerifySignature(nullptr); }), 0);
  EXPECT_EQ(TspCodeOf([&] { original.VerifySignature(&roots_); }), 0);
}

TEST_F(TspClientTest, HostileTokensAreRefusedWhateverTheVerifyFlag) {
  // This list contains the authority's own certificate, so a token sent without certificates can
  // still be matched to its signer.
  const std::vector<TspCertificate> holdingSigner = {Certificate("root.pem"), Certificate("int.pem"),
                                                     Certificate("tsa.pem")};
  enum Trust { kNone, kRoot, kHoldingSigner };
  struct Case {
    // The query tells the peer how to alter its reply; empty means an ordinary token.
    const char* query;
    Trust trust;
    bool verify;
    // For nocert=1 the outcome depends on all three settings: 122 when the signer cannot be found,
    // 0 when the list supplies it and verify is off, 120 when verify is on.
    int code;
  } cases[] = {
      {"", kNone, false, 0},
      {"", kRoot, false, 0},
      {"flip=1", kNone, false, 122},
      {"flip=1", kRoot, true, 122},
      {"forge=swap", kNone, false, 122},
      {"forge=swap", kNone, true, 122},
      // A self-made authority's token is sound in itself: only trusted certificates tell.
      {"forge=self", kNone, false, 0},
      {"forge=self", kRoot, false, 122},
      {"forge=self", kRoot, true, 122},
      {"nocert=1", kNone, false, 122},
      {"nocert=1", kRoot, false, 122},
      {"nocert=1", kHoldingSigner, false, 0},
      {"nocert=1", kHoldingSigner, true, 120},
  };
  const Bytes digest = Sha(EVP_sha256(), "hostile");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + (c.verify ? " verify" : "") + " trust " + std::to_string(c.trust));
    client_.m_wszTsaAddress = Url(std::string("/tsa?") + c.query);
    // The client outlives each row, so the trust list is set every time, including back to null.
    client_.VerificationCertificates =
        c.trust == kNone ? nullptr : (c.trust == kRoot ? &roots_ : &holdingSigner);
    std::unique_ptr<QORTsp2Lib::TspTimeStamp> stamp;
    EXPECT_EQ(TspCodeOf([&] { stamp = client_.TimeStamp(digest, c.verify); }), c.code);
    // If TimeStamp throws, the assignment never happens and the pointer stays null. A refused
    // token must not reach the caller in any form.
    EXPECT_EQ(stamp != nullptr, c.code == 0);
  }
}

TEST_F(TspClientTest, AStalledAuthorityEndsAtTheStallLimit) {
  // The counterpart of TspCodeOf for transport errors. A TspException is not caught and would fail
  // the test.
  auto httpCode = [&](const std::string& query) {
    client_.m_wszTsaAddress = Url("/tsa?" + query);
    try {
      client_.TimeStamp(Sha(EVP_sha256(), "stall"), false);
    } catch (const QORHttpClientLib::HttpClientException& e) {
      return e.GetErrorNumber();
    }
    return 0;
  };
  // Set on the back end and not on the client. With a limit of 2, a silent peer and a trickling
  // one must end with the same code.
  http_.StallTimeout = 2;
  EXPECT_EQ(httpCode("stall=120"), 123);
  EXPECT_EQ(httpCode("trickle=2"), 123);
}

// An authority that answers at 2 bytes a second: a Content-Length above the reply cap is
// refused when the headers arrive, a chunked reply ends at the whole-exchange bound. Over
// every back end.
TEST_F(TspClientTest, ATricklingAuthorityIsRefusedOrEndsAtTheWholeBound) {
  QORHttpClientLib::WinHttpClient winHttp;
  QORHttpClientLib::WinINetHttpClient winINet;
  const long bound = mrvtest::Scaled(3);
  struct Case {
    QORHttpClientLib::HttpClient* http;
    const char* query;
    int code;
    // Tells whether the refusal must come early or only at the time bound. For the WinHttp and
    // WinINet back ends both rows give 105, so the elapsed time is what separates the two cases.
    bool atOnce;
  } cases[] = {
      {&http_, "length=10737418240&size=600&trickle=0.5", 105, true},
      {&http_, "chunked=1&size=600&trickle=0.5", 123, false},
      {&winHttp, "length=10737418240&size=600&trickle=0.5", 105, true},
      {&winHttp, "chunked=1&size=600&trickle=0.5", 105, false},
      {&winINet, "length=10737418240&size=600&trickle=0.5", 105, true},
      {&winINet, "chunked=1&size=600&trickle=0.5", 105, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The bound is a setting of each back end, so it is applied to whichever one the row uses.
    c.http->Timeout = static_cast<int>(bound);
    client_.m_pClient = c.http;
    client_.m_wszTsaAddress = Url(std::string("/tsa?") + c.query);
    int code = 0;
    // A steady clock is not disturbed when the system time is adjusted during the wait.
    const auto start = std::chrono::steady_clock::now();
    try {
      client_.TimeStamp(Sha(EVP_sha256(), "trickle"), false);
    } catch (const QORHttpClientLib::HttpClientException& e) {
      code = e.GetErrorNumber();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, c.code);
    if (c.atOnce) {
      // Half the bound is enough to prove that the headers alone led to the refusal: under 1.5
      // seconds for a bound of 3.
      EXPECT_LT(seconds, bound / 2.0);
    } else {
      // At 2 bytes a second the 600 bytes would take about 300 seconds, so an end close to the
      // bound can only come from the bound. Half a second of slack below allows for timer
      // rounding.
      EXPECT_GE(seconds, bound - 0.5);
      EXPECT_LT(seconds, bound + mrvtest::Scaled(3));
    }
  }
}

}  // namespace
