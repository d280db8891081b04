// Time-stamp options: values, the record built for the first family, and the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Mrvx.h"
#include "extapi/ExtLogging.h"
#include "extapi/TimeStampOptions.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FreedBlocks.h"
#include "tests/support/LogRecorder.h"

namespace {

using MrvxApi::TimeStampOptions;

// The literal does not fit a signed 32-bit integer, so it is written unsigned and cast; the
// exports' code compares as a negative number.
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x87820011u);
constexpr std::int32_t kUnknownHash = static_cast<std::int32_t>(0x87820004u);

// Get compares this array's address, not its text, so a getter that really returned "untouched"
// would still be told apart from one that wrote nothing.
const char kUntouched[] = "untouched";

// The getter's text, "<untouched>" when it wrote nothing.
std::string Get(std::int32_t (*getter)(char**), std::int32_t expected = 0) {
  char* value = const_cast<char*>(kUntouched);
  EXPECT_EQ(getter(&value), expected);
  // This has to come before the free: the marker is static storage and must not reach
  // MrvxFreeBuffer. The null check likewise precedes the std::string, which cannot be built from
  // null.
  if (value == kUntouched) return "<untouched>";
  if (value == nullptr) return "<null>";
  std::string text = value;
  MrvxFreeBuffer(value);
  return text;
}

// The options are one process-wide instance, so they are reset on both sides of a test: values
// left by one would otherwise show up in the next.
class TimeStampOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MrvxTimeStampOptionsReset(), 0); }
  void TearDown() override { MrvxTimeStampOptionsReset(); }
};

TEST_F(TimeStampOptionsTest, DefaultsAfterReset) {
  ASSERT_EQ(MrvxTimeStampOptionsSetUrl("http://tsa/"), 0);
  ASSERT_EQ(MrvxTimeStampOptionsSetUseProxyServer(1), 0);
  ASSERT_EQ(MrvxTimeStampOptionsReset(), 0);
  // Starts at a value that is neither on nor off, so a getter that returned 0 without writing
  // would fail the next check.
  std::int32_t useProxy = -1;
  EXPECT_EQ(MrvxTimeStampOptionsGetUseProxyServer(&useProxy), 0);
  EXPECT_EQ(useProxy, 0);
  // Unset options show up in three ways, each with code 0: an empty text (URL, proxy address), a
  // null written to the caller (hash), or the caller's pointer left alone (user, password,
  // certificate).
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetUrl), "");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetHashAlgorithm), "<null>");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetAuthUser), "<untouched>");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetAuthPassword), "<untouched>");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetAuthCertificate), "<untouched>");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetProxyAddress), "");

  const MrvTimeStampOptions& record = TimeStampOptions::Instance().BuildRecord();
  EXPECT_EQ(record.transportKind, 1);
  EXPECT_EQ(record.authKind, 1);
  EXPECT_EQ(record.hashAlgorithm, 0);
  EXPECT_STREQ(record.policyOid, "");
  EXPECT_EQ(record.authCertificate, nullptr);
}

TEST_F(TimeStampOptionsTest, TextsRoundTripAndTheRecordCarriesThem) {
  ASSERT_EQ(MrvxTimeStampOptionsSetUrl("https://tsa.example/\xc5\xbe"), 0);
  ASSERT_EQ(MrvxTimeStampOptionsSetProxyAddress("proxy:3128"), 0);
  ASSERT_EQ(MrvxTimeStampOptionsSetProxyUser("pu"), 0);
  ASSERT_EQ(MrvxTimeStampOptionsSetProxyPassword("pp"), 0);
  ASSERT_EQ(MrvxTimeStampOptionsSetAuthUser("user"), 0);
  // The bytes C5 BE are the UTF-8 form of U+017E. The getter must give back the same two bytes,
  // while the record below holds the one wide character.
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetUrl), "https://tsa.example/\xc5\xbe");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetProxyAddress), "proxy:3128");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetProxyUser), "pu");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetProxyPassword), "pp");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetAuthUser), "user");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetAuthPassword), "") << "a user without password: an empty one";
  const MrvTimeStampOptions& record = TimeStampOptions::Instance().BuildRecord();
  EXPECT_EQ(record.authKind, 2);
  EXPECT_EQ(std::wstring(record.url), L"https://tsa.example/\u017e");
  EXPECT_EQ(record.transportKind, 1) << "a proxy address alone does not switch the transport";
  // The switch is not limited to 0 and 1: 7 turns the proxy on as well, moving the transport from
  // 1 to 2.
  ASSERT_EQ(MrvxTimeStampOptionsSetUseProxyServer(7), 0);
  EXPECT_EQ(TimeStampOptions::Instance().BuildRecord().transportKind, 2);
  ASSERT_EQ(MrvxTimeStampOptionsSetProxyAddress(""), 0);
  EXPECT_EQ(TimeStampOptions::Instance().BuildRecord().transportKind, 2) << "even without an address";

  // The certificate setter is left out on purpose: null clears the certificate there and returns
  // 0, as ACertificateTakesPrecedenceOverTheUser shows.
  for (auto setter :
       {MrvxTimeStampOptionsSetUrl, MrvxTimeStampOptionsSetAuthUser, MrvxTimeStampOptionsSetAuthPassword,
        MrvxTimeStampOptionsSetProxyAddress, MrvxTimeStampOptionsSetProxyUser,
        MrvxTimeStampOptionsSetProxyPassword, MrvxTimeStampOptionsSetHashAlgorithm})
    EXPECT_EQ(setter(nullptr), kInvalidArgument);
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetUrl), "https://tsa.example/\xc5\xbe")
      << "a refused set changes nothing";
  for (auto getter : {MrvxTimeStampOptionsGetUrl, MrvxTimeStampOptionsGetAuthUser,
                      MrvxTimeStampOptionsGetAuthPassword, MrvxTimeStampOptionsGetAuthCertificate,
                      MrvxTimeStampOptionsGetHashAlgorithm, MrvxTimeStampOptionsGetProxyAddress,
                      MrvxTimeStampOptionsGetProxyUser, MrvxTimeStampOptionsGetProxyPassword})
    EXPECT_EQ(getter(nullptr), kInvalidArgument);
  EXPECT_EQ(MrvxTimeStampOptionsGetUseProxyServer(nullptr), kInvalidArgument);
}

// The rows depend on their order, since a refused name leaves the previous one stored. "sha-256"
// and "SHA256" still read back "SHA-256" from the first row, and the empty name reads back
// "SHA-512" from the row before it.
TEST_F(TimeStampOptionsTest, HashNamesAreExact) {
  struct Case {
    const char* name;
    std::int32_t code;
    const char* stored;
  } cases[] = {{"SHA-256", 0, "SHA-256"},           {"sha-256", kUnknownHash, "SHA-256"},
               {"SHA256", kUnknownHash, "SHA-256"}, {"SHA-1", 0, "SHA-1"},
               {"SHA-512", 0, "SHA-512"},           {"", kUnknownHash, "SHA-512"}};
  for (const Case& c : cases) {
    EXPECT_EQ(MrvxTimeStampOptionsSetHashAlgorithm(c.name), c.code) << c.name;
    EXPECT_EQ(Get(MrvxTimeStampOptionsGetHashAlgorithm), c.stored) << c.name;
  }
  // The last accepted name was "SHA-512", which the record carries as 5; the refused empty name
  // after it did not set this back to 0.
  EXPECT_EQ(TimeStampOptions::Instance().BuildRecord().hashAlgorithm, 5);
  // Written straight to the field because the setter refuses unknown names. A number without a
  // name makes the getter fail and leave the caller's pointer alone.
  TimeStampOptions::Instance().hashAlgorithm = 9;
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetHashAlgorithm, kUnknownHash), "<untouched>");
}

TEST_F(TimeStampOptionsTest, ACertificateTakesPrecedenceOverTheUser) {
  const std::string pem = mrvtest::ReadText(mrvtest::FixturePath("tls-client.pem"));
  ASSERT_EQ(MrvxTimeStampOptionsSetAuthUser("user"), 0);
  ASSERT_EQ(MrvxTimeStampOptionsSetAuthCertificate(pem.c_str()), 0);
  const MrvTimeStampOptions& record = TimeStampOptions::Instance().BuildRecord();
  EXPECT_EQ(record.authKind, 3);
  ASSERT_NE(record.authCertificate, nullptr);
  // The record points at a handle rather than holding one; it must be the handle the options own.
  EXPECT_EQ(*record.authCertificate, TimeStampOptions::Instance().authCertificate.Handle());
  EXPECT_EQ(record.authUser, nullptr);
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetAuthUser), "<untouched>");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetAuthCertificate), pem);

  // The PEM frame is well formed, but AAAA decodes to three zero bytes, which is no certificate.
  // Only failure is checked, not a particular code.
  EXPECT_NE(MrvxTimeStampOptionsSetAuthCertificate(
                "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
            0);
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetAuthCertificate), pem)
      << "a refused certificate keeps the previous one";
  ASSERT_EQ(MrvxTimeStampOptionsSetAuthCertificate(nullptr), 0);
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetAuthCertificate), "<untouched>");
  // The user set at the start was hidden while the certificate was present, not erased, so
  // clearing the certificate brings it back.
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetAuthUser), "user");
}

TEST_F(TimeStampOptionsTest, PasswordsNeverReachTheLog) {
  mrvtest::LogRecorder recorder;
  MrvxApi::InitializeExtendedApiLogging(recorder.Table());
  ASSERT_EQ(MrvxTimeStampOptionsSetAuthUser("user"), 0);
  ASSERT_EQ(MrvxTimeStampOptionsSetAuthPassword("Auth-pa55"), 0);
  ASSERT_EQ(MrvxTimeStampOptionsSetProxyPassword("Proxy-pa55"), 0);
  // The getters are called too, because responses are logged as well as requests.
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetAuthPassword), "Auth-pa55");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetProxyPassword), "Proxy-pa55");
  EXPECT_EQ(Get(MrvxTimeStampOptionsGetAuthUser), "user");
  MrvxApi::InitializeExtendedApiLogging(nullptr);
  // Shows that the recorder did receive getter responses; with an empty log the loop below would
  // pass without checking a line.
  EXPECT_TRUE(recorder.Has(L"MrvxTimeStampOptionsGetAuthUser: response user"));
  // Both passwords contain "pa55", so one search covers them.
  for (const std::wstring& line : mrvtest::LogRecorder::Lines())
    EXPECT_EQ(line.find(L"pa55"), std::wstring::npos) << std::string(line.begin(), line.end());
}

// Longer than a string's inline buffer, with characters of two, three and four UTF-8 bytes.
constexpr char kLongPassword[] = "Q7#xž9!k€2@wü5$Jq8%🔑Z-m3&Tv";

// The scan below sees a plain copy of the password, narrow or wide, whether it goes back
// through free() or operator delete.
TEST(FreedBlockScan, SeesAPlainCopyOfThePassword) {
  const auto forms = mrvtest::TextForms(kLongPassword);
  mrvtest::FreedBlockScan scan(forms);
  { const std::string narrow(kLongPassword); }
  { const std::wstring wide(L"Q7#xž9!k€2@wü5$Jq8%🔑Z-m3&Tv"); }
  // A piece counts as well as the whole: byte 20 is the "q" after "J", leaving the last 14 of 34
  // bytes. strdup allocates with malloc, so this is the free() path.
  std::free(strdup(kLongPassword + 20));
  { const std::string unrelated(40, '.'); }
  // The narrow string, the wide one and the tail are found; the 40 dots are the fourth block, seen
  // but not matched. Any other allocation freed while the scan runs would upset the second count.
  EXPECT_EQ(scan.Found(), 3);
  EXPECT_EQ(scan.Seen(), 4);
}

// From the setter through the getter to MrvxFreeBuffer, and when the option is replaced and
// reset: no block the process frees on the way holds any piece of the password.
TEST_F(TimeStampOptionsTest, NoFreedBlockHoldsAPassword) {
  struct Case {
    const char* name;
    std::int32_t (*set)(const char*);
    std::int32_t (*get)(char**);
  } const cases[] = {
      {"auth", MrvxTimeStampOptionsSetAuthPassword, MrvxTimeStampOptionsGetAuthPassword},
      {"proxy", MrvxTimeStampOptionsSetProxyPassword, MrvxTimeStampOptionsGetProxyPassword},
  };
  const auto forms = mrvtest::TextForms(kLongPassword);
  // Longer than the 34-byte password, so storing it cannot reuse that block. It is built before
  // the scans start, as are the forms.
  const std::string longer(200, 'x');
  // After a reset the auth password getter writes nothing, so a user is set here and again after
  // the reset in the loop.
  ASSERT_EQ(MrvxTimeStampOptionsSetAuthUser("user"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mrvtest::FreedBlockScan scan(forms);
    ASSERT_EQ(c.set(kLongPassword), 0);
    // Get is not used here: it copies the text into a std::string, and the test's own freed copy
    // would then be found.
    char* value = nullptr;
    ASSERT_EQ(c.get(&value), 0);
    EXPECT_STREQ(value, kLongPassword);
    MrvxFreeBuffer(value);
    ASSERT_EQ(c.set(longer.c_str()), 0);  // a new block: the password's goes back
    // Stored once more so that the reset, too, has a password to release.
    ASSERT_EQ(c.set(kLongPassword), 0);
    ASSERT_EQ(MrvxTimeStampOptionsReset(), 0);
    ASSERT_EQ(MrvxTimeStampOptionsSetAuthUser("user"), 0);
    EXPECT_EQ(scan.Found(), 0) << "freed blocks of " << scan.FoundSizes() << " bytes held it";
    // Guards against an empty pass: finding no password means something only if the scan saw
    // blocks being freed.
    EXPECT_GT(scan.Seen(), 0);
  }
}

}  // namespace
