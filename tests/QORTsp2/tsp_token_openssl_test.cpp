// Tokens of "openssl ts -reply" against what "openssl ts -reply -text" prints, and the
// exported token against "openssl ts -verify".
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "QORTsp2/src/TspTimeStamp.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StdRegex.h"

namespace {

using mrvtest::FixturePath;
using QORTsp2Lib::TspTimeStamp;

// Has the openssl program issue time-stamp tokens and checks that TspTimeStamp reads the same
// values from them as openssl prints. An OpensslTsa prepares data, serial number and configuration
// in its own scratch folder; Token then makes query, response and bare token there, one file
// feeding the next. Text prints the response the last Token call left, so Token has to come first.
// The free functions bring both sides to one notation, by cutting a value out of the printed text
// or by formatting a decoded one openssl's way. The last test decodes a stored token without
// running openssl.
std::string Run(const std::vector<std::string>& argv) {
  int status = -1;
  const std::string output = mrvtest::RunProgram(argv, &status);
  // The failure is recorded but the test goes on, so the later comparisons still report. The
  // message reads argv[1], so argv needs at least two entries.
  if (status != 0) ADD_FAILURE() << argv[0] << " " << argv[1] << " failed: " << output;
  return output;
}

// digest is used twice: with a dash in front as an option of openssl ts -query, and as it stands
// in the test's name.
struct Case {
  const char* digest;
  bool nonce;
};

// The nonce suffix keeps the names unique, which gtest demands: sha256 occurs twice in kCases, as
// sha256_nonce and sha256_no_nonce.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.digest) + (info.param.nonce ? "_nonce" : "_no_nonce");
}

// The TSA of the fixtures with a 200-digit serial number and milliseconds in genTime.
class OpensslTsa {
 public:
  OpensslTsa() {
    std::ofstream(dir_.Path("data.txt")) << "the data that is stamped\n";
    std::ofstream(dir_.Path("serial")) << std::string(199, '9') << "A\n";
    std::ifstream base(FixturePath("tsa.cnf"));
    std::ofstream config(dir_.Path("tsa.cnf"));
    std::string line;
    while (std::getline(base, line)) {
      // Only a line that starts with "serial" is replaced. The authority rewrites its serial file
      // with each token, so it gets the one in the scratch folder and the fixtures stay unchanged.
      if (line.rfind("serial", 0) == 0) line = "serial = " + dir_.Path("serial");
      config << line << "\n";
    }
    // A key belongs to the section opened last, so this one lands in whichever section the fixture
    // configuration ends with.
    config << "clock_precision_digits = 3\n";
  }

  std::vector<unsigned char> Token(const Case& c) {
    std::vector<std::string> query{
        "openssl", "ts",   "-query",          "-data", dir_.Path("data.txt"), std::string("-") + c.digest,
        "-cert",   "-out", dir_.Path("q.tsq")};
    // openssl puts a random nonce into the query unless told not to.
    if (!c.nonce) query.push_back("-no_nonce");
    Run(query);
    Run({"openssl", "ts", "-reply", "-config", dir_.Path("tsa.cnf"), "-queryfile", dir_.Path("q.tsq"), "-out",
         dir_.Path("r.tsr")});
    // The response wraps the token together with a status; -token_out writes the token alone,
    // which is what Decode is given.
    Run({"openssl", "ts", "-reply", "-in", dir_.Path("r.tsr"), "-token_out", "-out", dir_.Path("t.der")});
    return mrvtest::ReadFile(dir_.Path("t.der"));
  }

  std::string Text() { return Run({"openssl", "ts", "-reply", "-in", dir_.Path("r.tsr"), "-text"}); }

  std::string Verify(const std::vector<unsigned char>& token, const std::string& digestHex) {
    const std::string path = dir_.Path("exported.der");
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // openssl opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(token.data()), static_cast<std::streamsize>(token.size()));
    int status = -1;
    const std::string output =
        mrvtest::RunProgram({"openssl", "ts", "-verify", "-token_in", "-in", path, "-digest", digestHex,
                             "-CAfile", FixturePath("root.pem"), "-untrusted", FixturePath("int.pem")},
                            &status);
    return output;
  }

 private:
  mrvtest::ScratchDir dir_{"mrv-tsa"};
};

// Returns the rest of the line after the first "name: ". The name goes into the pattern unescaped,
// so it must hold no regex operators. A field that isn't there gives a marker such as "<missing
// Nonce>", which shows up in the failed comparison.
std::string Field(const std::string& text, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(name + ": ([^\n]*)"))) return "<missing " + name + ">";
  return match[1].str();
}

// openssl prints the integer's whole bytes ("0x08AA"), as our hex text does.
std::string OpensslHex(const std::string& hex) { return "0x" + hex; }

// Message data lines: "    0000 - 58 91 b5 ...-6d 0f ...   X..."
std::string ImprintHex(const std::string& text) {
  std::string hex;
  // The offset stays outside the group, so its digits don't get into the result. The lazy group
  // ends at the first run of two blanks, before the character column, whose letters could pass for
  // hex digits. A SHA-256 imprint takes two such lines of 16 bytes.
  const std::regex line("\\n\\s+[0-9a-f]{4} - ([0-9a-f -]+?)\\s{2,}");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    for (char c : (*it)[1].str()) {
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    }
  }
  return hex;
}

// genTime text "20261216075645.979Z" as openssl prints it: "Dec 16 07:56:45.979 2026 GMT".
std::string OpensslTime(const TspTimeStamp& stamp) {
  // The fraction comes from this text, since GetTime is used for whole seconds only; date and time
  // of day come from GetTime.
  const std::string text = stamp.GetGeneralizedTime();
  const std::time_t t = static_cast<std::time_t>(stamp.GetTime());
  std::tm broken{};
  gmtime_r(&t, &broken);
  char head[32];
  // %e pads a one-digit day with a blank, as openssl does.
  std::strftime(head, sizeof head, "%b %e %H:%M:%S", &broken);
  const std::size_t dot = text.find('.');
  // Takes the part from the dot up to the closing Z. For "20261216075645.979Z" the size is 19 and
  // dot is 14, so 19 - 1 - 14 = 4 characters remain: ".979". Without a dot the fraction is empty.
  const std::string fraction = dot == std::string::npos ? "" : text.substr(dot, text.size() - 1 - dot);
  char tail[16];
  std::strftime(tail, sizeof tail, " %Y GMT", &broken);
  return head + fraction + tail;
}

std::string LowerHex(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

class TokenFromOpenssl : public ::testing::TestWithParam<Case> {};

TEST_P(TokenFromOpenssl, DecodesWhatOpensslPrints) {
  OpensslTsa tsa;
  const std::vector<unsigned char> token = tsa.Token(GetParam());
  const std::string text = tsa.Text();
  TspTimeStamp stamp;
  stamp.Decode(token);

  EXPECT_EQ(stamp.GetVersion(), 1);
  // The serial file held 199 nines and an A; the authority counts one up first.
  EXPECT_EQ(stamp.GetSerialNumberHex(), std::string(199, '9') + "B");
  EXPECT_EQ(OpensslHex(stamp.GetSerialNumberHex()), Field(text, "Serial number"));
  if (GetParam().nonce) {
    EXPECT_EQ(OpensslHex(stamp.GetNonceHex()), Field(text, "Nonce"));
  } else {
    // A token without a nonce decodes to empty text, where openssl prints a word instead.
    EXPECT_EQ(stamp.GetNonceHex(), "");
    EXPECT_EQ(Field(text, "Nonce"), "unspecified");
  }
  EXPECT_EQ(stamp.GetPolicyOid(), Field(text, "Policy OID"));
  EXPECT_EQ(OpensslTime(stamp), Field(text, "Time stamp"));
  EXPECT_TRUE(std::regex_match(stamp.GetGeneralizedTime(), std::regex("\\d{14}(\\.\\d{1,3})?Z")))
      << stamp.GetGeneralizedTime();
  // The token was stamped moments ago by the same machine's clock; two minutes leave room for a
  // slow run.
  EXPECT_NEAR(static_cast<double>(stamp.GetTime()), static_cast<double>(std::time(nullptr)), 120.0);
  // openssl prints the name in lower case, GetHashAlgName gives upper case, so "sha256" is raised
  // to "SHA256" before the comparison.
  EXPECT_EQ(QORTsp2Lib::TspHash::GetHashAlgName(stamp.GetMessageImprint().algorithm), [&] {
    std::string name = Field(text, "Hash Algorithm");
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }());
  EXPECT_EQ(LowerHex(stamp.GetMessageImprint().hashedMessage), ImprintHex(text));
  const QORTsp2Lib::TspAccuracy& accuracy = stamp.GetAccuracy();
  EXPECT_EQ(accuracy.present, 1);
  EXPECT_EQ(Field(text, "Accuracy"), "0x01 seconds, unspecified millis, unspecified micros");
  EXPECT_EQ(accuracy.seconds.present, 1);
  EXPECT_EQ(accuracy.seconds.value, 1u);
  EXPECT_EQ(accuracy.millis.present, 0);
  EXPECT_EQ(accuracy.micros.present, 0);
  // ASSERT ends the test here, because the next line dereferences the pointer.
  ASSERT_NE(stamp.GetTsaCertificate(), nullptr);
  EXPECT_EQ(stamp.GetTsaCertificate()->GetSubject().GetCommonName(), L"Morvane Test TSA");

  // Export(false) has to give back the decoded bytes unchanged. Export(true) isn't compared byte
  // for byte but handed to openssl, which checks it against the decoded imprint and the fixtures'
  // root.
  EXPECT_EQ(stamp.Export(false), token);
  const std::string verdict =
      tsa.Verify(stamp.Export(true), LowerHex(stamp.GetMessageImprint().hashedMessage));
  EXPECT_NE(verdict.find("Verification: OK"), std::string::npos) << verdict;
}

const Case kCases[] = {
    {"sha1", true},   {"sha256", true},  {"sha384", true},
    {"sha512", true}, {"sha256", false}, {"sha512", false},
};

INSTANTIATE_TEST_SUITE_P(Digests, TokenFromOpenssl, ::testing::ValuesIn(kCases), CaseName);

TEST(TokenFromFixture, FixtureTokenDecodes) {
  TspTimeStamp stamp;
  stamp.Decode(mrvtest::ReadFile(FixturePath("tsa-token.der")));
  EXPECT_EQ(stamp.GetMessageImprint().algorithm, QORTsp2Lib::tspHashSHA256);
  // SHA-256 of "hello\n".
  EXPECT_EQ(LowerHex(stamp.GetMessageImprint().hashedMessage),
            "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03");
  EXPECT_NE(stamp.GetTsaCertificate(), nullptr);
}

}  // namespace
