// TSA certificates read by the library against what "openssl x509 -text" prints.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/objects.h>

#include <ctime>
#include <string>
#include <vector>

#include "QORTsp2/src/TspCertificate.h"
#include "QORTsp2/src/TspException.h"
#include "foundation/qorstd/Convert.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StdRegex.h"
#include "tests/support/TestCertificates.h"

namespace {

using QORTsp2Lib::TspCertificate;
using QORTsp2Lib::TspException;

// "oneline" makes openssl print names as "CN = ...", the form the callers search for, and
// "-esc_msb" leaves UTF-8 bytes unescaped so that they can be converted and compared.
std::string OpensslText(const std::string& path) {
  int status = -1;
  const std::string text = mrvtest::RunProgram(
      {"openssl", "x509", "-in", path, "-noout", "-text", "-nameopt", "oneline,-esc_msb"}, &status);
  EXPECT_EQ(status, 0) << text;
  return text;
}

// The line after a heading such as "X509v3 Subject Key Identifier:".
std::string After(const std::string& text, const std::string& heading) {
  const std::size_t at = text.find(heading);
  // A missing extension gives an empty string, which then matches the library's empty value for
  // it.
  if (at == std::string::npos) return "";
  // Skips the rest of the heading's line first, so a trailing "critical" is ignored, then the
  // indentation of the next line.
  const std::size_t start = text.find_first_not_of(" \n", text.find('\n', at));
  return text.substr(start, text.find('\n', start) - start);
}

std::string ColonHex(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    // The separator goes before each byte but the first: 0x0A, 0xFF gives "0A:FF".
    if (!text.empty()) text += ':';
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::uint32_t MaskOf(const std::string& usages) {
  // The bits follow the key usage extension: the first byte is in the low 8 bits, and
  // decipherOnly, the ninth usage, falls in the second byte as 0x8000. "Digital Signature, Non
  // Repudiation" gives 0x80 | 0x40 = 0xC0.
  const std::pair<const char*, std::uint32_t> kNames[] = {
      {"Digital Signature", 0x80}, {"Non Repudiation", 0x40}, {"Key Encipherment", 0x20},
      {"Data Encipherment", 0x10}, {"Key Agreement", 0x08},   {"Certificate Sign", 0x04},
      {"CRL Sign", 0x02},          {"Encipher Only", 0x01},   {"Decipher Only", 0x8000},
  };
  std::uint32_t mask = 0;
  for (const auto& [name, bit] : kNames) {
    if (usages.find(name) != std::string::npos) mask |= bit;
  }
  return mask;
}

std::string OpensslDate(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm broken{};
  gmtime_r(&t, &broken);
  char text[40];
  std::strftime(text, sizeof text, "%b %e %H:%M:%S %Y GMT", &broken);
  return text;
}

// Every field the library reads, compared with openssl's text of the same file.
void ExpectMatchesOpenssl(const std::string& path) {
  // Adds the path to each failure below, since several tests run this for different files.
  SCOPED_TRACE(path);
  const std::string text = OpensslText(path);
  const mrvtest::TestX509 x509 = mrvtest::ReadPemCertificate(path);
  TspCertificate certificate;
  certificate.ImportX509(x509.get());

  // The library returns the encoded version and openssl prints it one higher: 2 is shown as
  // "Version: 3".
  EXPECT_NE(text.find("Version: " + std::to_string(certificate.GetVersion() + 1)), std::string::npos);
  char* serial = BN_bn2dec(certificate.GetSerialNumber());
  EXPECT_EQ(certificate.GetSerialNumberDec(), serial);
  // openssl prints the serial in decimal on the heading's line only if it fits a long, so
  // certificates checked here need a serial of that size.
  EXPECT_NE(text.find("Serial Number: " + std::string(serial)), std::string::npos);
  OPENSSL_free(serial);
  EXPECT_NE(text.find("Not Before: " + OpensslDate(certificate.GetNotBefore())), std::string::npos);
  // The space before the colon is part of openssl's output.
  EXPECT_NE(text.find("Not After : " + OpensslDate(certificate.GetNotAfter())), std::string::npos);
  EXPECT_NE(text.find(std::string("Signature Algorithm: ") + OBJ_nid2ln(certificate.GetSignatureAlgorithm())),
            std::string::npos);

  std::smatch subject;
  // Fatal, because the next lines read the captured group; it leaves only this function, and the
  // calling test goes on.
  ASSERT_TRUE(std::regex_search(text, subject, std::regex("Subject: ([^\n]*)")));
  // 5 is the length of "CN = ". The name is then cut at the first comma, so "CN = A, O = B" gives
  // "A"; a common name that contains a comma would not fit this check.
  const std::string cn = subject[1].str().substr(subject[1].str().find("CN = ") + 5);
  EXPECT_EQ(certificate.GetSubject().GetCommonName(),
            qorstd::ConvertStringToWide(cn.substr(0, cn.find(',')), "UTF-8"));

  EXPECT_EQ(ColonHex(certificate.GetSubjectKeyIdentifier()), After(text, "X509v3 Subject Key Identifier:"));
  const std::string authority = After(text, "X509v3 Authority Key Identifier:");
  // The argument is a set of characters, not a prefix. It skips an optional "keyid:" and stops at
  // the first hex digit, which is safe to rely on because openssl prints the digits in upper case.
  const std::size_t hexStart = authority.find_first_not_of("keyid:");
  EXPECT_EQ(ColonHex(certificate.GetAuthorityKeyIdentifier()),
            hexStart == std::string::npos ? std::string() : authority.substr(hexStart));
  EXPECT_EQ(certificate.GetKeyUsage(), MaskOf(After(text, "X509v3 Key Usage:")));

  // Purposes: openssl in extension order, the library from the last to the first.
  std::string purposes;
  for (auto it = certificate.GetExtendedKeyUsage().rbegin(); it != certificate.GetExtendedKeyUsage().rend();
       ++it) {
    // The 1 accepts only dotted numbers, as the library returns them; the 0 below asks for the
    // long name, which is what openssl prints.
    ASN1_OBJECT* object = OBJ_txt2obj(it->c_str(), 1);
    char name[128];
    OBJ_obj2txt(name, sizeof name, object, 0);
    ASN1_OBJECT_free(object);
    purposes += (purposes.empty() ? "" : ", ") + std::string(name);
  }
  EXPECT_EQ(purposes, After(text, "X509v3 Extended Key Usage:"));

  std::string policies;
  // After returns a single line, so this matches certificates with at most one policy.
  for (const std::string& policy : certificate.GetCertificatePolicies()) policies += "Policy: " + policy;
  EXPECT_EQ(policies, After(text, "X509v3 Certificate Policies:"));

  std::string responder;
  const std::regex ocsp("OCSP - URI:([^\n]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), ocsp); it != std::sregex_iterator(); ++it) {
    // Each match overwrites the one before, so the last OCSP address remains, which is the one the
    // library reports.
    responder = (*it)[1].str();
  }
  EXPECT_EQ(certificate.GetOcspResponder(), responder);

  // The DER and PEM out are the file's.
  EXPECT_EQ(certificate.Export(), mrvtest::ReadFile(path.substr(0, path.size() - 4) + ".der"));
  // 27 is the length of the PEM header line.
  EXPECT_EQ(certificate.ExportPEM().substr(0, 27), "-----BEGIN CERTIFICATE-----");
}

TEST(TspCertificate, FixtureCertificatesMatchOpenssl) {
  for (const char* name : {"tsa.pem", "ee-qc.pem", "ocsp.pem"})
    ExpectMatchesOpenssl(mrvtest::FixturePath(name));
  TspCertificate tsa;
  tsa.ImportX509(mrvtest::ReadPemCertificate(mrvtest::FixturePath("tsa.pem")).get());
  // Digital Signature and Non Repudiation: 0x80 | 0x40.
  EXPECT_EQ(tsa.GetKeyUsage(), 0xC0u);
  EXPECT_EQ(tsa.GetSignatureHashAlgName(), "sha256");
}

TEST(TspCertificate, TwoOcspUrisAndDecipherOnly) {
  mrvtest::ScratchDir dir("mrv-tspcert");
  const mrvtest::TestKey key = mrvtest::MakeEcKey();
  const mrvtest::TestX509 made =
      mrvtest::MakeSelfSigned(key.get(), "Two Responders",
                              {{"keyUsage", "decipherOnly"},
                               {"extendedKeyUsage", "serverAuth,clientAuth,timeStamping"},
                               {"subjectKeyIdentifier", "hash"},
                               {"authorityInfoAccess",
                                "OCSP;URI:http://first.test/ocsp,caIssuers;URI:http://ca.test/ca.der,"
                                "OCSP;URI:http://second.test/ocsp"}});
  // ExpectMatchesOpenssl needs both files side by side: it reads made.pem and derives made.der
  // from that path.
  mrvtest::WritePemCertificate(made.get(), dir.Path("made.pem"));
  {
    // Null makes i2d_X509 allocate the buffer, released below with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(made.get(), &der);
    FILE* out = std::fopen(dir.Path("made.der").c_str(), "wb");
    std::fwrite(der, 1, static_cast<std::size_t>(length), out);
    std::fclose(out);
    OPENSSL_free(der);
  }
  ExpectMatchesOpenssl(dir.Path("made.pem"));
  TspCertificate certificate;
  certificate.ImportX509(made.get());
  EXPECT_EQ(certificate.GetKeyUsage(), 0x8000u);
  // The second OCSP entry wins, and the caIssuers entry between the two is not taken for a
  // responder.
  EXPECT_EQ(certificate.GetOcspResponder(), "http://second.test/ocsp");
  // The reverse of the order in the extension, which was serverAuth (.1), clientAuth (.2),
  // timeStamping (.8). OcspCertificate keeps the extension's order instead.
  EXPECT_EQ(certificate.GetExtendedKeyUsage(),
            (std::vector<std::string>{"1.3.6.1.5.5.7.3.8", "1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.1"}));
  EXPECT_EQ(certificate.GetSignatureHashAlgName(), "sha256");
}

TEST(TspCertificate, SignatureHashNames) {
  const mrvtest::TestKey rsa = mrvtest::ReadPemKey(mrvtest::FixturePath("tsa.key"));
  const mrvtest::TestKey ec = mrvtest::MakeEcKey();
  struct Case {
    // Each case owns its certificate, so the pointer handed to ImportX509 stays valid throughout
    // the loop.
    mrvtest::TestX509 certificate;
    const char* name;
  } cases[] = {
      {mrvtest::MakeSelfSigned(rsa.get(), "sha1", {}, {}, EVP_sha1()), "sha1"},
      {mrvtest::MakeSelfSigned(ec.get(), "ecdsa", {}, {}, EVP_sha384()), "sha384"},
      // RSASSA-PSS names its hash in parameters, not in the algorithm's name.
      {mrvtest::ReadPemCertificate(mrvtest::FixturePath("ee-pss.pem")), ""},
  };
  for (const Case& c : cases) {
    TspCertificate certificate;
    certificate.ImportX509(c.certificate.get());
    EXPECT_EQ(certificate.GetSignatureHashAlgName(), c.name);
  }
}

TEST(TspCertificate, NameSerialNumberNeedsPrefix) {
  const mrvtest::TestKey key = mrvtest::MakeEcKey();
  struct Case {
    const char* value;
    // With the "QOR - " prefix the rest of the value is stored; without it the field stays empty,
    // although the certificate has a serialNumber attribute.
    const wchar_t* stored;
  } cases[] = {{"QOR - 12345", L"12345"}, {"12345", L""}};
  for (const Case& c : cases) {
    TspCertificate certificate;
    certificate.ImportX509(mrvtest::MakeSelfSigned(key.get(), "Named", {},
                                                   {{"serialNumber", c.value}, {"O", "Org"}, {"C", "CZ"}})
                               .get());
    EXPECT_EQ(certificate.GetSubject().GetSerialNumber(), c.stored) << c.value;
    EXPECT_EQ(certificate.GetSubject().GetOrganization(), L"Org");
    EXPECT_EQ(certificate.GetSubject().GetCountry(), L"CZ");
    EXPECT_EQ(certificate.GetVersion(), 0);  // version 1: no extensions
  }
}

TEST(TspCertificate, EmptyAndCopies) {
  TspCertificate empty;
  // An object that was never filled answers with empty values instead of throwing.
  EXPECT_TRUE(empty.Export().empty());
  EXPECT_EQ(empty.ExportPEM(), "");
  EXPECT_EQ(empty.GetSubjectStringX500(0), L"");
  try {
    empty.ImportX509(nullptr);
    ADD_FAILURE();
  } catch (const TspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 102);
  }

  auto tsa = std::make_unique<TspCertificate>();
  tsa->ImportX509(mrvtest::ReadPemCertificate(mrvtest::FixturePath("tsa.pem")).get());
  TspCertificate copy;
  // Filled with another certificate first, so that leftovers from it would show up after the copy.
  copy.ImportX509(mrvtest::ReadPemCertificate(mrvtest::FixturePath("ocsp.pem")).get());
  // Copying over a filled object replaces everything; copying onto itself keeps it.
  copy.CopyFrom(*tsa);
  copy.CopyFrom(copy);
  copy = copy;
  // The checks below must hold without the source, so the copy cannot share its data.
  tsa.reset();
  EXPECT_EQ(copy.GetSubject().GetCommonName(), L"Morvane Test TSA");
  // ocsp.pem has the purpose ending in .9; had the copy appended to the old list, there would be
  // two entries here.
  EXPECT_EQ(copy.GetExtendedKeyUsage(), std::vector<std::string>{"1.3.6.1.5.5.7.3.8"});
  EXPECT_EQ(copy.Export(), mrvtest::ReadFile(mrvtest::FixturePath("tsa.der")));
  copy.Clear();
  // Clear must reset the decoded fields as well as the X509, hence the check of the common name
  // too.
  EXPECT_EQ(copy.GetX509(), nullptr);
  EXPECT_TRUE(copy.GetSubject().GetCommonName().empty());
}

}  // namespace
