// MrvxTimeStampGetValuesFromSignedFile with a fake file dialog, against what openssl prints
// of the same tokens.
#include <gtest/gtest.h>
#include <openssl/ts.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "Mrvx.h"
#include "tests/api/OpensslTsa.h"
#include "tests/api/PadesApiSupport.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/support/StdRegex.h"

namespace {

// The upper half 0x8782 is shared by these four codes; a check further down tells them from codes
// whose upper half is 0x8781.
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x87820011u);
constexpr std::int32_t kContentNotFound = static_cast<std::int32_t>(0x87820013u);
constexpr std::int32_t kFileFailed = static_cast<std::int32_t>(0x87820015u);
constexpr std::int32_t kCancelled = static_cast<std::int32_t>(0x87820017u);

using Bytes = std::vector<std::uint8_t>;

// The first match's group of a printed token field.
std::string Field(const std::string& text, const std::string& pattern) {
  // The match refers into `text`, which the caller keeps alive, and not into the temporary
  // pattern. Without a match the expectation records both strings and the result is "", which
  // `number` below reads as 0.
  std::smatch match;
  EXPECT_TRUE(std::regex_search(text, match, std::regex(pattern))) << pattern << "\n" << text;
  return match.size() > 1 ? match[1].str() : "";
}

// The dialog is a shell script named zenity in the fake program folder, so the export gets its
// path from whatever Choose wrote last.
class SignedFileTimeStamps : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.Initialize();
    bin_ = world_.FakeProgramFolder();
  }

  // The dialog answers with the path (status 0) or is cancelled (status 1).
  void Choose(const std::string& path, int status = 0) {
    // The path stands between single quotes in the script, so it must not contain one itself. Each
    // call overwrites the script and decides the next answer.
    const std::string script = bin_ + "/zenity";
    extapitest::WriteFile(script,
                          "#!/bin/sh\nprintf '%s\\n' '" + path + "'\nexit " + std::to_string(status) + "\n");
    // A newly written file has no execute permission, and without it the script could not be
    // started as the dialog.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  std::string File(const std::string& name, const Bytes& bytes) {
    const std::string path = world_.Root() + "/" + name;
    extapitest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }

  // The content stays inside the signature (-nodetach) and is signed byte for byte (-binary). The
  // empty OPENSSL_CONF keeps the machine's own openssl settings out of the result.
  Bytes Signature() {
    const std::string folder = world_.Root();
    extapitest::WriteFile(folder + "/content", "signed content\n");
    int status = -1;
    const std::string output = mrvtest::RunCommand(
        "OPENSSL_CONF=/dev/null openssl cms -sign -binary -nodetach -outform DER -in " + folder +
            "/content -out " + folder + "/signature.der -signer " + mrvtest::FixturePath("ee-rsa.pem") +
            " -inkey " + mrvtest::FixturePath("ee-rsa.key") + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << output;
    return mrvtest::ReadFile(folder + "/signature.der");
  }

  std::int32_t Values(unsigned int type, std::string& values) {
    char* out = nullptr;
    const std::int32_t rc = MrvxTimeStampGetValuesFromSignedFile(type, "/tmp", "Pick", &out);
    values = out == nullptr ? "<none>" : extapitest::Take(out);
    return rc;
  }

  extapitest::ExtWorld world_;
  std::string bin_;
};

TEST_F(SignedFileTimeStamps, CadesValuesEqualWhatOpensslPrints) {
  apitest::OpensslTsa tsa;
  const Bytes first = tsa.Token(true, true);
  // The text is fetched before the next Token call, so that it describes the token just made.
  const std::string firstText = tsa.Text();
  Bytes signature = apitest::WithSignatureTimeStamp(Signature(), first);
  const Bytes second = tsa.Token(false, true);
  const std::string secondText = tsa.Text();
  signature = apitest::WithSignatureTimeStamp(signature, second);
  Choose(File("signed.p7m", signature));

  // The first family lists the two tokens in the order of their encoded attributes (a SET
  // OF): find the first token's place by its serial number, then check every value there.
  std::string values;
  ASSERT_EQ(Values(1, values), 0);
  // "12;34" gives "12" and "34"; "12" alone gives "12" and "<one>", so a missing separator cannot
  // pass for an empty second value.
  const auto split = [](const std::string& text) {
    const std::size_t at = text.find(';');
    return std::make_pair(text.substr(0, at),
                          at == std::string::npos ? std::string("<one>") : text.substr(at + 1));
  };
  // The last 12 hex digits (48 bits) are compared, which fit the integer however long the number
  // is. Letter case and leading zeros drop out: "0A1B" and "a1b" both give 2587.
  const auto number = [](const std::string& hex) {
    return hex.empty() ? 0ull : std::stoull(hex.substr(hex.size() > 12 ? hex.size() - 12 : 0), nullptr, 16);
  };
  auto [serialA, serialB] = split(values);
  const unsigned long long firstSerial = number(Field(firstText, "Serial number: 0x([0-9A-Fa-f]+)"));
  const unsigned long long secondSerial = number(Field(secondText, "Serial number: 0x([0-9A-Fa-f]+)"));
  // If neither place held the first serial, this would be false and the second check below would
  // fail, so a wrong guess does not go unnoticed.
  const bool firstIsA = number(serialA) == firstSerial;
  EXPECT_EQ(number(firstIsA ? serialB : serialA), secondSerial) << values;
  EXPECT_EQ(number(firstIsA ? serialA : serialB), firstSerial) << values;

  ASSERT_EQ(Values(2, values), 0);
  const std::string firstNonce = Field(firstText, "Nonce: 0x([0-9A-Fa-f]+)");
  // Only the first token has a nonce: alone when it comes first, after a ";" otherwise.
  if (firstIsA) {
    // The second token has no nonce but keeps its place, so the list ends with the separator,
    // which is cut off before the number is read.
    EXPECT_EQ(values.back(), ';') << values;
    EXPECT_EQ(number(values.substr(0, values.size() - 1)), number(firstNonce));
  } else {
    // `number` keeps the last twelve characters, so a separator in front of a nonce of at least
    // that length falls away before the conversion.
    EXPECT_EQ(number(values), number(firstNonce)) << values;
  }

  ASSERT_EQ(Values(3, values), 0);
  EXPECT_EQ(values,
            Field(firstText, "Policy OID: ([0-9.]+)") + ";" + Field(secondText, "Policy OID: ([0-9.]+)"));

  ASSERT_EQ(Values(4, values), 0);
  // The times stand in the same places as the serial numbers, so firstIsA pairs them with their
  // tokens as well.
  auto [timeA, timeB] = split(values);
  // "Time stamp: Dec 16 14:20:01.12 2026 GMT" against "20261216142001.12Z".
  for (const auto& [text, time] : {std::make_pair(firstText, firstIsA ? timeA : timeB),
                                   std::make_pair(secondText, firstIsA ? timeB : timeA)}) {
    const std::string clock = Field(text, "Time stamp: \\w+ +\\d+ (\\d\\d:\\d\\d:\\d\\d\\.\\d+)");
    // "20261216142001.12Z" is cut into "14", "20" and "01.12Z" and joined to "14:20:01.12Z"; the
    // date part is not compared.
    EXPECT_EQ(time.substr(8, 2) + ":" + time.substr(10, 2) + ":" + time.substr(12), clock + "Z") << time;
  }
}

TEST_F(SignedFileTimeStamps, FilesWithoutTimeStampsAndRefusals) {
  Choose(File("plain.p7m", Signature()));
  std::string values;
  // Types 0 and 5 pass here although the stamped file below gets them refused: without a time
  // stamp the answer is empty whatever the type.
  for (const unsigned int type : {0u, 1u, 4u, 5u}) {
    EXPECT_EQ(Values(type, values), 0) << type;
    EXPECT_EQ(values, "") << "no time stamp: an empty text";
  }
  apitest::OpensslTsa tsa;
  Choose(File("stamped.p7m", apitest::WithSignatureTimeStamp(Signature(), tsa.Token(true, true))));
  EXPECT_EQ(Values(5, values), kInvalidArgument);
  EXPECT_EQ(Values(0, values), kInvalidArgument);
  EXPECT_EQ(values, "<none>");

  // The null result pointer is what is refused: a null folder and title are accepted in the PDF
  // test below.
  EXPECT_EQ(MrvxTimeStampGetValuesFromSignedFile(1, nullptr, nullptr, nullptr), kInvalidArgument);
  Choose(File("empty.p7m", {}));
  EXPECT_EQ(Values(1, values), kContentNotFound);
  Choose(world_.Root() + "/missing.p7m");
  EXPECT_EQ(Values(1, values), kFileFailed);
  Choose(File("short.pdf", Bytes{'%', 'P', 'D', 'F', '-'}));
  // The upper half of the code tells which family refused. The cast to unsigned comes first, so
  // that the shift brings in zeros and not the sign.
  EXPECT_EQ(static_cast<std::uint32_t>(Values(1, values)) >> 16, 0x8781u) << "five bytes are read as CMS";
  // The pointer refers to a literal, so it must come back unchanged and must not be freed.
  char* untouched = const_cast<char*>("x");
  Choose("", 1);
  EXPECT_EQ(MrvxTimeStampGetValuesFromSignedFile(1, "/tmp", "Pick", &untouched), kCancelled);
  EXPECT_STREQ(untouched, "x");
}

// Two PAdES-BES signatures, each with a signature time stamp from a local authority.
class SignedPdfTimeStamps : public padesapi::TsaTest {
 protected:
  void SetUp() override {
    world_.Initialize();
    padesapi::TsaTest::SetUp();
    // The script prints a fixed path; the test has to put the signed document there before it
    // calls the export.
    const std::string script = world_.FakeProgramFolder() + "/zenity";
    extapitest::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' '" + world_.Root() + "/signed.pdf'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  std::string Sign(const std::string& pdf) {
    // Zero initialisation leaves the appearance null, so the signature is invisible.
    MrvPdfSignOptions options{};
    options.profile = MRV_PADES_BES;
    options.addTimeStamp = 1;
    const std::string text = padesapi::Base64Of(pdf);
    char* out = nullptr;
    EXPECT_EQ(MrvSignPades(&options, store_.get(), pem_.c_str(), text.c_str(), &out), MRV_OK);
    return padesapi::FromBase64Text(apitest::TakeText(out));
  }

  extapitest::ExtWorld world_;
  apitest::Store store_ = apitest::OpenPkcs12("ee-rsa.p12");
  std::string pem_ = apitest::FixtureText("ee-rsa.pem");
};

TEST_F(SignedPdfTimeStamps, GenerationTimesInSignatureOrder) {
  const std::string once = Sign(padesapi::SamplePdf());
  const std::string twice = Sign(once);
  std::string expected;
  // The newest signature of `once` is the first one and that of `twice` is the second, so the
  // expected list grows in signing order without a walk through the document's signatures.
  for (const std::string& document : {once, twice}) {
    const Bytes token = padesapi::CmsPartsOf(padesapi::NewestSignature(document).value).token;
    // d2i_PKCS7 moves the pointer it is given, so it gets a copy and not the vector's own.
    const unsigned char* p = token.data();
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> pkcs7(
        d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())), PKCS7_free);
    ASSERT_TRUE(pkcs7);
    std::unique_ptr<TS_TST_INFO, decltype(&TS_TST_INFO_free)> info(PKCS7_to_TS_TST_INFO(pkcs7.get()),
                                                                   TS_TST_INFO_free);
    ASSERT_TRUE(info);
    // The time belongs to `info` and is copied within the same pass, while `info` still lives. Its
    // length is taken from the ASN.1 string and not from a terminator.
    const ASN1_GENERALIZEDTIME* time = TS_TST_INFO_get_time(info.get());
    if (!expected.empty()) expected += ';';
    expected.append(reinterpret_cast<const char*>(time->data), static_cast<std::size_t>(time->length));
  }
  extapitest::WriteFile(world_.Root() + "/signed.pdf", twice);
  char* out = nullptr;
  ASSERT_EQ(MrvxTimeStampGetValuesFromSignedFile(4, nullptr, nullptr, &out), 0);
  EXPECT_EQ(extapitest::Take(out), expected);
}

}  // namespace
