// The user key store over a personal store ("MY") of the test PKI, the signer choice and
// the signer history.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "Mrvx.h"
#include "extapi/PropertyStore.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/TextCases.h"
#include "tests/support/Tools.h"

using namespace extapitest;

namespace {

// Each test starts with an emptied property store, three certificates in "MY" and a started
// library. The property store is one instance for the whole process, so it is cleared both before
// and after a test; otherwise a signer or history left by one test could decide the outcome of
// another.
class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MrvxApi::PropertyStore::Instance().ClearForTests();
    for (const char* name : {"ee-rsa", "ee-ec", "ee-expired"}) world_.InstallInMy(name);
    world_.Initialize();
  }
  void TearDown() override { MrvxApi::PropertyStore::Instance().ClearForTests(); }

  // Walks the loaded list from index 0 until the call returns a code other than 0, normally the
  // out-of-range code one past the end. Other errors end the walk in the same way, so a caller
  // that depends on the length has to check it.
  static std::vector<std::string> Listed() {
    std::vector<std::string> pems;
    for (int i = 0;; ++i) {
      char* pem = nullptr;
      if (MrvxCertificateEnumerateStore(i, &pem) != 0) break;
      pems.push_back(Take(pem));
    }
    return pems;
  }

  ExtWorld world_;
};

int Load(int flags) {
  // Starts at -1, which no load reports, so a call that leaves the count unwritten cannot pass for
  // one that matched nothing.
  int count = -1;
  EXPECT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, flags), 0);
  return count;
}

// Hands the code back instead of checking it, because the callers also test filters that must be
// refused. The flags are 0, so the expired certificate is not counted.
std::int32_t LoadJson(const std::string& json, int* count) {
  return MrvxCertificateLoadUserKeyStoreJSON(0, json.c_str(), count, 0);
}

std::string Serial(const std::string& pem) {
  char* value = nullptr;
  // Value 2 is the serial number as hexadecimal text without a prefix: the certificate issued
  // below with 0x2000 reads "2000".
  EXPECT_EQ(MrvxCertificateGetValue(pem.c_str(), 2, &value), 0);
  return Take(value);
}

}  // namespace

TEST_F(KeyStoreTest, CountsByFlags) {
  struct Case {
    int flags;
    int count;
  };
  // Of the three installed certificates flags 0 lists two, leaving out ee-expired; 0x10 brings it
  // back, alone or with 0x01. Flags 0x04, 0x08 and 0x20 each list nothing here, and 0x40 changes
  // nothing.
  for (const Case& c : {Case{0, 2}, Case{0x01, 2}, Case{0x10, 3}, Case{0x11, 3}, Case{0x04, 0}, Case{0x08, 0},
                        Case{0x20, 0}, Case{0x40, 2}}) {
    EXPECT_EQ(Load(c.flags), c.count) << "flags " << c.flags;
  }
  // Every listed certificate is loaded through its own first-family handle and its value
  // for SHA-256 support is the store's.
  Load(0);
  for (const auto& pem : Listed()) {
    char* value = nullptr;
    ASSERT_EQ(MrvxCertificateGetValue(pem.c_str(), 14, &value), 0);
    EXPECT_EQ(Take(value), "true");
  }
  int count = 0;
  EXPECT_EQ(MrvxCertificateLoadUserKeyStore(0, nullptr, 0), MRVX_E_INVALID_ARGUMENT);
  EXPECT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, 0x02), 0);
  EXPECT_EQ(count, 0) << "signing-only key usage lists nothing for encryption";
}

TEST_F(KeyStoreTest, JsonFilter) {
  struct Case {
    std::string json;
    std::int32_t rc;
    int count;
  };
  // The brackets balance, so the document built from this is well-formed JSON and is refused for
  // its nesting alone. The row with 1048577 letters is likewise valid JSON, refused for its
  // length.
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  // Entries of SubjectNames are alternatives: a second entry that matches nobody does not take
  // away the match of the first. The count of a refused row is not compared, since the caller's
  // variable must then keep its -1.
  const Case cases[] = {
      {"{}", 0, 2},
      {"null", 0, 2},
      {R"({"SubjectNames":[{"Surname":"Nov\u00e1k"}]})", 0, 1},
      {"{\"SubjectNames\":[{\"Surname\":\"Nov\xC3\xA1k\"}]}", 0, 1},
      {"{\"SubjectNames\":[{\"Surname\":\"NOV\xC3\x81K\"}]}", 0, 0},  // case-sensitive
      {R"({"SubjectNames":[{"GivenName":"Jan","Surname":"Nov\u00e1k"},{"Email":"none@example.test"}]})", 0,
       1},
      {R"({"SubjectNames":[{}]})", 0, 2},  // an empty entry matches every certificate
      {R"({"SubjectNames":[null]})", 0, 2},
      {R"({"SubjectNames":{"Surname":"x"}})", 0, 2},   // not an array: no name condition
      {R"({"SubjectNames":[{"Surname":12}]})", 0, 0},  // numbers as their text
      {R"({"SubjectNames":[{"Surname":{}}]})", MRVX_E_BAD_JSON_FILTER, 0},
      {R"({"SubjectNames":[1]})", MRVX_E_BAD_JSON_FILTER, 0},
      {"[]", MRVX_E_BAD_JSON_FILTER, 0},
      {"not json", MRVX_E_BAD_JSON_FILTER, 0},
      {"{\"a\":" + deep + "}", MRVX_E_BAD_JSON_FILTER, 0},
      {"{\"a\":\"" + std::string((1 << 20) + 1, 'x') + "\"}", MRVX_E_BAD_JSON_FILTER, 0},
  };
  for (const auto& c : cases) {
    int count = -1;
    // The message shows only the first 80 bytes, as one of the rows is over a megabyte long.
    EXPECT_EQ(LoadJson(c.json, &count), c.rc) << c.json.substr(0, 80);
    if (c.rc == 0) {
      EXPECT_EQ(count, c.count) << c.json.substr(0, 80);
    } else {
      EXPECT_EQ(count, -1) << "count untouched on failure";
    }
  }
  int count = 0;
  EXPECT_EQ(MrvxCertificateLoadUserKeyStoreJSON(0, nullptr, &count, 0), MRVX_E_INVALID_ARGUMENT);
}

// The caller texts of tests/support/TextCases.h as filter fields: a field that is no UTF-8
// text is refused and never widens the selection (an empty field would match every
// certificate); any other is compared as it stands, and no certificate carries it.
TEST_F(KeyStoreTest, FilterTextsThatAreNoTextAreRefused) {
  ASSERT_EQ(Load(0), 2);
  // The list that must still be there, in the same order, after every refused filter.
  const std::vector<std::string> before = Listed();
  // JSON escapes for the control characters; every other byte as it stands.
  auto jsonString = [](const std::string& text) {
    std::string out;
    for (char ch : text) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(ch));
      out += static_cast<unsigned char>(ch) < 0x20 ? std::string(escaped) : std::string(1, ch);
    }
    return out;
  };
  struct Field {
    std::string name;
    std::string text;
    bool refused;
  };
  std::vector<Field> fields;
  for (const mrvtest::TextCase& c : mrvtest::TextCases()) {
    if (!c.utf8) continue;
    const bool refused = c.verdict == mrvtest::TextVerdict::kNotUnicode;
    for (const char* member : {"Surname", "GivenName", "Email"}) fields.push_back({member, *c.utf8, refused});
  }
  // Latin-1 and a stray byte, and a lone low surrogate that the JSON reader decodes.
  fields.push_back({"Surname", "M\xFCller", true});
  fields.push_back({"GivenName", "Zzz\xFF", true});
  fields.push_back({"Surname", "\\udc00", true});
  for (const Field& f : fields) {
    const std::string json = "{\"SubjectNames\":[{\"" + f.name + "\":\"" + jsonString(f.text) + "\"}]}";
    int count = -1;
    const std::int32_t rc = LoadJson(json, &count);
    if (f.refused) {
      // Well-formed JSON carrying a bad text gives the invalid-argument code, not the bad-filter
      // code that JsonFilter expects for a wrong structure.
      EXPECT_EQ(rc, MRVX_E_INVALID_ARGUMENT) << json;
      EXPECT_EQ(count, -1) << json;
      EXPECT_EQ(Listed(), before) << json << ": the loaded list stays";
    } else {
      EXPECT_EQ(rc, 0) << json;
      EXPECT_EQ(count, 0) << json;
      // An accepted filter replaces the loaded list, here with an empty one, so the full list is
      // loaded again before a later refused field is compared with it.
      ASSERT_EQ(Load(0), 2);
    }
  }
  for (const mrvtest::TextCase& c : mrvtest::TextCases()) {
    if (!c.utf8) continue;
    int count = -1;
    const std::int32_t rc = MrvxCertificateLoadUserKeyStoreSN(0, c.utf8->c_str(), 1, &count);
    if (c.verdict == mrvtest::TextVerdict::kNotUnicode) {
      EXPECT_EQ(rc, MRVX_E_INVALID_ARGUMENT) << c.name;
      EXPECT_EQ(count, -1) << c.name;
      EXPECT_EQ(Listed(), before) << c.name;
    } else {
      EXPECT_EQ(rc, 0) << c.name;
      EXPECT_EQ(count, 0) << c.name;
      ASSERT_EQ(Load(0), 2);
    }
  }
}

TEST_F(KeyStoreTest, SerialNumberFilter) {
  struct Case {
    const char* serials;
    int hexadecimal;
    int count;
  };
  // The last argument of the load picks the base: "1000" read as decimal is 0x3E8 and matches
  // nothing, while decimal 4096 is 0x1000, the serial of ee-rsa. White space around a serial is
  // ignored, and 1004 is the expired certificate, so it adds nothing. An empty text sets no
  // condition, but a lone ";" is a list without serials and matches none.
  for (const Case& c : {Case{"1000; 1001;", 1, 2}, Case{" 1000\t;\r\n1004", 1, 1}, Case{"1000", 0, 0},
                        Case{"4096", 0, 1}, Case{"", 1, 2}, Case{";", 1, 0}}) {
    int count = -1;
    ASSERT_EQ(MrvxCertificateLoadUserKeyStoreSN(0, c.serials, c.hexadecimal, &count), 0) << c.serials;
    EXPECT_EQ(count, c.count) << c.serials;
  }
  int count = 0;
  EXPECT_EQ(MrvxCertificateLoadUserKeyStoreSN(0, nullptr, 1, &count), MRVX_E_INVALID_ARGUMENT);
}

TEST_F(KeyStoreTest, EnumerationIndexes) {
  ASSERT_EQ(Load(0x10), 3);
  const auto listed = Listed();
  ASSERT_EQ(listed.size(), 3u);
  // A marker that is never dereferenced: finding it unchanged shows that a failed call leaves the
  // caller's pointer alone.
  char* pem = reinterpret_cast<char*>(1);
  EXPECT_EQ(MrvxCertificateEnumerateStore(3, &pem), MRVX_E_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(MrvxCertificateEnumerateStore(-1, &pem), MRVX_E_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(pem, reinterpret_cast<char*>(1));
  EXPECT_EQ(MrvxCertificateEnumerateStore(0, nullptr), MRVX_E_INVALID_ARGUMENT);
  std::vector<std::string> serials;
  for (const auto& p : listed) serials.push_back(Serial(p));
  // Sorted because the test fixes which certificates are listed, not their order.
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<std::string>{"1000", "1001", "1004"}));
}

TEST_F(KeyStoreTest, RenewalReplacesTheOlderCertificate) {
  MRV_REQUIRE_TOOL("openssl");
  // A renewal of ee-rsa: same subject, issuer and key, ending later.
  const std::string request = world_.Root() + "/renew.csr", renewal = world_.Root() + "/renew.der";
  int status = -1;
  // Turns the certificate back into a request signed with its own key, which keeps the subject and
  // the public key for the renewal.
  mrvtest::RunProgram({"openssl", "x509", "-x509toreq", "-in", mrvtest::FixturePath("ee-rsa.pem"), "-signkey",
                       mrvtest::FixturePath("ee-rsa.key"), "-out", request},
                      &status);
  ASSERT_EQ(status, 0);
  const std::string out =
      mrvtest::RunProgram({"openssl", "x509", "-req", "-in", request, "-CA", mrvtest::FixturePath("int.pem"),
                           "-CAkey", mrvtest::FixturePath("int.key"), "-set_serial", "0x2000", "-days",
                           "9000", "-outform", "DER", "-out", renewal},
                          &status);
  ASSERT_EQ(status, 0) << out;
  const std::string der = ReadFile(renewal);
  // Added after the library has started, so the next load has to read the store afresh to see it.
  world_.InstallDerInMy(std::vector<std::uint8_t>(der.begin(), der.end()));

  // Still two: ee-ec and the renewal, which takes the place of serial 1000.
  ASSERT_EQ(Load(0), 2);
  std::vector<std::string> serials;
  for (const auto& p : Listed()) serials.push_back(Serial(p));
  EXPECT_NE(std::find(serials.begin(), serials.end(), "2000"), serials.end());
  EXPECT_EQ(std::find(serials.begin(), serials.end(), "1000"), serials.end());
  // With 0x10 the older certificate is listed beside its renewal, and the expired one too: 1000,
  // 2000, 1001 and 1004.
  EXPECT_EQ(Load(0x10), 4);
}

TEST_F(KeyStoreTest, SignerChoiceAndCodes) {
  ASSERT_EQ(Load(0), 2);
  char* pem = nullptr;
  EXPECT_EQ(MrvxSignerGetCertificate(&pem), MRVX_E_NO_SIGNER) << "two candidates, no history";
  EXPECT_EQ(MrvxSignerGetCertificate(nullptr), MRVX_E_INVALID_ARGUMENT);
  // In "MY" but expired (filtered out of the list, found by its key).
  EXPECT_EQ(MrvxSignerSetCertificate(FixtureText("ee-expired.pem").c_str()), MRVX_E_SIGNER_NOT_VALID);
  // Not in the store at all.
  EXPECT_EQ(MrvxSignerSetCertificate(FixtureText("ee-qc.pem").c_str()), MRVX_E_SIGNER_NOT_IN_STORE);
  EXPECT_EQ(MrvxSignerSetCertificate(nullptr), MRVX_E_INVALID_ARGUMENT);
  // Only the upper half of the code is compared, so the test fixes the group of the error, 0x8781,
  // and leaves the detail in the lower half open.
  EXPECT_EQ(MrvxSignerSetCertificate("garbage") & static_cast<std::int32_t>(0xFFFF0000u),
            static_cast<std::int32_t>(0x87810000u));
  ASSERT_EQ(MrvxSignerSetCertificate(FixtureText("ee-ec.pem").c_str()), 0);
  // The same call found no signer above; now the explicit choice settles it although two
  // candidates are still loaded.
  ASSERT_EQ(MrvxSignerGetCertificate(&pem), 0);
  EXPECT_EQ(Take(pem), FixtureText("ee-ec.pem"));
}

TEST_F(KeyStoreTest, OnlyCertificateIsChosenWhenUsable) {
  int count = -1;
  // Narrowing the list to one certificate is what allows a choice with neither a history nor an
  // explicit signer.
  ASSERT_EQ(MrvxCertificateLoadUserKeyStoreSN(0, "1001", 1, &count), 0);
  ASSERT_EQ(count, 1);
  char* pem = nullptr;
  ASSERT_EQ(MrvxSignerGetCertificate(&pem), 0);
  EXPECT_EQ(Take(pem), FixtureText("ee-ec.pem"));
  // An expired only certificate is not chosen.
  MrvxApi::PropertyStore::Instance().ClearForTests();
  // This load takes no flags, so nothing can ask for expired certificates. The count held 1 from
  // the load above, so the 0 checked next was written by this call.
  ASSERT_EQ(MrvxCertificateLoadUserKeyStoreSN(0, "1004", 1, &count), 0);
  ASSERT_EQ(count, 0) << "without 0x10 the expired certificate is not listed";
}

// Does not use the fixture, whose set-up starts the library at once: the history is read at the
// start, so the file has to be written before it.
TEST(SignerHistoryTest, HistoryNamingACertificatePicksIt) {
  MrvxApi::PropertyStore::Instance().ClearForTests();
  ExtWorld world;
  for (const char* name : {"ee-rsa", "ee-ec", "ee-expired"}) world.InstallInMy(name);
  // History, newest first: an expired certificate of the store (not usable), then ee-ec.
  auto entry = [](const std::string& name) {
    // The Data element holds the Base64 of the whole PEM text, header lines included, not of the
    // DER bytes.
    return "\t\t<Certificate>\n\t\t\t<Data>" + Base64Of(FixtureText(name)) +
           "</Data>\n\t\t\t<Date>20260101120000Z</Date>\n\t\t</Certificate>\n";
  };
  WriteFile(world.PropertiesFile(),
            "<?xml version=\"1.0\"?>\n<MorvaneExt "
            "version=\"1.0\">\n\t<Signer>\n\t\t<PKCS12>kept</PKCS12>\n\t</Signer>\n"
            "\t<SignerCertificateHistory count=\"2\">\n" +
                entry("ee-expired.pem") + entry("ee-ec.pem") +
                "\t</SignerCertificateHistory>\n</MorvaneExt>\n");
  world.Initialize();
  // Both entries were read, so the expired one is passed over when the signer is chosen and not
  // while the file is loaded.
  ASSERT_EQ(MrvxApi::PropertyStore::Instance().History().size(), 2u);
  int count = 0;
  ASSERT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, 0), 0);
  ASSERT_EQ(count, 2);
  char* pem = nullptr;
  // Without a history two candidates give MRVX_E_NO_SIGNER. Here the newest entry is unusable and
  // the search goes on to the next, ee-ec.
  ASSERT_EQ(MrvxSignerGetCertificate(&pem), 0);
  EXPECT_EQ(Take(pem), FixtureText("ee-ec.pem"));
  MrvxApi::PropertyStore::Instance().ClearForTests();
}
