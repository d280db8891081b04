// MrvInitializeLibrary starts libxml2 and the signature engine, MrvFinalizeLibrary stops
// them; the XAdES exports start nothing of their own.

#include <gtest/gtest.h>

#include <string>

#include "MorvaneExt.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "tests/api/ApiTestSupport.h"

namespace {

using namespace apitest;

constexpr std::int32_t kXmlStartFailed = static_cast<std::int32_t>(0x878800BEu);
constexpr std::int32_t kSchemaMissing = static_cast<std::int32_t>(0x87880111u);
// Signing with an engine that never started: its transforms are not registered.
constexpr std::int32_t kNoSignatureTransform = static_cast<std::int32_t>(0x878800E0u);

// A library path whose schema folder is the one the build fills.
std::wstring BuildLibraryPath() {
  const std::string schemas = MRV_SCHEMA_DIR;  // ".../schemas/"
  const std::string folder = schemas.substr(0, schemas.size() - std::string("schemas/").size());
  return std::wstring(folder.begin(), folder.end()) + L"libMorvaneExt.so";
}

struct XadesCloser {
  void operator()(MrvXadesHandle* xades) const { MrvCloseXades(xades); }
};
using Xades = std::unique_ptr<MrvXadesHandle, XadesCloser>;

// Each test starts with the library finalised (so the engine is stopped) and leaves it
// started, as the test environment keeps it.
class XmlStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MRV_OK, MrvFinalizeLibrary());
    ASSERT_FALSE(QORCryptXmlLib::IsEngineStarted());
    store_ = OpenPkcs12("ee-rsa.p12");
  }
  void TearDown() override {
    QORCryptXmlLib::testing::SetRequiredEngineVersion(1, 2, 22);
    store_.reset();
    EXPECT_EQ(MRV_OK, MrvFinalizeLibrary());
    EXPECT_EQ(MRV_OK, MrvInitializeLibrary(nullptr));
  }

  std::int32_t SignXades(std::string* signedXml = nullptr) {
    char* out = nullptr;
    const std::int32_t code =
        MrvSignXadesDetached(1, store_.get(), pem_.c_str(), content_.c_str(), L"document.txt", &out);
    const std::string text = out != nullptr ? TakeText(out) : std::string();
    if (signedXml != nullptr) *signedXml = text;
    return code;
  }
  // The signer's certificate as the reading export gives it (empty on failure).
  static std::string SignerPem(MrvXadesHandle* xades, std::int32_t* code) {
    char* pem = nullptr;
    *code = MrvGetXadesSignatureCertificatePem(xades, 0, &pem);
    return pem != nullptr ? TakeText(pem) : std::string();
  }

  Store store_;
  const std::string pem_ = FixtureText("ee-rsa.pem");
  const std::string content_ = Base64Of({'1', ' ', 'K', 'B', '?'});
};

// Each start runs the engine until the next finalisation, and XAdES signs and reads right
// after it; a handle opened in an earlier round reads again once the library is started again.
TEST_F(XmlStartTest, EachStartRunsTheEngineUntilFinalized) {
  Xades kept;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(MRV_OK, MrvInitializeLibrary(BuildLibraryPath().c_str()));
    EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
    std::int32_t code = 0;
    if (kept) {
      EXPECT_EQ(pem_, SignerPem(kept.get(), &code));
      EXPECT_EQ(MRV_OK, code);
    }
    std::string signedXml;
    ASSERT_EQ(MRV_OK, SignXades(&signedXml));
    MrvXadesHandle* opened = nullptr;
    ASSERT_EQ(MRV_OK, MrvOpenXades(signedXml.c_str(), &opened));
    Xades xades(opened);
    EXPECT_EQ(pem_, SignerPem(xades.get(), &code));
    EXPECT_EQ(MRV_OK, code);
    if (!kept) kept = std::move(xades);
    ASSERT_EQ(MRV_OK, MrvFinalizeLibrary());
    EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
  }
}

// An engine that refuses to start fails the start with kXmlStartFailed and stays stopped:
// the XAdES exports do not start it later, finalising has nothing to stop, and the next start
// tries again.
TEST_F(XmlStartTest, AFailedStartIsReportedByTheStart) {
  QORCryptXmlLib::testing::SetRequiredEngineVersion(1, 3, 0);
  EXPECT_EQ(kXmlStartFailed, MrvInitializeLibrary(BuildLibraryPath().c_str()));
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
  QORCryptXmlLib::testing::SetRequiredEngineVersion(1, 2, 22);
  std::string unsigned_ = "kept";
  EXPECT_EQ(kNoSignatureTransform, SignXades(&unsigned_));
  EXPECT_EQ("", unsigned_);
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
  wchar_t* message = nullptr;
  ASSERT_EQ(MRV_OK, MrvGetErrorMessage(kXmlStartFailed, 0, &message));
  EXPECT_EQ(L"QORCryptXML:Initialization failed.", TakeWideText(message));
  EXPECT_EQ(MRV_OK, MrvFinalizeLibrary());

  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(BuildLibraryPath().c_str()));
  EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
  EXPECT_EQ(MRV_OK, SignXades());
}

// Starting the library again while the engine runs keeps it running with the new schema
// folder, as the next XAdES use shows (schemas once loaded are kept, so only a folder that
// had none can show it).
TEST_F(XmlStartTest, StartingAgainMovesTheRunningEngineToTheNewSchemaFolder) {
  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(L"/nonexistent/libMorvaneExt.so"));
  std::string signedXml;
  ASSERT_EQ(MRV_OK, SignXades(&signedXml));
  MrvXadesHandle* opened = nullptr;
  ASSERT_EQ(MRV_OK, MrvOpenXades(signedXml.c_str(), &opened));
  Xades xades(opened);
  std::int32_t code = 0;
  SignerPem(xades.get(), &code);
  EXPECT_EQ(kSchemaMissing, code);
  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(BuildLibraryPath().c_str()));
  EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
  EXPECT_EQ(pem_, SignerPem(xades.get(), &code));
  EXPECT_EQ(MRV_OK, code);
}

// Without MrvInitializeLibrary the exports start nothing: signing fails as with a stopped
// engine, and a document without signatures still opens.
TEST_F(XmlStartTest, ExportsBeforeTheStartStartNothing) {
  EXPECT_EQ(kNoSignatureTransform, SignXades());
  MrvXadesHandle* opened = nullptr;
  ASSERT_EQ(MRV_OK, MrvOpenXades(Base64Of({'<', 'r', '/', '>'}).c_str(), &opened));
  Xades xades(opened);
  std::uint32_t count = 7;
  EXPECT_EQ(MRV_OK, MrvGetXadesCountSignatures(xades.get(), &count));
  EXPECT_EQ(0u, count);
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
}

}  // namespace
