// MrvxCertificateGetValue against what the openssl command prints for the same
// certificates.
#include <gtest/gtest.h>

#include <algorithm>

#include "Mrvx.h"
#include "extapi/Certificate.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/StdRegex.h"
#include "tests/support/Tools.h"

using namespace extapitest;

namespace {

// The value, or "<code>" for a failure, "<null>" for an empty value.
std::string Value(const std::string& pem, unsigned type) {
  // Stays null when a call succeeds without a value, which is how "<null>" is told from a failure.
  char* value = nullptr;
  const std::int32_t rc = MrvxCertificateGetValue(pem.c_str(), type, &value);
  if (rc != 0) {
    char code[16];
    // A failure becomes text such as "<87820011>", so one string comparison covers both values and
    // codes.
    std::snprintf(code, sizeof code, "<%08X>", static_cast<unsigned>(rc));
    return code;
  }
  return value ? Take(value) : "<null>";
}

// Runs openssl x509 on a fixture and returns what follows the first equals sign, so "serial=1A"
// gives "1A". Later equals signs stay, as in a subject. Output without one is returned whole,
// because npos + 1 is 0.
std::string Openssl(const std::string& fixture, const std::vector<std::string>& options) {
  std::vector<std::string> argv{"openssl", "x509", "-noout", "-in", mrvtest::FixturePath(fixture)};
  argv.insert(argv.end(), options.begin(), options.end());
  std::string out = mrvtest::RunProgram(argv);
  out.erase(out.find_last_not_of("\r\n") + 1);
  return out.substr(out.find('=') + 1);
}

// "Dec 16 13:00:00 2027 GMT" -> "16.12.2027".
std::string DayMonthYear(const std::string& text) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Reading by words skips the extra space openssl puts before a one-digit day. The time is read
  // only to reach the year.
  std::istringstream in(text);
  std::string month, time;
  int day = 0, year = 0;
  in >> month >> day >> time >> year;
  // The position in the table plus one: Dec is at index 11 and gives 12.
  const int m = static_cast<int>(std::find(months, months + 12, month) - months) + 1;
  char out[40];
  std::snprintf(out, sizeof out, "%02d.%02d.%04d", day, m, year);
  return out;
}

}  // namespace

TEST(CertificateValueTest, ValuesEqualOpenssl) {
  MRV_REQUIRE_TOOL("openssl");
  ExtWorld world;
  world.Initialize();
  for (const std::string name : {"ee-rsa", "ee-ec", "ee-expired", "ee-qc"}) {
    const std::string pem = FixtureText(name + ".pem");
    const std::string hex = Openssl(name + ".pem", {"-serial"});
    EXPECT_EQ(Value(pem, 2), hex) << name;
    // Decimal of the same number (small serials in the test PKI).
    EXPECT_EQ(Value(pem, 1), std::to_string(std::stoull(hex, nullptr, 16))) << name;
    // openssl prints the bytes separated by colons, which the value does not have, so they are
    // removed before comparing.
    std::string fingerprint = Openssl(name + ".pem", {"-fingerprint", "-sha1"});
    fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), ':'), fingerprint.end());
    EXPECT_EQ(Value(pem, 10), fingerprint) << name;
    // Types 9 and 8 are the end and start of validity, given as days without a time.
    EXPECT_EQ(Value(pem, 9), DayMonthYear(Openssl(name + ".pem", {"-enddate"}))) << name;
    EXPECT_EQ(Value(pem, 8), DayMonthYear(Openssl(name + ".pem", {"-startdate"}))) << name;
    const std::string subject = Openssl(name + ".pem", {"-subject", "-nameopt", "RFC2253,-esc_msb"});
    EXPECT_FALSE(Value(pem, 4).empty());
    EXPECT_NE(subject.find("CN="), std::string::npos);
  }
  const std::string expired = FixtureText("ee-expired.pem");
  EXPECT_EQ(Value(expired, 6), "false");
  EXPECT_EQ(Value(FixtureText("ee-rsa.pem"), 6), "true");
  // stoi throws on a text like "<87820011>", so a failed call cannot pass as a number. The value
  // is negative once the certificate has expired.
  EXPECT_LT(std::stoi(Value(expired, 7)), 0);
  EXPECT_GT(std::stoi(Value(FixtureText("ee-rsa.pem"), 7)), 0);
  EXPECT_EQ(Value(FixtureText("ee-qc.pem"), 11), "true");
  EXPECT_EQ(Value(FixtureText("ee-rsa.pem"), 11), "false");
  // This certificate has no such entry: the call succeeds and leaves the value null.
  EXPECT_EQ(Value(FixtureText("ee-rsa.pem"), 13), "<null>");
}

TEST(CertificateValueTest, ThumbprintOfTheFirstCertificateBlock) {
  const std::string pem = FixtureText("ee-rsa.pem");
  const std::string expected = Value(pem, 10);
  // SHA-1 has 20 bytes, hence 40 hex digits. The length also rules out an error text, which would
  // otherwise equal itself in the comparisons below.
  ASSERT_EQ(expected.size(), 40u);
  // CRLF line ends, a chain after it and "Bag Attributes" before it change nothing.
  std::string crlf;
  // Turns each LF into CRLF and keeps every other character.
  for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Value(crlf, 10), expected);
  EXPECT_EQ(Value(pem + FixtureText("int.pem"), 10), expected);
  EXPECT_EQ(Value("Bag Attributes\n    localKeyID: 01 02 03\nsubject=/CN=x\n" + pem, 10), expected);
}

TEST(CertificateValueTest, Refusals) {
  ExtWorld world;
  world.Initialize();
  const std::string pem = FixtureText("ee-rsa.pem");
  // 0 and 15 lie just outside the known types; 14 is still known and fails below with a code of
  // its own.
  EXPECT_EQ(Value(pem, 0), "<87820011>");
  EXPECT_EQ(Value(pem, 15), "<87820011>");
  EXPECT_EQ(MrvxCertificateGetValue(pem.c_str(), 1, nullptr), MRVX_E_INVALID_ARGUMENT);
  // Only the upper half of the code is compared; the lower digits are left open.
  EXPECT_EQ(Value(std::string(), 1).substr(0, 5), "<8781")
      << "the first family's code for a text that is no certificate";
  char* value = nullptr;
  EXPECT_EQ(MrvxCertificateGetValue(nullptr, 1, &value), MRVX_E_INVALID_ARGUMENT);
  // Type 14 needs a listed certificate (the store is empty here).
  EXPECT_EQ(Value(pem, 14), "<87820009>");
}

TEST(CertificateValueTest, CopiesOwnTheirHandles) {
  // Lives outside the block so that it outlasts the source it is assigned from.
  auto copy = std::make_unique<MrvxApi::Certificate>();
  {
    MrvxApi::Certificate source;
    source.Load(FixtureText("ee-ec.pem").c_str(), 1);
    *copy = source;
    // With a shared handle, the end of the source would release the one the copy still uses in the
    // calls below.
    EXPECT_NE(copy->Handle(), source.Handle());
  }
  EXPECT_TRUE(copy->IsLoaded());
  EXPECT_EQ(copy->SupportsSha256(), 1);
  EXPECT_FALSE(copy->GetSerialNumberDec().empty());
}

TEST(CertificateValueTest, OtherNameValue) {
  MRV_REQUIRE_TOOL("openssl");
  ExtWorld world;
  world.Initialize();
  // Certificates of the test CA with otherName entries under 1.3.6.1.4.1.11801.2.1: an
  // INTEGER (counted by the first family, without a text) before a UTF8String, and an
  // INTEGER alone.
  struct Case {
    const char* altNames;
    const char* value;
  };
  // An INTEGER entry is passed over in favour of a later text, the first of two texts wins, and an
  // entry under another identifier does not count. With no text left the value is null, not a
  // failure.
  const Case cases[] = {
      {"otherName:1.3.6.1.4.1.11801.2.1;INTEGER:42,otherName:1.3.6.1.4.1.11801.2.1;UTF8:ID-C-7", "ID-C-7"},
      {"otherName:1.3.6.1.4.1.11801.2.1;UTF8:FIRST,otherName:1.3.6.1.4.1.11801.2.1;UTF8:SECOND", "FIRST"},
      {"otherName:1.3.6.1.4.1.11801.2.1;INTEGER:42", "<null>"},
      {"otherName:1.2.3.4;UTF8:other-type", "<null>"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own file, so no case can read the certificate of the one
    // before.
    const std::string pem = world.Root() + "/other" + std::to_string(n++) + ".pem";
    const std::string altNames = c.altNames;
    int status = -1;
    // Signing with an existing fixture key saves making a new one for each case.
    const std::string out = mrvtest::RunProgram(
        {"openssl", "req", "-x509", "-new", "-key", mrvtest::FixturePath("ee-rsa.key"), "-subj",
         "/CN=Other Name", "-days", "10", "-utf8", "-addext", "subjectAltName=" + altNames, "-out", pem},
        &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(Value(ReadFile(pem), 13), c.value) << c.altNames;
  }
}
