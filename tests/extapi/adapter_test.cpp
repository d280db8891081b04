// The adapter's PAdES operations over the personal store: signing a document and reading
// the time stamps of its signatures.
#include <gtest/gtest.h>

#include <cstdio>

#include "extapi/MorvaneLib.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/support/ClassicPdf.h"
#include "tests/support/Process.h"
#include "tests/support/Tools.h"

using namespace extapitest;
using MrvxApi::MorvaneLib;

namespace {

// A one-page PDF with a correct cross-reference table.
std::string OnePagePdf() {
  return mrvtest::ClassicPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"});
}

}  // namespace

TEST(AdapterTest, SignsPadesWithTheStoreOfTheKey) {
  MRV_REQUIRE_TOOL("qpdf");
  ExtWorld world;
  world.InstallInMy("ee-rsa");
  world.Initialize();
  auto& lib = MorvaneLib::Instance();
  MrvxApi::PemList pems;
  ASSERT_EQ(lib.OpenWinCertStore(false, pems), 0);
  ASSERT_EQ(pems.size(), 1u);

  MrvPdfSignOptions options{};
  options.profile = MRV_PADES_BES;
  options.reason = L"Test";
  std::string signedPdf;
  ASSERT_EQ(lib.SignPades(pems[0].pem, Base64Of(OnePagePdf()), &options, signedPdf), 0);
  ASSERT_FALSE(signedPdf.empty());
  const std::string path = world.Root() + "/signed.pdf";
  WriteFile(path + ".b64", signedPdf);
  int status = -1;
  mrvtest::RunProgram({"sh", "-c", "base64 -d '" + path + ".b64' > '" + path + "'"}, &status);
  ASSERT_EQ(status, 0);
  const std::string check = mrvtest::RunProgram({"qpdf", "--check", path}, &status);
  EXPECT_EQ(status, 0) << check;

  // A PAdES-BES signature without a signature time stamp gives no handle.
  std::vector<MrvTimeStampHandle*> stamps;
  EXPECT_EQ(lib.GetPadesTimeStamps(signedPdf, stamps), 0);
  EXPECT_TRUE(stamps.empty());
  EXPECT_NE(lib.GetPadesTimeStamps(Base64Of("not a pdf"), stamps), 0);
  EXPECT_TRUE(stamps.empty());
}

TEST(AdapterTest, XadesSignatureAndDigestCheck) {
  ExtWorld world;
  world.InstallInMy("ee-rsa");
  world.Initialize();
  auto& lib = MorvaneLib::Instance();
  MrvxApi::PemList pems;
  ASSERT_EQ(lib.OpenWinCertStore(false, pems), 0);
  ASSERT_EQ(pems.size(), 1u);

  const std::string content = Base64Of("signed bytes\n");
  std::string xml;
  ASSERT_EQ(lib.SignXadesDetached(pems[0].pem, content, L"content.txt", 1, xml), 0);
  ASSERT_FALSE(xml.empty());
  EXPECT_EQ(lib.VerifyXadesHashDetached(content, xml), 0);
  EXPECT_EQ(lib.VerifyXadesHashDetached(Base64Of("other bytes\n"), xml),
            static_cast<std::int32_t>(0x8782001Du));
  // Not XML, and a profile the first family refuses: its own codes.
  EXPECT_NE(lib.VerifyXadesHashDetached(content, Base64Of("not xml")), 0);
  std::string refused;
  EXPECT_EQ(lib.SignXadesDetached(pems[0].pem, content, L"content.txt", 2, refused),
            static_cast<std::int32_t>(0x87880066u));
  EXPECT_TRUE(refused.empty());
  // A document that holds no signature has nothing to compare: no match.
  EXPECT_EQ(lib.VerifyXadesHashDetached(content, Base64Of("<root/>")),
            static_cast<std::int32_t>(0x8782000Au));
}
