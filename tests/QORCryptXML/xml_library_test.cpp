// Start-up, logging, error callbacks and the exception of the XML library.

#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/xmlerror.h>
#include <sys/utsname.h>
// The engine's headers build on xmlsec.h.
// clang-format off
#include <xmlsec/xmlsec.h>
#include <xmlsec/errors.h>
// clang-format on

#include <memory>
#include <string>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "tests/QORCryptXML/xml_test_support.h"

namespace {

using QORCryptXmlLib::XmlException;

// 140 and 422 share one text. Codes without a text of their own, among them 195 and 326, get
// "Unspecified error", which is not the same as the "An unspecified error." of code 100.
TEST(XmlException, StandardTexts) {
  struct Case {
    int code;
    const wchar_t* text;
  } cases[] = {
      {100, L"An unspecified error."},
      {140, L"Signature verification error."},
      {422, L"Signature verification error."},
      {200, L"Error parsing XML document."},
      {201, L"Nepodařilo se vytvořit SignatureTmpl."},
      {243, L"Nebyl nastaven prefix elementu Signature, v ZEP je povinně \"ds\"."},
      {323, L"Podpisová operace s EVP klíčem se nezdařila."},
      {700, L"Error in SignedDataSummary structure."},
      {195, L"Unspecified error"},
      {326, L"Unspecified error"},
      {999, L"Unspecified error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, XmlException(c.code, nullptr).GetDescription()) << c.code;
  }
}

// A null message is kept as an empty one. The clone is held through the base class, yet its Throw
// must raise an XmlException, or handlers for that type would miss a rethrown error.
TEST(XmlException, ThrowKeepsCodeMessageAndTypeThroughCloneAndRethrow) {
  try {
    QORCryptXmlLib::ThrowXmlException(323, nullptr);
    FAIL();
  } catch (const XmlException& e) {
    EXPECT_EQ(323, e.GetErrorNumber());
    EXPECT_EQ(L"", e.GetMessage());
    std::unique_ptr<qorstd::QORException> clone(e.Clone());
    ASSERT_NE(nullptr, clone);
    EXPECT_THROW(clone->Throw(), XmlException);
  }
  XmlException e(314, L"node = NULL");
  EXPECT_EQ(
      L"class QORCryptXmlLib::XmlException (ErrorNumber: 314, ErrorMessage: node = NULL, "
      L"ErrorDescription: Internal error.)",
      e.GetFullDescription());
}

// The folder is replaced on each successful start, even when the engine already runs. Starts are
// not counted: after two calls of Initialize a single Finalize stops the engine, and a new start
// works afterwards.
TEST(XmlLibrary, InitializeKeepsCryptoCoreAndSetsSchemaFolderEachTime) {
  EXPECT_EQ(1, QORCryptXmlLib::Initialize(1, L"/opt/morvane/schemas/", 5));
  EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
  EXPECT_EQ(L"/opt/morvane/schemas/", QORCryptXmlLib::GetSchemaFolder());
  // A second start leaves the running engine alone and replaces the folder.
  EXPECT_EQ(1, QORCryptXmlLib::Initialize(1, L"/other/schemas/", 5));
  EXPECT_EQ(L"/other/schemas/", QORCryptXmlLib::GetSchemaFolder());
  EXPECT_EQ(1, QORCryptXmlLib::Finalize(5));
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
  EXPECT_EQ(1, QORCryptXmlLib::Initialize(1, L"/again/schemas/", 5));
  EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
  EXPECT_EQ(1, QORCryptXmlLib::Finalize(5));
}

TEST(XmlLibrary, RefusedEngineVersionGivesZeroAndKeepsTheFolder) {
  xmltest::StartRecording();
  ASSERT_EQ(1, QORCryptXmlLib::Initialize(1, L"/kept/schemas/", 1));
  // Asks for a newer engine than the one present, which makes the next start fail. The setting
  // outlives the call, so it is put back right after, before later starts in this process depend
  // on it.
  QORCryptXmlLib::testing::SetRequiredEngineVersion(1, 3, 0);
  EXPECT_EQ(0, QORCryptXmlLib::Initialize(1, L"/new/schemas/", 5));
  QORCryptXmlLib::testing::SetRequiredEngineVersion(1, 2, 22);
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
  // The folder is replaced only when the start succeeds, so the one from the first call remains.
  EXPECT_EQ(L"/kept/schemas/", QORCryptXmlLib::GetSchemaFolder());
  // The engine reported the refusal through the library's callback.
  bool logged = false;
  // One matching ERROR record is enough; the refusal may log others beside it.
  for (const auto& record : xmltest::RecordingHost::Get().RecordsOf(L"QORCryptXML")) {
    logged |= record.level == L"ERROR" && record.text.find(L"xmlSecCheckVersionExt") != std::wstring::npos;
  }
  EXPECT_TRUE(logged);
  // The same arguments now succeed, so a refused start leaves nothing behind that blocks the next.
  EXPECT_EQ(1, QORCryptXmlLib::Initialize(1, L"/new/schemas/", 5));
  EXPECT_EQ(1, QORCryptXmlLib::Finalize(5));
}

TEST(XmlLibrary, VersionText) {
  std::wstring version;
  ASSERT_TRUE(QORCryptXmlLib::GetVersion(version));
  // Position 0 means the text begins with this; the revision and build details behind it change
  // from build to build and are only checked for their labels.
  EXPECT_EQ(0u, version.find(L"Version:v2.0.32.1,Revision:"));
  EXPECT_NE(std::wstring::npos, version.find(L";automatic),Build date:"));
  EXPECT_NE(std::wstring::npos, version.find(L",Build time:"));
  // The platform names the processor the library was built for: the one running this test.
  utsname system{};
  ASSERT_EQ(0, ::uname(&system));
  const std::string machine = system.machine;
  EXPECT_NE(std::wstring::npos,
            version.find(L"(linux-" + std::wstring(machine.begin(), machine.end()) + L"/"))
      << std::string(version.begin(), version.end());
}

// Starting the log leaves the version line as its last record. The library itself logs as
// "QORCryptXML", while class loggers are named "XmlLogger." plus the class.
TEST(XmlLibrary, LoggingNamesAndVersionLine) {
  xmltest::StartRecording();
  auto records = xmltest::RecordingHost::Get().RecordsOf(L"QORCryptXML");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(L"DEBUG", records.back().level);
  EXPECT_EQ(0u, records.back().text.find(L"Version:v2.0.32.1"));
  // Class loggers write under the root name.
  auto logger = QORCryptXmlLib::MakeXmlLogger(L"SignedXml");
  logger->LogInfo(L"hello");
  EXPECT_EQ(1u, xmltest::RecordingHost::Get().RecordsOf(L"XmlLogger.SignedXml").size());

  QORCryptXmlLib::FinalizeLogging();
  // Cleared after FinalizeLogging, so that a record seen below could only come from the call that
  // follows. Logging stays off from here on, which is why the tests that read records call
  // StartRecording first.
  xmltest::RecordingHost::Get().Clear();
  QORCryptXmlLib::LibraryLogError(L"nobody hears this");
  EXPECT_TRUE(xmltest::RecordingHost::Get().RecordsOf(L"QORCryptXML").empty());
}

// The callback only logs and remembers; the exception comes from ThrowIfCryptoFailed after the
// call, so nothing is thrown through the engine's C frames. Reason 1 is logged without
// consequence, and the crypto failure, logged as Error 4, turns into 323.
TEST(XmlLibrary, EngineErrorCallbackRecordsAndCryptoFailureBecomes323AfterTheCall) {
  xmltest::StartRecording();
  xmltest::RecordingHost::Get().Clear();
  {
    QORCryptXmlLib::EngineCallScope scope;
    QORCryptXmlLib::XmlSecErrorCallback("f.c", 1, "xmlSecFoo", nullptr, "subject", 1, "plain");
    EXPECT_NO_THROW(scope.ThrowIfCryptoFailed());
    QORCryptXmlLib::XmlSecErrorCallback("f.c", 1, "xmlSecBar", "object", nullptr,
                                        XMLSEC_ERRORS_R_CRYPTO_FAILED, nullptr);
    try {
      scope.ThrowIfCryptoFailed();
      FAIL();
    } catch (const XmlException& e) {
      EXPECT_EQ(323, e.GetErrorNumber());
      EXPECT_EQ(L"", e.GetMessage());
    }
    // The record is cleared once thrown.
    EXPECT_NO_THROW(scope.ThrowIfCryptoFailed());
  }
  auto records = xmltest::RecordingHost::Get().RecordsOf(L"QORCryptXML");
  // Both errors are logged whether or not they lead to an exception, and each null argument is
  // written as "unknown".
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(L"ERROR", records[0].level);
  EXPECT_EQ(
      L"Chyba v knihovně xmlSec: funkce xmlSecFoo (Error: 1, Object: unknown, Subject: subject, "
      L"Message: plain)",
      records[0].text);
  EXPECT_EQ(
      L"Chyba v knihovně xmlSec: funkce xmlSecBar (Error: 4, Object: object, Subject: unknown, "
      L"Message: unknown)",
      records[1].text);
}

// One schema datatype code is dropped without a record, an undefined namespace is only DEBUG, and
// the other codes tried are ERROR. Line ends at the end of the message are cut, so "undefined
// ns\n\n" is logged as "undefined ns", and a null message becomes an empty one.
TEST(XmlLibrary, LibXmlErrorCallbackLevelsAndDroppedCode) {
  xmltest::StartRecording();
  xmltest::RecordingHost::Get().Clear();
  struct Case {
    int code;
    const char* message;
    const wchar_t* level;  // null: no record
    const wchar_t* text;
  } cases[] = {
      {XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1, "bad value\n", nullptr, nullptr},
      {XML_NS_ERR_UNDEFINED_NAMESPACE, "undefined ns\n\n", L"DEBUG",
       L"Chyba v knihovně libxml (Error code: 201, Message: undefined ns)"},
      {XML_ERR_DOCUMENT_END, "Extra content\n", L"ERROR",
       L"Chyba v knihovně libxml (Error code: 5, Message: Extra content)"},
      {XML_ERR_INTERNAL_ERROR, nullptr, L"ERROR", L"Chyba v knihovně libxml (Error code: 1, Message: )"},
  };
  for (const Case& c : cases) {
    // Cleared for every case, so that records[0] is the one this case made.
    xmltest::RecordingHost::Get().Clear();
    xmlError error{};
    error.code = c.code;
    error.message = const_cast<char*>(c.message);
    QORCryptXmlLib::LibXmlErrorCallback(nullptr, &error);
    auto records = xmltest::RecordingHost::Get().RecordsOf(L"QORCryptXML");
    if (c.level == nullptr) {
      EXPECT_TRUE(records.empty()) << c.code;
      continue;
    }
    ASSERT_EQ(1u, records.size()) << c.code;
    EXPECT_EQ(c.level, records[0].level);
    EXPECT_EQ(c.text, records[0].text);
  }
}

// The scope puts back the handler it found, so other users of libxml2 in the process keep their
// own. The pointers are compared as void* because the two function types need not be identical.
TEST(XmlLibrary, ErrorHandlerIsOnlyInstalledAroundTheLibrarysCalls) {
  xmlStructuredErrorFunc before = xmlStructuredError;
  {
    QORCryptXmlLib::EngineCallScope scope;
    EXPECT_EQ(reinterpret_cast<void*>(&QORCryptXmlLib::LibXmlErrorCallback),
              reinterpret_cast<void*>(xmlStructuredError));
  }
  EXPECT_EQ(reinterpret_cast<void*>(before), reinterpret_cast<void*>(xmlStructuredError));
}

}  // namespace
