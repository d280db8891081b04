// Certificate exports against what openssl reads from the same certificates.

#include <gtest/gtest.h>

#include <ctime>

#include "tests/api/ApiTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace apitest;

// Runs openssl through the shell and returns its output without trailing line ends, ready to
// compare as one value. A failing command is recorded under its arguments, and what it printed is
// still returned.
std::string Openssl(const std::string& arguments) {
  int status = -1;
  // The empty configuration file keeps the machine's own settings out of the result. Callers may
  // put a pipe into the arguments; the error redirection then applies to the last command of that
  // pipe.
  std::string out =
      mrvtest::RunCommand("OPENSSL_CONF=/dev/null openssl " + arguments + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0) << arguments;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// rfind with start 0 can match only at the beginning, so this is a prefix test. "serial=1000" with
// "serial=" gives "1000"; a text without the prefix comes back unchanged and then fails the
// caller's comparison.
std::string After(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

// Copies character by character without decoding, so the input must be ASCII; a UTF-8 letter of
// two bytes would become two wrong wide characters.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(Certificates, ValuesMatchOpenssl) {
  // These options fix the separators, order and escaping that the X500 strings have to match to
  // the character. esc_msb escapes bytes above 0x7F, which keeps the output within what Widen can
  // take.
  const std::string nameopt =
      "-nameopt sep_comma_plus,dump_unknown,esc_2253,esc_ctrl,esc_msb,use_quote,utf8,dump_nostr,dump_der";
  for (const char* name : {"ee-rsa", "ee-ec", "ee-qc", "ee-pss", "int", "root", "tsa"}) {
    SCOPED_TRACE(name);
    const std::string pem = mrvtest::FixturePath(std::string(name) + ".pem");
    Certificate certificate = LoadPem(std::string(name) + ".pem");
    ASSERT_NE(certificate, nullptr);
    // A borrowed pointer; the certificate object above stays the owner for this round of the loop.
    MrvCertificateHandle* c = certificate.get();

    // The variable is reused for both names, so the first text must be taken before the second
    // call overwrites the pointer.
    wchar_t* wide = nullptr;
    ASSERT_EQ(MrvGetCertificateSubjectStrX500(c, &wide), MRV_OK);
    EXPECT_EQ(TakeWideText(wide),
              Widen(After(Openssl("x509 -in " + pem + " -noout -subject " + nameopt), "subject=")));
    ASSERT_EQ(MrvGetCertificateIssuerStrX500(c, &wide), MRV_OK);
    EXPECT_EQ(TakeWideText(wide),
              Widen(After(Openssl("x509 -in " + pem + " -noout -issuer " + nameopt), "issuer=")));

    char* text = nullptr;
    ASSERT_EQ(MrvGetCertificateSerialNumHex(c, &text), MRV_OK);
    // Compared as text, so the case of the digits and any leading zeros have to agree with openssl
    // too.
    EXPECT_EQ(TakeText(text), After(Openssl("x509 -in " + pem + " -noout -serial"), "serial="));

    std::int64_t notAfter = 0;
    ASSERT_EQ(MrvGetCertificateNotAfter(c, &notAfter), MRV_OK);
    // The pipe strips the label and turns the date into seconds since 1970 in UTC. For example,
    // 2045-01-01 00:00:00Z becomes 2366841600, the form in which the export gives the time.
    EXPECT_EQ(std::to_string(notAfter), Openssl("x509 -in " + pem +
                                                " -noout -enddate -dateopt iso_8601 | sed 's/notAfter=//' | "
                                                "xargs -I{} date -u -d {} +%s"));

    char* der = nullptr;
    std::int32_t length = 0;
    ASSERT_EQ(MrvGetCertificateSubject(c, &der, &length), MRV_OK);
    // The DER comes with an explicit length because it can contain zero bytes and cannot be
    // measured as a string.
    const std::vector<std::uint8_t> subject = TakeBytes(der, length);
    const mrvtest::TestX509 x509 = mrvtest::ReadPemCertificate(pem);
    unsigned char* expected = nullptr;
    // Given a null pointer, i2d_X509_NAME allocates the buffer itself, so it has to be released
    // with OPENSSL_free after the comparison.
    const int expectedLength = i2d_X509_NAME(X509_get_subject_name(x509.get()), &expected);
    EXPECT_EQ(subject, std::vector<std::uint8_t>(expected, expected + expectedLength));
    OPENSSL_free(expected);

    std::int32_t version = -1;
    ASSERT_EQ(MrvGetCertificateVersion(c, &version), MRV_OK);
    // X.509 encodes the version from zero, so 2 stands for a version 3 certificate, and the export
    // hands out the encoded number.
    EXPECT_EQ(version, 2);
  }
}

TEST(Certificates, SerialNumbersSignatureAlgorithmsAndKeyUsage) {
  Certificate rsa = LoadPem("ee-rsa.pem");
  char* text = nullptr;
  ASSERT_EQ(MrvGetCertificateSerialNumDec(rsa.get(), &text), MRV_OK);
  EXPECT_EQ(TakeText(text), "4096");  // 0x1000
  ASSERT_EQ(MrvGetCertificateSerialNumHex(rsa.get(), &text), MRV_OK);
  EXPECT_EQ(TakeText(text), "1000");
  ASSERT_EQ(MrvGetCertificateSignatureAlgName(rsa.get(), &text), MRV_OK);
  EXPECT_EQ(TakeText(text), "sha256WithRSAEncryption");
  ASSERT_EQ(MrvGetCertificateHashAlgName(rsa.get(), &text), MRV_OK);
  EXPECT_EQ(TakeText(text), "sha256");
  std::int32_t bits = 0;
  ASSERT_EQ(MrvGetCertificateKeyUsage(rsa.get(), &bits), MRV_OK);
  // The bits follow the first byte of the KeyUsage bit string, highest bit first: digitalSignature
  // is 0x80 and nonRepudiation 0x40, together 0xC0. The comparison is exact, so an extra usage
  // would fail.
  EXPECT_EQ(bits, 0x80 | 0x40);

  Certificate pss = LoadPem("ee-pss.pem");
  // An RSA-PSS signature names its hash in the algorithm's parameters and not in the algorithm
  // identifier, so this goes beyond what the sha256WithRSAEncryption case above covers.
  ASSERT_EQ(MrvGetCertificateHashAlgName(pss.get(), &text), MRV_OK);
  EXPECT_EQ(TakeText(text), "sha256");

  Certificate root = LoadPem("root.pem");
  ASSERT_EQ(MrvGetCertificateKeyUsage(root.get(), &bits), MRV_OK);
  // Masked before comparing, so the root may carry further usages without failing here.
  EXPECT_EQ(bits & 0x06, 0x06);  // keyCertSign, cRLSign
}

TEST(Certificates, NameAttributes) {
  Certificate rsa = LoadPem("ee-rsa.pem");
  struct Case {
    std::uint32_t attribute;
    const wchar_t* subject;  // null: no text
  } cases[] = {
      {MRV_NAME_COUNTRY, L"CZ"},
      {MRV_NAME_ORGANIZATION, L"Morvane Test"},
      {MRV_NAME_COMMON_NAME, L"Jan Nov\u00e1k"},
      {MRV_NAME_GIVEN_NAME, L"Jan"},
      {MRV_NAME_SURNAME, L"Nov\u00e1k"},
      {MRV_NAME_SERIAL_NUMBER, nullptr},  // "PNOCZ-1001" does not begin "QOR - "
      {MRV_NAME_LOCALITY, nullptr},
      {0, nullptr},
      {11, nullptr},
      {0xFFFFFFFFu, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    // The pointer starts as its own address, which is not null. A null afterwards therefore proves
    // that the export wrote the result and did not just leave the variable alone.
    wchar_t* text = reinterpret_cast<wchar_t*>(&text);
    // An absent attribute and an unknown attribute number both succeed with no text; callers must
    // look at the pointer and not only at the code.
    ASSERT_EQ(MrvGetCertificateSubjectName(rsa.get(), c.attribute, &text), MRV_OK);
    if (c.subject == nullptr)
      EXPECT_EQ(text, nullptr);
    else
      EXPECT_EQ(TakeWideText(text), c.subject);
  }
  wchar_t* issuer = nullptr;
  ASSERT_EQ(MrvGetCertificateIssuerName(rsa.get(), MRV_NAME_COMMON_NAME, &issuer), MRV_OK);
  EXPECT_EQ(TakeWideText(issuer), L"Morvane Test Intermediate CA");
  // A null output is refused even though the attribute itself is present in this certificate.
  EXPECT_EQ(MrvGetCertificateSubjectName(rsa.get(), MRV_NAME_COUNTRY, nullptr), MRV_NTE_INVALID_PARAMETER);

  // Two OU entries give the second; the maker's serial numbers lose their prefix, for the
  // issuer as for the subject.
  const mrvtest::TestKey key = mrvtest::MakeEcKey();
  // Being self-signed, the certificate has the same name as subject and issuer, so one set of
  // entries serves the checks of both exports below.
  const mrvtest::TestX509 made = mrvtest::MakeSelfSigned(
      key.get(), "Named", {{"keyUsage", "digitalSignature"}},
      {{"OU", "First Unit"}, {"OU", "Second Unit"}, {"serialNumber", "QOR - 12345"}, {"L", "Brno"}});
  MrvCertificateHandle* handle = nullptr;
  ASSERT_EQ(MrvLoadCertificatePem(PemOf(made.get()).c_str(), &handle), MRV_OK);
  // Takes over the handle so that a failing ASSERT still releases it; the raw pointer remains
  // usable while owned is in scope.
  Certificate owned(handle);
  wchar_t* text = nullptr;
  ASSERT_EQ(MrvGetCertificateSubjectName(handle, MRV_NAME_ORGANIZATIONAL_UNIT, &text), MRV_OK);
  // With repeated entries the later one wins, and the two are not joined.
  EXPECT_EQ(TakeWideText(text), L"Second Unit");
  ASSERT_EQ(MrvGetCertificateSubjectName(handle, MRV_NAME_SERIAL_NUMBER, &text), MRV_OK);
  // The seven characters "QOR - " and what follows are split here: the prefix goes and "12345"
  // remains, whereas a serial number without that prefix gave no text above.
  EXPECT_EQ(TakeWideText(text), L"12345");
  ASSERT_EQ(MrvGetCertificateIssuerName(handle, MRV_NAME_SERIAL_NUMBER, &text), MRV_OK);
  EXPECT_EQ(TakeWideText(text), L"12345");
  ASSERT_EQ(MrvGetCertificateIssuerName(handle, MRV_NAME_LOCALITY, &text), MRV_OK);
  EXPECT_EQ(TakeWideText(text), L"Brno");
}

TEST(Certificates, SubjectAlternativeNames) {
  Certificate qc = LoadPem("ee-qc.pem");
  struct Case {
    std::uint32_t type;
    std::uint32_t count;
    // Null leaves the text unchecked for that type, so such rows compare the count alone.
    const wchar_t* first;
  } cases[] = {
      {MRV_ALTNAME_EMAIL, 1, nullptr},
      {MRV_ALTNAME_DNS, 1, nullptr},
      {MRV_ALTNAME_URI, 0, nullptr},
      {MRV_ALTNAME_IP, 2, L"127.0.0.1"},
      {MRV_ALTNAME_OTHER, 0, nullptr},
      {0, 0, nullptr},
      {6, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Starting from 99 makes an expected 0 meaningful: the export has to write it.
    std::uint32_t count = 99;
    ASSERT_EQ(MrvGetCertificateSubjectAltNameCount(qc.get(), c.type, &count), MRV_OK);
    EXPECT_EQ(count, c.count);
    if (c.first != nullptr) {
      wchar_t* text = nullptr;
      ASSERT_EQ(MrvGetCertificateSubjectAltName(qc.get(), c.type, 0, &text), MRV_OK);
      EXPECT_EQ(TakeWideText(text), c.first);
    }
    // Probes the first index past the end, which for the two IP entries is index 2. Known types
    // refuse it as a bad parameter, while the unknown types 0 and 6 succeed with no text even at
    // index 0.
    wchar_t* past = nullptr;
    if (c.type >= 1 && c.type <= 5)
      EXPECT_EQ(MrvGetCertificateSubjectAltName(qc.get(), c.type, static_cast<std::int32_t>(c.count), &past),
                MRV_NTE_INVALID_PARAMETER);
    else
      EXPECT_EQ(MrvGetCertificateSubjectAltName(qc.get(), c.type, 0, &past), MRV_OK);
    EXPECT_EQ(past, nullptr);
  }
  wchar_t* ip6 = nullptr;
  ASSERT_EQ(MrvGetCertificateSubjectAltName(qc.get(), MRV_ALTNAME_IP, 1, &ip6), MRV_OK);
  // The colon is enough to tell an IPv6 address from the IPv4 one at index 0 without fixing how it
  // is abbreviated.
  EXPECT_EQ(TakeWideText(ip6).find(L':') != std::wstring::npos, true);
  wchar_t* negative = nullptr;
  // The index is signed, so a negative one needs its own refusal besides the upper bound.
  EXPECT_EQ(MrvGetCertificateSubjectAltName(qc.get(), MRV_ALTNAME_IP, -1, &negative),
            MRV_NTE_INVALID_PARAMETER);

  // A certificate without the extension.
  Certificate rsa = LoadPem("ee-rsa.pem");
  std::uint32_t count = 99;
  // A certificate without the extension is no error for the count; it reads as zero names, and
  // index 0 is then already past the end.
  ASSERT_EQ(MrvGetCertificateSubjectAltNameCount(rsa.get(), MRV_ALTNAME_EMAIL, &count), MRV_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(MrvGetCertificateSubjectAltName(rsa.get(), MRV_ALTNAME_EMAIL, 0, &negative),
            MRV_NTE_INVALID_PARAMETER);
}

TEST(Certificates, PersonalIdentifierOtherNames) {
  const mrvtest::TestKey key = mrvtest::MakeEcKey();
  // UTF8String, PrintableString, an INTEGER (counted, no text), another identifier (not counted).
  const mrvtest::TestX509 made = IssueByIntermediate(
      key.get(), "Other Names", "20450101000000Z",
      {{"subjectAltName",
        // openssl reads the configuration text as Latin-1: 0xE9 becomes U+00E9 in the UTF8String.
        "otherName:1.3.6.1.4.1.11801.2.1;UTF8:Ren\xE9 Dvo\xF8\xE1k,"
        "otherName:1.3.6.1.4.1.11801.2.1;PRINTABLESTRING:ID-42,"
        "otherName:1.3.6.1.4.1.11801.2.1;INTEGER:7,"
        "otherName:1.3.6.1.4.1.311.20.2.3;UTF8:upn@example.test,"
        "email:petr@example.test"}});
  MrvCertificateHandle* handle = nullptr;
  ASSERT_EQ(MrvLoadCertificatePem(PemOf(made.get()).c_str(), &handle), MRV_OK);
  Certificate owned(handle);
  std::uint32_t count = 0;
  ASSERT_EQ(MrvGetCertificateSubjectAltNameCount(handle, MRV_ALTNAME_OTHER, &count), MRV_OK);
  // The INTEGER entry counts because its identifier matches; the entry with another identifier
  // does not, although it is also an otherName.
  EXPECT_EQ(count, 3u);
  wchar_t* text = nullptr;
  ASSERT_EQ(MrvGetCertificateSubjectAltName(handle, MRV_ALTNAME_OTHER, 0, &text), MRV_OK);
  EXPECT_EQ(TakeWideText(text), L"Ren\u00e9 Dvo\u00f8\u00e1k");
  ASSERT_EQ(MrvGetCertificateSubjectAltName(handle, MRV_ALTNAME_OTHER, 1, &text), MRV_OK);
  EXPECT_EQ(TakeWideText(text), L"ID-42");
  // The count is 3, so index 2 exists, yet its value is not a string and gives the same code as an
  // index out of range. A caller looping up to the count has to expect this.
  EXPECT_EQ(MrvGetCertificateSubjectAltName(handle, MRV_ALTNAME_OTHER, 2, &text), MRV_NTE_INVALID_PARAMETER);
  ASSERT_EQ(MrvGetCertificateSubjectAltNameCount(handle, MRV_ALTNAME_EMAIL, &count), MRV_OK);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(MrvGetCertificateSubjectAltName(handle, MRV_ALTNAME_EMAIL, 0, &text), MRV_OK);
  // The e-mail name stands last in the extension but has index 0 here, because indexes run within
  // one type.
  EXPECT_EQ(TakeWideText(text), L"petr@example.test");
}

TEST(Certificates, QualifiedAndTimeValidity) {
  struct Case {
    const char* name;
    std::int32_t qualified, qscd, twins, validity;
  } cases[] = {
      {"ee-qc.pem", 1, 1, 0, MRV_OK},
      {"ee-rsa.pem", 0, 0, 0, MRV_OK},
      {"ee-expired.pem", 0, 0, 0, static_cast<std::int32_t>(0x87810076u)},
      {"ee-notyet.pem", 0, 0, 0, static_cast<std::int32_t>(0x87810076u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Certificate certificate = LoadPem(c.name);
    // The variable is shared by the three flag checks; -1 is neither answer, so the first check
    // cannot pass on a value that was not written.
    std::int32_t value = -1;
    ASSERT_EQ(MrvIsQualifiedCertificate(certificate.get(), &value), MRV_OK);
    EXPECT_EQ(value, c.qualified);
    ASSERT_EQ(MrvIsQualifiedCertificateOnQscd(certificate.get(), &value), MRV_OK);
    EXPECT_EQ(value, c.qscd);
    ASSERT_EQ(MrvIsQorTwinsCertificate(certificate.get(), &value), MRV_OK);
    EXPECT_EQ(value, c.twins);
    // An expired certificate and one not yet valid share a single code, so the code alone does not
    // say which end of the period was missed.
    EXPECT_EQ(MrvVerifyCertificateTimeValidity(certificate.get()), c.validity);
    double seconds = 0;
    ASSERT_EQ(MrvGetCertificateTimeToExpiration(certificate.get(), &seconds), MRV_OK);
    // The sign of the remaining time does tell them apart: it is negative after the end, while a
    // certificate not yet valid still has time left.
    EXPECT_EQ(seconds < 0, std::string(c.name) == "ee-expired.pem");
  }
  Certificate rsa = LoadPem("ee-rsa.pem");
  EXPECT_EQ(MrvIsQualifiedCertificate(rsa.get(), nullptr), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvVerifyCertificateTimeValidity(nullptr), MRV_NTE_INVALID_HANDLE);
}

TEST(Certificates, Comparisons) {
  Certificate rsa = LoadPem("ee-rsa.pem");
  // The same file loaded into a second handle, so equality has to come from the certificate's
  // contents and not from the pointers.
  Certificate rsaAgain = LoadPem("ee-rsa.pem");
  Certificate ec = LoadPem("ee-ec.pem");
  Certificate root = LoadPem("root.pem");
  struct Case {
    MrvCertificateHandle* a;
    MrvCertificateHandle* b;
    // Expected answers in the order of the four calls below. The RSA and EC certificates share an
    // issuer, so the issuer column is 1 while the pair of issuer and serial number is 0.
    std::int32_t same, subject, issuer, issuerAndSerial;
  } cases[] = {
      {rsa.get(), rsa.get(), 1, 1, 1, 1},
      {rsa.get(), rsaAgain.get(), 1, 1, 1, 1},
      {rsa.get(), ec.get(), 0, 0, 1, 0},
      {rsa.get(), root.get(), 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // One variable serves the four comparisons; each is checked before the next call overwrites
    // it.
    std::int32_t value = -1;
    ASSERT_EQ(MrvCompareCertificate(c.a, c.b, &value), MRV_OK);
    EXPECT_EQ(value, c.same);
    ASSERT_EQ(MrvCompareCertificateSubject(c.a, c.b, &value), MRV_OK);
    EXPECT_EQ(value, c.subject);
    ASSERT_EQ(MrvCompareCertificateIssuer(c.a, c.b, &value), MRV_OK);
    EXPECT_EQ(value, c.issuer);
    ASSERT_EQ(MrvCompareCertificateIssuerAndSerial(c.a, c.b, &value), MRV_OK);
    EXPECT_EQ(value, c.issuerAndSerial);
  }
}

TEST(Certificates, LoadingRefusals) {
  MrvCertificateHandle* handle = nullptr;
  const std::vector<std::uint8_t> der = mrvtest::ReadFile(mrvtest::FixturePath("ee-rsa.der"));
  const char* bytes = reinterpret_cast<const char*>(der.data());
  EXPECT_EQ(MrvLoadCertificateDer(nullptr, 10, &handle), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvLoadCertificateDer(bytes, static_cast<std::int32_t>(der.size()), nullptr),
            MRV_NTE_INVALID_PARAMETER);
  // A negative length is a bad argument, whereas zero is passed on as data and fails in decoding,
  // with a code of the crypt family.
  EXPECT_EQ(MrvLoadCertificateDer(bytes, -1, &handle), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvLoadCertificateDer(bytes, 0, &handle) & MRV_FAMILY_MASK, MRV_FAMILY_CRYPT);
  // One byte short: the outer DER length then promises more than is there, and a partial
  // certificate must not be accepted.
  EXPECT_EQ(
      MrvLoadCertificateDer(bytes, static_cast<std::int32_t>(der.size()) - 1, &handle) & MRV_FAMILY_MASK,
      MRV_FAMILY_CRYPT);
  // The PEM frame is well formed and its body decodes to three zero bytes, so the refusal comes
  // from reading the certificate inside.
  EXPECT_EQ(MrvLoadCertificatePem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", &handle) &
                MRV_FAMILY_MASK,
            MRV_FAMILY_CRYPT);
  EXPECT_EQ(MrvLoadCertificatePem(nullptr, &handle), MRV_NTE_INVALID_PARAMETER);
  // One check covers the refusals above, since the handle was null from the start and no failing
  // call may set it.
  EXPECT_EQ(handle, nullptr);
  ASSERT_EQ(MrvLoadCertificateDer(bytes, static_cast<std::int32_t>(der.size()), &handle), MRV_OK);
  Certificate owned(handle);
  char* out = nullptr;
  std::int32_t length = 0;
  // Without a place for the length the DER would be unusable, so the call is refused although the
  // buffer pointer is given.
  EXPECT_EQ(MrvGetCertificateIssuer(handle, &out, nullptr), MRV_NTE_INVALID_PARAMETER);
  ASSERT_EQ(MrvGetCertificateIssuer(handle, &out, &length), MRV_OK);
  EXPECT_GT(length, 0);
  MrvFreeBuffer(out);
}

}  // namespace
