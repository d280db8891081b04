/*
 * Checks certificates, private keys, text helpers and the reset of a client against fixture files,
 * and in part against what the openssl command prints for the same files. Failures are mostly
 * compared as numbers through CodeOf, where 0 means that no HttpClientException was thrown.
 * Several tests go on using one object after a failed import, so the order of their lines matters:
 * later checks look at the state the failure left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qorstd/Convert.h"
#include "httpclient/CurlHttpClient.h"
#include "httpclient/HttpClient.h"
#include "httpclient/HttpClientKey.h"
#include "httpclient/QORHttpClientException.h"
#include "httpclient/Utils.h"
#include "httpclient/X509Certificate.h"
#include "tests/httpclient/HttpTestSupport.h"
#include "tests/support/OpenSslProviders.h"

namespace {

using httptest::CodeOf;
using mrvtest::FixturePath;
using QORHttpClientLib::HttpClientKey;
using QORHttpClientLib::HttpClientKeyEC;
using QORHttpClientLib::HttpClientKeyRSA;
using QORHttpClientLib::X509Certificate;

std::string Openssl(const std::string& arguments) {
  // Line ends are stripped at the end of the output alone. Those inside stay, because the key
  // identifier is found by the first line break.
  std::string out = mrvtest::RunCommand("openssl " + arguments);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(HttpCertificate, FieldsMatchWhatOpensslPrints) {
  struct Case {
    const char* stem;
    // The digest name the library should report; for ee-pss that is an empty string.
    const char* hashName;
  } cases[] = {{"tls-server", "sha256"}, {"ee-ec", "sha256"}, {"ee-pss", ""}, {"root", "sha256"}};
  for (const Case& c : cases) {
    const std::string pem = FixturePath(std::string(c.stem) + ".pem");
    const X509Certificate certificate = httptest::FixtureCertificate(std::string(c.stem) + ".pem");
    // openssl prints "serial=0A1B", so cutting 7 characters leaves the bare digits. The comparison
    // is case-sensitive: the library must give capitals as openssl does.
    EXPECT_EQ(certificate.GetSerialNumberStringHex(), Openssl("x509 -noout -serial -in " + pem).substr(7))
        << c.stem;
    EXPECT_EQ(certificate.GetSignatureHashAlgName(), c.hashName) << c.stem;
    // X.509 stores the version counted from zero, so 2 means a version 3 certificate.
    EXPECT_EQ(certificate.GetVersion(), 2);
    std::string skid = Openssl("x509 -noout -ext subjectKeyIdentifier -in " + pem);
    // The first line is the heading of the extension and the identifier follows it. Without a line
    // break, find gives npos, npos + 1 wraps to 0 and the whole text is kept.
    skid = skid.substr(skid.find('\n') + 1);
    std::string expected;
    // Drops colons and blanks and lowers the case, so "4A:0F" becomes "4a0f", the form
    // GetSubjectKeyIdHex uses.
    for (char ch : skid)
      if (std::isxdigit(static_cast<unsigned char>(ch))) expected += static_cast<char>(std::tolower(ch));
    EXPECT_EQ(certificate.GetSubjectKeyIdHex(), expected) << c.stem;
    // The object was read from PEM, yet its export must equal the DER file byte for byte.
    EXPECT_EQ(certificate.Export(), mrvtest::ReadFile(FixturePath(std::string(c.stem) + ".der")));
  }
  const X509Certificate tsa = httptest::FixtureCertificate("tsa.der");
  // This is the OID of time stamping. Comparing the whole vector also proves that there is no
  // second usage.
  EXPECT_EQ(tsa.GetExtendedKeyUsages(), std::vector<std::string>{"1.3.6.1.5.5.7.3.8"});
  EXPECT_EQ(tsa.GetSubjectString(), L"C=CZ,O=Morvane Test,CN=Morvane Test TSA");
  EXPECT_FALSE(tsa.IsCA());
  EXPECT_TRUE(httptest::FixtureCertificate("root.der").IsSelfSigned());
}

TEST(HttpCertificate, VerifyChecksPeriodAndIssuerSignature) {
  const X509Certificate root = httptest::FixtureCertificate("root.der");
  const X509Certificate intermediate = httptest::FixtureCertificate("int.der");
  const X509Certificate server = httptest::FixtureCertificate("tls-server.der");
  // With 0 as the first argument no issuer is needed. With 1 the issuer's signature counts: the
  // intermediate passes, the root, which did not sign this certificate, gives 132, and a null
  // issuer gives 102.
  EXPECT_EQ(CodeOf([&] { server.Verify(0, nullptr); }), 0);
  EXPECT_EQ(CodeOf([&] { server.Verify(1, &intermediate); }), 0);
  EXPECT_EQ(CodeOf([&] { server.Verify(1, &root); }), 132);
  EXPECT_EQ(CodeOf([&] { server.Verify(1, nullptr); }), 102);
  // The period is checked even when no issuer is asked for, and both ends of it share the code
  // 131.
  EXPECT_EQ(CodeOf([&] { httptest::FixtureCertificate("ee-expired.der").Verify(0, nullptr); }), 131);
  EXPECT_EQ(CodeOf([&] { httptest::FixtureCertificate("ee-notyet.der").Verify(0, nullptr); }), 131);
}

TEST(HttpCertificate, BadInputLeavesTheObjectCleared) {
  X509Certificate certificate = httptest::FixtureCertificate("tls-server.der");
  const std::uint8_t garbage[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  // The object holds a good certificate at this point. The failed import must drop it, so that a
  // caller who ignores the error does not go on with the old one.
  EXPECT_EQ(CodeOf([&] { certificate.Import(garbage, sizeof(garbage)); }), 111);
  EXPECT_EQ(certificate.GetX509(), nullptr);
  EXPECT_TRUE(certificate.GetSubject().empty());
  // A negative length and a null pointer are argument errors (102), told apart from bytes that are
  // no certificate (111).
  EXPECT_EQ(CodeOf([&] { certificate.Import(garbage, -1); }), 102);
  EXPECT_EQ(CodeOf([&] { certificate.Import(static_cast<const std::uint8_t*>(nullptr), 5); }), 102);
  EXPECT_EQ(CodeOf([&] { certificate.ImportPEM("not a certificate"); }), 125);
  EXPECT_EQ(CodeOf([&] { certificate.ImportPEM(""); }), 102);
  EXPECT_TRUE(certificate.Export().empty());
  EXPECT_EQ(CodeOf([&] { QORHttpClientLib::HttpClient::GetPublicKeyInfoDer(nullptr); }), 102);
}

TEST(HttpCertificate, Pkcs12WithPasswordRules) {
  const std::vector<std::uint8_t> p12 = mrvtest::ReadFile(FixturePath("ee-rsa.p12"));
  const auto size = static_cast<std::int32_t>(p12.size());
  X509Certificate certificate;
  // Called without CodeOf, so an exception ends the test here: the checks below need the imported
  // object.
  certificate.ImportPKCS12(p12.data(), size, L"test1234");
  EXPECT_TRUE(certificate.HasPrivateKey());
  EXPECT_EQ(certificate, httptest::FixtureCertificate("ee-rsa.der"));
  EXPECT_FALSE(certificate.GetSerialNumberStringDec().empty());
  // A wrong password also clears the certificate that the import above had stored.
  EXPECT_EQ(CodeOf([&] { certificate.ImportPKCS12(p12.data(), size, L"wrong"); }), 128);
  EXPECT_EQ(certificate.GetX509(), nullptr);
  // The é lies outside ASCII, which has its own code, 127, instead of the 128 of a wrong password.
  EXPECT_EQ(CodeOf([&] { certificate.ImportPKCS12(p12.data(), size, L"tést1234"); }), 127);
  // RC2-40 comes from the legacy provider, which the library's start-up loads.
  mrvtest::LoadOpenSslProviders();
  const std::vector<std::uint8_t> legacy = mrvtest::ReadFile(FixturePath("ee-rsa-legacy.p12"));
  EXPECT_EQ(CodeOf([&] {
              certificate.ImportPKCS12(legacy.data(), static_cast<std::int32_t>(legacy.size()), L"test1234");
            }),
            0);
}

TEST(HttpClientKeyTest, PemKeysByKindAndPassword) {
  const std::string encrypted = mrvtest::ReadText(FixturePath("ee-rsa-enc.key"));
  HttpClientKeyRSA rsa;
  rsa.ImportPEM(encrypted.c_str(), L"keypass");
  EXPECT_EQ(rsa.GetKeyType(), 3);
  EXPECT_EQ(rsa.GetKeySize(), 256);
  // A missing password is never asked for on the terminal: it is simply wrong.
  EXPECT_EQ(CodeOf([&] { rsa.ImportPEM(encrypted.c_str(), L""); }), 128);
  EXPECT_EQ(CodeOf([&] { rsa.ImportPEM(encrypted.c_str(), L"wrong"); }), 128);
  EXPECT_EQ(CodeOf([&] { rsa.ImportPEM(encrypted.c_str(), L"kéypass"); }), 127);
  EXPECT_EQ(CodeOf([&] { rsa.ImportPEM(nullptr, L""); }), 102);
  EXPECT_EQ(CodeOf([&] { rsa.ImportPEM("garbage", L""); }), 112);

  HttpClientKeyEC ec;
  // A valid RSA key is refused by the EC class with the same 112 as garbage, and no key is kept.
  // The object can still import a fitting key afterwards.
  EXPECT_EQ(CodeOf([&] { ec.ImportPEM(mrvtest::ReadText(FixturePath("ee-rsa.key")).c_str(), L""); }), 112);
  EXPECT_EQ(ec.GetPKey(), nullptr);
  ec.ImportPEM(mrvtest::ReadText(FixturePath("ee-ec.key")).c_str(), L"");
  EXPECT_EQ(ec.GetKeyType(), 6);
}

TEST(HttpClientKeyTest, SharingAndSelfAssignmentKeepTheKey) {
  HttpClientKeyEC ec;
  ec.ImportPEM(mrvtest::ReadText(FixturePath("tls-client.key")).c_str(), L"");
  X509Certificate certificate = httptest::FixtureCertificate("tls-client.der");
  certificate.SetPrivateKey(&ec);
  EXPECT_TRUE(certificate.HasPrivateKey());
  // Setting the held key again must not free it before the new reference is taken.
  certificate.SetPrivateKey(certificate.GetPrivateKey());
  EXPECT_TRUE(certificate.HasPrivateKey());
  // An assignment that released its own key before copying would lose it here.
  ec = ec;
  EXPECT_EQ(ec.GetKeyType(), 6);
  X509Certificate copy(certificate);
  certificate = certificate;
  EXPECT_TRUE(certificate.HasPrivateKey());
  // Equal pointers show that the certificates and the key object share one EVP_PKEY and do not
  // duplicate it.
  EXPECT_EQ(copy.GetPrivateKey()->GetPKey(), ec.GetPKey());
  // Taking the key from one certificate must leave the copy's share of it alone.
  certificate.SetPrivateKey(nullptr);
  EXPECT_FALSE(certificate.HasPrivateKey());
  EXPECT_TRUE(copy.HasPrivateKey());
}

TEST(HttpClientKeyTest, CreateKnowsRsaAndEcOnly) {
  EXPECT_EQ(HttpClientKey::Create(nullptr), nullptr);
  // Receives an Ed25519 key, a kind that Create answers with null and not with an exception. It
  // starts as null so that EVP_PKEY_keygen allocates the key.
  EVP_PKEY* dsa = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr);
  // ASSERT and not EXPECT, as the calls below would work on a null context.
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(context), 1);
  ASSERT_EQ(EVP_PKEY_keygen(context, &dsa), 1);
  EXPECT_EQ(HttpClientKey::Create(dsa), nullptr);
  EVP_PKEY_free(dsa);
  EVP_PKEY_CTX_free(context);
}

TEST(HttpUtils, HexBase64AndText) {
  const std::uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x7B};
  // The third argument is the number of bytes in a group: 1 gives "0a:ff", 2 gives "0aff 007b".
  // The separator stands between groups, not after the last.
  EXPECT_EQ(QORHttpClientLib::Utils::ToHex(bytes, 2, 1, ":"), "0a:ff");
  EXPECT_EQ(QORHttpClientLib::Utils::ToHex(bytes, 4, 2, " "), "0aff 007b");
  std::vector<std::uint8_t> decoded;
  // With an odd number of digits the last one forms a byte of its own: "0aff7" gives 0A, FF and
  // 07.
  EXPECT_EQ(QORHttpClientLib::Utils::FromHex("0aff7", decoded), 3u);
  EXPECT_EQ(decoded, (std::vector<std::uint8_t>{0x0A, 0xFF, 0x07}));
  EXPECT_EQ(QORHttpClientLib::Utils::HexToInt("0x1F"), 31u);

  std::vector<std::uint8_t> out;
  EXPECT_EQ(QORHttpClientLib::Utils::Base64Decode("", out), 0u);
  // CodeOf catches HttpClientException, which this type does not derive from, so the exception is
  // caught by hand.
  try {
    QORHttpClientLib::Utils::Base64Decode(nullptr, out);
    FAIL();
  } catch (const QORHttpClientLib::QORHttpClientException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 102);
    EXPECT_EQ(e.GetMessage(), L"in = NULL");
  }
  std::string text;
  QORHttpClientLib::Utils::Base64Encode(bytes, 4, text, 0);
  EXPECT_EQ(text, "Cv8Aew==");

  // Text that takes three bytes a character in UTF-8 converts whole.
  EXPECT_EQ(QORHttpClientLib::Utils::ToNarrow(L"\u65e5\u672c\u8a9e", false),
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
  // With true as the second argument a character outside ASCII throws; with false, as above, it
  // becomes UTF-8.
  EXPECT_THROW(QORHttpClientLib::Utils::ToNarrow(L"p\u00e9", true), qorstd::TextConversionError);
  std::string marked = "a=b; c=d; e";
  // Cuts through the first "; ", the marker included, so the second one survives. RemoveFrom then
  // cuts from its marker to the end.
  QORHttpClientLib::Utils::RemoveUpTo(marked, "; ");
  EXPECT_EQ(marked, "c=d; e");
  QORHttpClientLib::Utils::RemoveFrom(marked, ";");
  EXPECT_EQ(marked, "c=d");
}

TEST(HttpClientBase, ResetForgetsButDoesNotDeleteTheAuthCertificate) {
  X509Certificate certificate = httptest::FixtureCertificate("tls-client.der");
  QORHttpClientLib::CurlHttpClient client;
  // The client keeps a plain pointer and does not own the certificate, which must outlive its use.
  client.AuthCertificate = &certificate;
  client.Password = L"secret";
  client.UseProxy = true;
  client.Timeout = 7;
  client.SetPinnedCertificates({certificate});
  client.Reset();
  EXPECT_EQ(client.AuthCertificate, nullptr);
  EXPECT_NE(certificate.GetX509(), nullptr);
  EXPECT_TRUE(client.Password.empty());
  EXPECT_FALSE(client.UseProxy);
  EXPECT_EQ(client.Timeout, 0);
  // Unlike Timeout, which goes back to 0, the connection bound returns to a default of 5.
  EXPECT_EQ(client.ConnectTimeout, 5);
  EXPECT_TRUE(client.PinnedCertificates.empty());
  // No callback is set. Starting from true shows that the call itself writes false, although it
  // returns true.
  bool accept = true;
  EXPECT_TRUE(client.CallCertificateCallback({}, accept));
  EXPECT_FALSE(accept);
}

}  // namespace
