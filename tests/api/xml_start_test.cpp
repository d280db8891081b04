// MrvInitializeLibrary starts libxml2 and the signature engine, MrvFinalizeLibrary stops
// them; the XAdES exports start nothing of their own and answer 0x878800BE without the engine.
// A failed start undoes its steps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "pades/PadesLibrary.h"
#include "tests/api/ApiTestSupport.h"

namespace {

using namespace apitest;

constexpr std::int32_t kXmlStartFailed = static_cast<std::int32_t>(0x878800BEu);
constexpr std::int32_t kSchemaMissing = static_cast<std::int32_t>(0x87880111u);
constexpr std::int32_t kCoresStartFailed = static_cast<std::int32_t>(0x87850082u);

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
// the XAdES exports answer kXmlStartFailed without starting it, finalising has nothing to
// stop, and the next start tries again.
TEST_F(XmlStartTest, AFailedStartIsReportedByTheStart) {
  QORCryptXmlLib::testing::SetRequiredEngineVersion(1, 3, 0);
  EXPECT_EQ(kXmlStartFailed, MrvInitializeLibrary(BuildLibraryPath().c_str()));
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
  QORCryptXmlLib::testing::SetRequiredEngineVersion(1, 2, 22);
  std::string unsigned_ = "kept";
  EXPECT_EQ(kXmlStartFailed, SignXades(&unsigned_));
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

// Without the engine every export that needs it answers kXmlStartFailed and leaves its
// outputs alone, also for a handle opened while the engine ran; the handle can still be
// closed.
TEST_F(XmlStartTest, ExportsAnswerWithoutTheEngine) {
  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(BuildLibraryPath().c_str()));
  std::string signedXml;
  ASSERT_EQ(MRV_OK, SignXades(&signedXml));
  MrvXadesHandle* opened = nullptr;
  ASSERT_EQ(MRV_OK, MrvOpenXades(signedXml.c_str(), &opened));
  Xades xades(opened);
  ASSERT_EQ(MRV_OK, MrvFinalizeLibrary());

  MrvXadesHandle* const sentinel = reinterpret_cast<MrvXadesHandle*>(0x1);
  for (MrvXadesHandle* handle : {xades.get(), static_cast<MrvXadesHandle*>(nullptr)}) {
    SCOPED_TRACE(handle == nullptr ? "no handle" : "a handle opened before");
    char* text = reinterpret_cast<char*>(0x1);
    std::int32_t length = -1;
    std::uint32_t count = 7;
    std::int32_t profile = -1;
    MrvCertificateHandle* certificate = nullptr;
    MrvXadesHandle* another = sentinel;
    EXPECT_EQ(kXmlStartFailed, SignXades());
    EXPECT_EQ(kXmlStartFailed, MrvOpenXades(signedXml.c_str(), &another));
    EXPECT_EQ(sentinel, another);
    EXPECT_EQ(kXmlStartFailed, MrvGetXadesCountSignatures(handle, &count));
    EXPECT_EQ(7u, count);
    EXPECT_EQ(kXmlStartFailed, MrvGetXadesSignatureProfile(handle, 0, &profile));
    EXPECT_EQ(-1, profile);
    EXPECT_EQ(kXmlStartFailed, MrvGetXadesSignatureCertificate(handle, 0, &certificate));
    EXPECT_EQ(nullptr, certificate);
    EXPECT_EQ(kXmlStartFailed, MrvGetXadesSignatureCertificateDer(handle, 0, &text, &length));
    EXPECT_EQ(kXmlStartFailed, MrvGetXadesSignatureCertificatePem(handle, 0, &text));
    EXPECT_EQ(kXmlStartFailed, MrvGetXadesSignatureSignedDataHashAlgName(handle, 0, &text));
    EXPECT_EQ(kXmlStartFailed, MrvGetXadesSignatureSignedDataHashValue(handle, 0, &text));
    EXPECT_EQ(reinterpret_cast<char*>(0x1), text);
    EXPECT_EQ(-1, length);
  }
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
  EXPECT_EQ(MRV_OK, MrvCloseXades(xades.release()));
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

// The start and stop calls of the PDF core and the crypto core, which still run; the crypto
// core's start can be made to fail.
struct LowerCalls {
  static std::vector<std::string> calls;
  static bool cryptoStarts;
};
std::vector<std::string> LowerCalls::calls;
bool LowerCalls::cryptoStarts = true;

class FailedStartTest : public XmlStartTest {
 protected:
  void SetUp() override {
    XmlStartTest::SetUp();
    LowerCalls::calls.clear();
    LowerCalls::cryptoStarts = true;
    QORPades2Lib::LowerLibraries lower = QORPades2Lib::DefaultLowerLibraries();
    lower.pdfCoreStart = [] {
      LowerCalls::calls.push_back("pdf start");
      return QORPades2Lib::DefaultLowerLibraries().pdfCoreStart();
    };
    lower.pdfCoreStop = [] {
      LowerCalls::calls.push_back("pdf stop");
      return QORPades2Lib::DefaultLowerLibraries().pdfCoreStop();
    };
    lower.cryptoStart = [] {
      LowerCalls::calls.push_back("crypto start");
      return QORPades2Lib::DefaultLowerLibraries().cryptoStart() && LowerCalls::cryptoStarts;
    };
    lower.cryptoStop = [] {
      LowerCalls::calls.push_back("crypto stop");
      return QORPades2Lib::DefaultLowerLibraries().cryptoStop();
    };
    QORPades2Lib::GetLowerLibraries() = lower;
  }
  void TearDown() override {
    QORPades2Lib::GetLowerLibraries() = QORPades2Lib::DefaultLowerLibraries();
    XmlStartTest::TearDown();
  }
};

using Calls = std::vector<std::string>;

// A failed first start stops what it started, whichever step failed, so that the host has
// nothing to finalise; finalising anyway gives 0, and a start that can succeed does.
TEST_F(FailedStartTest, AFailedFirstStartUndoesItsSteps) {
  struct Case {
    const char* name;
    bool engineRefused;
    bool cryptoRefused;
    std::int32_t code;
  };
  for (const Case& c : {Case{"engine refused", true, false, kXmlStartFailed},
                        Case{"crypto core refused", false, true, kCoresStartFailed}}) {
    SCOPED_TRACE(c.name);
    LowerCalls::calls.clear();
    LowerCalls::cryptoStarts = !c.cryptoRefused;
    if (c.engineRefused) QORCryptXmlLib::testing::SetRequiredEngineVersion(1, 3, 0);
    EXPECT_EQ(c.code, MrvInitializeLibrary(BuildLibraryPath().c_str()));
    QORCryptXmlLib::testing::SetRequiredEngineVersion(1, 2, 22);
    LowerCalls::cryptoStarts = true;
    EXPECT_EQ((Calls{"pdf start", "crypto start", "pdf stop", "crypto stop"}), LowerCalls::calls);
    EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
    EXPECT_EQ(kXmlStartFailed, SignXades());
    EXPECT_EQ(MRV_OK, MrvFinalizeLibrary());

    ASSERT_EQ(MRV_OK, MrvInitializeLibrary(BuildLibraryPath().c_str()));
    EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
    EXPECT_EQ(MRV_OK, SignXades());
    ASSERT_EQ(MRV_OK, MrvFinalizeLibrary());
  }
}

// A start that fails while an earlier one holds the library started leaves it running as it
// was: nothing is stopped behind the host's back.
TEST_F(FailedStartTest, AFailedRepeatedStartKeepsTheLibraryRunning) {
  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(BuildLibraryPath().c_str()));
  LowerCalls::calls.clear();
  LowerCalls::cryptoStarts = false;
  EXPECT_EQ(kCoresStartFailed, MrvInitializeLibrary(BuildLibraryPath().c_str()));
  LowerCalls::cryptoStarts = true;
  EXPECT_EQ((Calls{"pdf start", "crypto start"}), LowerCalls::calls);
  EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
  EXPECT_EQ(MRV_OK, SignXades());
}

}  // namespace
