// The XML stack (libxml2 and the signature engine) is started by the first export that
// uses it, once for each MrvInitializeLibrary, and stopped by MrvFinalizeLibrary only when
// it runs.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "MorvaneExt.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "tests/api/ApiTestSupport.h"

namespace {

using namespace apitest;

constexpr std::int32_t kXmlStartFailed = static_cast<std::int32_t>(0x878800BEu);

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

// Each test starts with the library finalised (so the engine stops) and leaves it started,
// as the test environment keeps it.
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

TEST_F(XmlStartTest, StartAndFinalizeWithoutXmlNeverStartTheEngine) {
  LogCallbackTable none{};
  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(BuildLibraryPath().c_str()));
  EXPECT_EQ(MRV_OK, MrvInitializeLogging(&none));
  char* cades = nullptr;
  ASSERT_EQ(MRV_OK, MrvSignCadesDetached(1, store_.get(), pem_.c_str(), content_.c_str(), &cades));
  EXPECT_FALSE(TakeText(cades).empty());
  EXPECT_EQ(MRV_OK, MrvInitializeLogging(nullptr));
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
  EXPECT_EQ(MRV_OK, MrvFinalizeLibrary());
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
}

// Finalising stops the engine; the first XAdES use after the next start starts it again,
// whether it signs, opens or reads through a handle opened before.
TEST_F(XmlStartTest, FirstUseAfterEachStartStartsTheEngine) {
  Xades kept;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(MRV_OK, MrvInitializeLibrary(BuildLibraryPath().c_str()));
    EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
    std::int32_t code = 0;
    if (kept) {
      EXPECT_EQ(pem_, SignerPem(kept.get(), &code));
      EXPECT_EQ(MRV_OK, code);
      EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
    }
    std::string signedXml;
    ASSERT_EQ(MRV_OK, SignXades(&signedXml));
    EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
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

// A start that fails at first use gives kXmlStartFailed with its message from every XAdES
// export, leaves the engine stopped, and the next call tries again.
TEST_F(XmlStartTest, FailedStartIsReportedAndTriedAgain) {
  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(BuildLibraryPath().c_str()));
  std::string signedXml;
  ASSERT_EQ(MRV_OK, SignXades(&signedXml));
  MrvXadesHandle* opened = nullptr;
  ASSERT_EQ(MRV_OK, MrvOpenXades(signedXml.c_str(), &opened));
  Xades xades(opened);
  ASSERT_EQ(MRV_OK, MrvFinalizeLibrary());

  QORCryptXmlLib::testing::SetRequiredEngineVersion(1, 3, 0);
  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(BuildLibraryPath().c_str()));  // starts no engine
  std::string unsigned_ = "kept";
  EXPECT_EQ(kXmlStartFailed, SignXades(&unsigned_));
  EXPECT_EQ("", unsigned_);
  MrvXadesHandle* refused = nullptr;
  EXPECT_EQ(kXmlStartFailed, MrvOpenXades(signedXml.c_str(), &refused));
  EXPECT_EQ(nullptr, refused);
  std::int32_t code = 0;
  EXPECT_EQ("", SignerPem(xades.get(), &code));
  EXPECT_EQ(kXmlStartFailed, code);
  std::uint32_t count = 7;
  EXPECT_EQ(kXmlStartFailed, MrvGetXadesCountSignatures(xades.get(), &count));
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
  wchar_t* message = nullptr;
  ASSERT_EQ(MRV_OK, MrvGetErrorMessage(kXmlStartFailed, 0, &message));
  EXPECT_EQ(L"QORCryptXML:Initialization failed., libxml2 or the XML signature engine did not start.",
            TakeWideText(message));

  QORCryptXmlLib::testing::SetRequiredEngineVersion(1, 2, 22);
  EXPECT_EQ(pem_, SignerPem(xades.get(), &code));
  EXPECT_EQ(MRV_OK, code);
  EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
  EXPECT_EQ(MRV_OK, SignXades());
}

// Starting the library again while the engine runs gives the running engine the new schema
// folder, as the next XAdES use shows (schemas once loaded are kept, so only a folder that
// had none can show it).
TEST_F(XmlStartTest, StartingAgainMovesTheRunningEngineToTheNewSchemaFolder) {
  const std::int32_t schemaMissing = static_cast<std::int32_t>(0x87880111u);
  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(L"/nonexistent/libMorvaneExt.so"));
  std::string signedXml;
  ASSERT_EQ(MRV_OK, SignXades(&signedXml));
  MrvXadesHandle* opened = nullptr;
  ASSERT_EQ(MRV_OK, MrvOpenXades(signedXml.c_str(), &opened));
  Xades xades(opened);
  std::int32_t code = 0;
  SignerPem(xades.get(), &code);
  EXPECT_EQ(schemaMissing, code);
  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(BuildLibraryPath().c_str()));
  EXPECT_EQ(pem_, SignerPem(xades.get(), &code));
  EXPECT_EQ(MRV_OK, code);
}

// Without MrvInitializeLibrary the exports start nothing: the engine's transforms are not
// registered, so signing fails as it always has, and a document without signatures opens.
TEST_F(XmlStartTest, ExportsBeforeTheStartStartNothing) {
  EXPECT_EQ(static_cast<std::int32_t>(0x878800E0u), SignXades());
  MrvXadesHandle* opened = nullptr;
  ASSERT_EQ(MRV_OK, MrvOpenXades(Base64Of({'<', 'r', '/', '>'}).c_str(), &opened));
  Xades xades(opened);
  std::uint32_t count = 7;
  EXPECT_EQ(MRV_OK, MrvGetXadesCountSignatures(xades.get(), &count));
  EXPECT_EQ(0u, count);
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
}

// Threads that use XAdES first at the same time start the engine once, and all sign.
TEST_F(XmlStartTest, ConcurrentFirstUsesAllSign) {
  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(BuildLibraryPath().c_str()));
  std::vector<std::int32_t> codes(4, -1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < codes.size(); ++i) threads.emplace_back([&, i] { codes[i] = SignXades(); });
  for (std::thread& thread : threads) thread.join();
  for (std::int32_t code : codes) EXPECT_EQ(MRV_OK, code);
  EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
}

}  // namespace
