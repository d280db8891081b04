// Time-stamp handle exports over tokens of "openssl ts -reply", read back against what
// "openssl ts -reply -token_in -text" prints.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tests/api/ApiTestSupport.h"
#include "tests/api/OpensslTsa.h"
#include "tests/support/Fixtures.h"
#include "tests/support/StdRegex.h"
#include "tests/support/Tools.h"

namespace {

using namespace apitest;

// The value has its top bit set, so it is written unsigned and cast; as the signed result code the
// exports return, it is negative.
constexpr std::int32_t kNoTsaCertificate = static_cast<std::int32_t>(0x87830078u);

// Gives the rest of the line after the first "name: ", so "Version: 1" yields "1" for "Version".
// The name goes into the pattern unescaped and must hold no regex metacharacters. A name not found
// yields a marker text, so the caller's comparison fails and shows which field was absent.
std::string Field(const std::string& text, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(name + ": ([^\n]*)"))) return "<missing " + name + ">";
  return match[1].str();
}

// ASSERT_* needs a void function, so a failed load is only recorded here and the test goes on;
// callers that read from the result check it for null first.
TimeStamp Load(const std::vector<std::uint8_t>& der) {
  MrvTimeStampHandle* timeStamp = nullptr;
  EXPECT_EQ(MrvLoadTimeStampDer(reinterpret_cast<const char*>(der.data()),
                                static_cast<std::int32_t>(der.size()), &timeStamp),
            MRV_OK);
  return TimeStamp(timeStamp);
}

TEST(TimeStampHandles, FieldsEqualWhatOpensslPrints) {
  MRV_REQUIRE_TOOL("openssl");
  OpensslTsa tsa;
  TimeStamp timeStamp = Load(tsa.Token(true, true));
  ASSERT_NE(timeStamp, nullptr);
  const std::string text = tsa.Text();

  std::int32_t version = 0;
  ASSERT_EQ(MrvGetTimeStampVersion(timeStamp.get(), &version), MRV_OK);
  EXPECT_EQ(std::to_string(version), Field(text, "Version"));
  char* out = nullptr;
  ASSERT_EQ(MrvGetTimeStampPolicyOid(timeStamp.get(), &out), MRV_OK);
  EXPECT_EQ(TakeText(out), Field(text, "Policy OID"));
  ASSERT_EQ(MrvGetTimeStampSerialNumHex(timeStamp.get(), &out), MRV_OK);
  // The export gives bare hex digits and openssl prints them after 0x. Comparing as text also pins
  // the letter case and any leading zeros.
  EXPECT_EQ("0x" + TakeText(out), Field(text, "Serial number"));
  ASSERT_EQ(MrvGetTimeStampNonceHex(timeStamp.get(), &out), MRV_OK);
  EXPECT_EQ("0x" + TakeText(out), Field(text, "Nonce"));

  // genTime keeps its fraction; the time value has whole seconds.
  ASSERT_EQ(MrvGetTimeStampGeneralizedTime(timeStamp.get(), &out), MRV_OK);
  const std::string generalized = TakeText(out);
  // Fatal on mismatch because the slicing below relies on this shape: at least 15 characters, 14
  // digits first and Z last.
  ASSERT_TRUE(std::regex_match(generalized, std::regex("[0-9]{14}(\\.[0-9]{1,3})?Z"))) << generalized;
  std::int64_t time = 0;
  ASSERT_EQ(MrvGetTimeStampTime(timeStamp.get(), &time), MRV_OK);
  std::tm broken{};
  const std::time_t seconds = static_cast<std::time_t>(time);
  gmtime_r(&seconds, &broken);
  char printed[32];
  std::strftime(printed, sizeof printed, "%Y%m%d%H%M%S", &broken);
  EXPECT_EQ(generalized.substr(0, 14), printed);
  // Takes what lies between the 14 digits and the Z, dot included: "20240102030405.25Z" has 18
  // characters, so 3 are taken from offset 14, giving ".25". With no fraction the length is 15 and
  // the result is empty.
  const std::string fraction = generalized.size() > 15 ? generalized.substr(14, generalized.size() - 15) : "";
  // openssl puts the fraction between the seconds and the year, as in "Jan  2 03:04:05.25 2024
  // GMT", so the date is printed in two parts around it. The first part is copied into expected
  // before the buffer is reused.
  std::strftime(printed, sizeof printed, "%b %e %H:%M:%S", &broken);
  std::string expected = printed + fraction;
  std::strftime(printed, sizeof printed, " %Y GMT", &broken);
  EXPECT_EQ(Field(text, "Time stamp"), expected + printed);

  // The TSA certificate, three ways.
  std::int32_t length = 0;
  ASSERT_EQ(MrvGetTimeStampCertificateDer(timeStamp.get(), &out, &length), MRV_OK);
  EXPECT_EQ(TakeBytes(out, length), mrvtest::ReadFile(mrvtest::FixturePath("tsa.der")));
  ASSERT_EQ(MrvGetTimeStampCertificatePem(timeStamp.get(), &out), MRV_OK);
  EXPECT_EQ(TakeText(out), mrvtest::ReadText(mrvtest::FixturePath("tsa.pem")));
  MrvCertificateHandle* certificate = nullptr;
  ASSERT_EQ(MrvGetTimeStampCertificate(timeStamp.get(), &certificate), MRV_OK);
  Certificate owner(certificate);
  Certificate expectedCertificate = LoadPem("tsa.pem");
  std::int32_t equal = 0;
  ASSERT_EQ(MrvCompareCertificate(certificate, expectedCertificate.get(), &equal), MRV_OK);
  EXPECT_EQ(equal, 1);
  // The certificate handle outlives the token's.
  timeStamp.reset();
  // Cleared so that the 1 left by the first comparison cannot satisfy the second.
  equal = 0;
  ASSERT_EQ(MrvCompareCertificate(certificate, expectedCertificate.get(), &equal), MRV_OK);
  EXPECT_EQ(equal, 1);
}

TEST(TimeStampHandles, TokensWithoutNonceOrCertificate) {
  MRV_REQUIRE_TOOL("openssl");
  OpensslTsa tsa;
  TimeStamp timeStamp = Load(tsa.Token(false, false));
  ASSERT_NE(timeStamp, nullptr);
  // Starts as a non-null dummy, never dereferenced, so the null below proves that the export wrote
  // it. A missing nonce is a success with a null text, while a missing certificate is an error.
  char* out = reinterpret_cast<char*>(1);
  ASSERT_EQ(MrvGetTimeStampNonceHex(timeStamp.get(), &out), MRV_OK);
  EXPECT_EQ(out, nullptr);
  std::int32_t length = -1;
  out = nullptr;
  EXPECT_EQ(MrvGetTimeStampCertificateDer(timeStamp.get(), &out, &length), kNoTsaCertificate);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(MrvGetTimeStampCertificatePem(timeStamp.get(), &out), kNoTsaCertificate);
  MrvCertificateHandle* certificate = nullptr;
  EXPECT_EQ(MrvGetTimeStampCertificate(timeStamp.get(), &certificate), kNoTsaCertificate);
  EXPECT_EQ(certificate, nullptr);
}

TEST(TimeStampHandles, Refusals) {
  MrvTimeStampHandle* timeStamp = nullptr;
  const std::vector<std::uint8_t> certificateDer = mrvtest::ReadFile(mrvtest::FixturePath("tsa.der"));
  const std::string garbage = "not a time-stamp token at all";
  // A well-formed DER structure of the wrong kind, plain text and an empty input. The empty one
  // has a non-null pointer and length 0, so it fails as a bad token and not as a bad argument.
  // Only the family bits are compared, leaving the exact code open.
  for (const auto& bytes :
       {std::string(certificateDer.begin(), certificateDer.end()), garbage, std::string()}) {
    EXPECT_EQ(MrvLoadTimeStampDer(bytes.data(), static_cast<std::int32_t>(bytes.size()), &timeStamp) &
                  MRV_FAMILY_MASK,
              MRV_FAMILY_TIMESTAMP);
    EXPECT_EQ(timeStamp, nullptr);
  }
  EXPECT_EQ(MrvLoadTimeStampDer(garbage.data(), -1, &timeStamp), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvLoadTimeStampDer(nullptr, 3, &timeStamp), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvLoadTimeStampDer(garbage.data(), 3, nullptr), MRV_NTE_INVALID_PARAMETER);

  OpensslTsa tsa;
  TimeStamp live = Load(tsa.Token(true, true));
  EXPECT_EQ(MrvGetTimeStampVersion(live.get(), nullptr), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvGetTimeStampCertificate(live.get(), nullptr), MRV_NTE_INVALID_PARAMETER);
  // Ownership is given up here so that the wrapper does not free the handle again at scope exit;
  // the raw value stays for the calls on a closed handle.
  MrvTimeStampHandle* closed = live.release();
  EXPECT_EQ(MrvFreeTimeStamp(closed), MRV_OK);
  EXPECT_EQ(MrvFreeTimeStamp(closed), MRV_NTE_INVALID_HANDLE);
  std::int32_t version = 0;
  char* out = nullptr;
  MrvCertificateHandle* certificate = nullptr;
  EXPECT_EQ(MrvGetTimeStampVersion(closed, &version), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvGetTimeStampPolicyOid(closed, &out), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvGetTimeStampCertificate(closed, &certificate), MRV_NTE_INVALID_HANDLE);
  // With both arguments bad the handle's code wins, so the handle has to be checked before the
  // output pointer; the same null pointer with a live handle gave the parameter code above.
  EXPECT_EQ(MrvGetTimeStampCertificate(closed, nullptr), MRV_NTE_INVALID_HANDLE);
}

}  // namespace
