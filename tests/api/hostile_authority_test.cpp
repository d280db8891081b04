// Time-stamped signing exports against an authority that answers with unsound tokens: a
// token signed by another key, one whose signature was changed, one without the
// certificate of its signer. Nothing is written; the code is the time-stamp family's.
#include <gtest/gtest.h>

#include <string>

#include "tests/api/ApiTestSupport.h"
#include "tests/api/PadesApiSupport.h"
#include "tests/peers/PeerProcess.h"

namespace {

using namespace apitest;

constexpr std::int32_t Code(std::uint32_t code) { return static_cast<std::int32_t>(code); }
// The token's signature does not verify (or its signer cannot be found).
constexpr std::int32_t kSignatureRefused = Code(0x8783007Au);
// A verifying request that finds no TSA certificate in the token.
constexpr std::int32_t kNoTsaCertificate = Code(0x87830078u);

struct Hostile {
  const char* query;
  std::int32_t code;           // of every signing path that embeds the token
  std::int32_t verifyingCode;  // of the document time stamp, which asks for the full check
};
const Hostile kHostile[] = {
    {"forge=swap", kSignatureRefused, kSignatureRefused},
    {"flip=1", kSignatureRefused, kSignatureRefused},
    {"nocert=1", kSignatureRefused, kNoTsaCertificate},
};

class HostileAuthorityTest : public TsaPeerTest {
 protected:
  // The library's client pointed at the authority with the knobs of query.
  void UseAuthority(const std::string& query) {
    url_ = Wide(tsa_->Url("/tsa?" + query));
    options_.url = url_.c_str();
    ASSERT_EQ(MrvSetTimeStampOptions(&options_), MRV_OK);
  }

  std::int32_t SignPades(std::int32_t profile, bool addTimeStamp, const std::string& pdf, std::string* out) {
    MrvPdfSignOptions options{};
    options.profile = profile;
    options.addTimeStamp = addTimeStamp ? 1 : 0;
    char* signedPdf = nullptr;
    const std::int32_t code =
        MrvSignPades(&options, rsa_.get(), rsaPem_.c_str(), padesapi::Base64Of(pdf).c_str(), &signedPdf);
    *out = TakeText(signedPdf);
    return code;
  }

  Store rsa_ = OpenPkcs12("ee-rsa.p12");
  std::string rsaPem_ = FixtureText("ee-rsa.pem");
  std::vector<std::uint8_t> content_ = std::vector<std::uint8_t>(2000, 0x41);
  std::string content64_ = Base64Of(content_);
};

TEST_F(HostileAuthorityTest, CadesSignatureTimeStampsAreRefused) {
  char* out = nullptr;
  ASSERT_EQ(MrvSignCadesDetached(1, rsa_.get(), rsaPem_.c_str(), content64_.c_str(), &out), MRV_OK);
  const std::string bes = TakeText(out);
  for (const Hostile& hostile : kHostile) {
    SCOPED_TRACE(hostile.query);
    UseAuthority(hostile.query);
    out = nullptr;
    EXPECT_EQ(MrvSignCadesDetached(2, rsa_.get(), rsaPem_.c_str(), content64_.c_str(), &out), hostile.code);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(MrvUpgradeCadesDetached(2, bes.c_str(), content64_.c_str(), &out), hostile.code);
    EXPECT_EQ(out, nullptr);
  }
  UseAuthority("");
  ASSERT_EQ(MrvSignCadesDetached(2, rsa_.get(), rsaPem_.c_str(), content64_.c_str(), &out), MRV_OK);
  EXPECT_EQ(OpensslVerifyCms(TakeText(out), content_, true), "");
}

TEST_F(HostileAuthorityTest, PadesTimeStampsAreRefused) {
  const std::string pdf = padesapi::SamplePdf();
  std::string bes;
  ASSERT_EQ(SignPades(MRV_PADES_BES, false, pdf, &bes), MRV_OK);
  const std::string besText = bes;
  for (const Hostile& hostile : kHostile) {
    SCOPED_TRACE(hostile.query);
    UseAuthority(hostile.query);
    std::string out;
    EXPECT_EQ(SignPades(MRV_PADES_BES, true, pdf, &out), hostile.code);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(SignPades(MRV_PADES_DOC_TIMESTAMP, false, pdf, &out), hostile.verifyingCode);
    EXPECT_TRUE(out.empty());
    char* stamped = nullptr;
    EXPECT_EQ(MrvTimeStampPades(besText.c_str(), &stamped, nullptr), hostile.code);
    EXPECT_EQ(stamped, nullptr);
  }
  UseAuthority("");
  std::string out;
  EXPECT_EQ(SignPades(MRV_PADES_BES, true, pdf, &out), MRV_OK);
  EXPECT_EQ(SignPades(MRV_PADES_DOC_TIMESTAMP, false, pdf, &out), MRV_OK);
  char* stamped = nullptr;
  EXPECT_EQ(MrvTimeStampPades(besText.c_str(), &stamped, nullptr), MRV_OK);
  TakeText(stamped);
}

// The first family has no trusted authority certificates: a sound token of an authority
// nobody trusts is embedded, and whoever verifies the signature decides.
TEST_F(HostileAuthorityTest, AnUntrustedAuthoritysSoundTokenIsEmbedded) {
  UseAuthority("forge=self");
  char* out = nullptr;
  ASSERT_EQ(MrvSignCadesDetached(2, rsa_.get(), rsaPem_.c_str(), content64_.c_str(), &out), MRV_OK);
  const std::string cades = TakeText(out);
  MrvCadesHandle* read = nullptr;
  ASSERT_EQ(MrvOpenCades(cades.c_str(), &read), MRV_OK);
  MrvTimeStampHandle* token = nullptr;
  EXPECT_EQ(MrvGetCadesSignatureTimeStamp(read, 0, 0, &token), MRV_OK);
  MrvCertificateHandle* authority = nullptr;
  EXPECT_EQ(MrvGetTimeStampCertificate(token, &authority), MRV_OK);
  wchar_t* name = nullptr;
  EXPECT_EQ(MrvGetCertificateSubjectName(authority, MRV_NAME_COMMON_NAME, &name), MRV_OK);
  EXPECT_EQ(TakeWideText(name), L"Forged Test TSA");
  MrvFreeCertificate(authority);
  MrvFreeTimeStamp(token);
  MrvCloseCades(read);

  std::string pdf;
  EXPECT_EQ(SignPades(MRV_PADES_DOC_TIMESTAMP, false, padesapi::SamplePdf(), &pdf), MRV_OK);
  EXPECT_FALSE(pdf.empty());
}

}  // namespace
