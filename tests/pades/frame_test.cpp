// Start-up, logging and finalisation of the PAdES library, its version text and the texts
// of its error catalogue.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/logging/CallbackLogger.h"
#include "foundation/logging/LoggingState.h"
#include "pades/PadesException.h"
#include "pades/PadesLibrary.h"
#include "tests/support/StdRegex.h"

using namespace QORPades2Lib;

namespace {

TEST(PadesCatalogueTest, TextsByCodeAndLanguage) {
  // Columns 0 and 1 have their own texts, and 2 is English. A language outside the three falls
  // back to English at both ends, as 5 and -3 show, and an unlisted code gets the text for an
  // unknown error in the chosen language.
  struct Case {
    std::int32_t code;
    int language;
    const wchar_t* text;
  } cases[] = {
      {106, 5, L"Signature already contains timestamp."},  // language 3 or more is English
      {106, 2, L"Signature already contains timestamp."},
      {0, 2, L"No error occured."},
      {131, 2, L"Deinitialiaztion failed."},
      {145, 2, L"The requested certificate was not found."},
      {12345, 2, L"Unknown error."},
      {12345, 0, L"Neznámá chyba."},
      {12345, 1, L"Neznáma chyba."},
      {-1, -3, L"Unknown error."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, PadesException(c.code, L"").GetDescription(c.language)) << c.code << "/" << c.language;
    EXPECT_EQ(c.text, PadesErrorCatalogue::Instance().GetText(c.code, c.language));
  }
  // Every listed code has its own text in each column.
  for (std::int32_t code : {100, 101, 102, 103, 104, 105, 107, 122, 139, 140, 141})
    for (int language = 0; language < 3; ++language)
      EXPECT_NE(PadesErrorCatalogue::Instance().GetText(12345, language),
                PadesErrorCatalogue::Instance().GetText(code, language));
}

TEST(PadesExceptionTest, FullDescriptionCloneAndThrowKeepTheKind) {
  // An empty message is printed as "<no message>" in the full description, while the description
  // itself is looked up from the code.
  PadesException error(103, L"");
  EXPECT_EQ(L"No signature found.", error.GetDescription());
  EXPECT_EQ(
      L"class QORPades2Lib::PadesException (ErrorNumber: 103, ErrorMessage: <no message>, "
      L"ErrorDescription: No signature found.)",
      error.GetFullDescription());
  // The original is a temporary that is gone after this line, so the copy has to hold its own
  // number and message. Throwing it through the base pointer must still raise a PadesException, or
  // handlers for that class would miss it.
  std::unique_ptr<qorstd::QORException> copy(PadesException(141, L"state").Clone());
  EXPECT_EQ(141, copy->GetErrorNumber());
  EXPECT_EQ(L"state", copy->GetMessage());
  EXPECT_THROW(copy->Throw(), PadesException);
}

// Lower libraries that record their calls and answer as told.
struct Recorder {
  // These are static because the lambdas put in the library table capture nothing and can reach
  // only such data.
  static std::vector<std::string> calls;
  static bool pdfCoreAnswer, cryptoAnswer;
};
std::vector<std::string> Recorder::calls;
bool Recorder::pdfCoreAnswer = true;
bool Recorder::cryptoAnswer = true;

class PadesLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder's data outlives a test, so calls and answers left by the one before are reset
    // first.
    Recorder::calls.clear();
    Recorder::pdfCoreAnswer = Recorder::cryptoAnswer = true;
    // The table is filled by position: start, stop and logging of the PDF core, then the same
    // three for the crypto core. The comma expressions note the call first and then give the
    // answer, so a refused call is recorded too.
    GetLowerLibraries() = {
        [] { return Recorder::calls.push_back("pdf start"), Recorder::pdfCoreAnswer; },
        [] { return Recorder::calls.push_back("pdf stop"), Recorder::pdfCoreAnswer; },
        [](const LogCallbackTable*, const wchar_t* root) {
          Recorder::calls.push_back(root == nullptr ? "pdf logging" : "pdf logging with root");
          return Recorder::pdfCoreAnswer;
        },
        [] { return Recorder::calls.push_back("crypto start"), Recorder::cryptoAnswer; },
        [] { return Recorder::calls.push_back("crypto stop"), Recorder::cryptoAnswer; },
        [](const LogCallbackTable*, bool components) {
          Recorder::calls.push_back(components ? "crypto logging with components" : "crypto logging");
          return Recorder::cryptoAnswer;
        },
    };
  }
  // The table is shared by the process, so the real libraries are put back for whatever runs next.
  void TearDown() override { GetLowerLibraries() = DefaultLowerLibraries(); }
};

TEST_F(PadesLibraryTest, StartAndStopRunThePdfCoreFirst) {
  using Calls = std::vector<std::string>;
  EXPECT_EQ(1, InitializeLibrary(1));
  EXPECT_EQ(1, FinalizeLibrary());
  // The stop order is not the reverse of the start order: the PDF core goes first both times.
  EXPECT_EQ((Calls{"pdf start", "crypto start", "pdf stop", "crypto stop"}), Recorder::calls);

  // A failing PDF core start is answered at once; a failing stop still stops the crypto core.
  Recorder::calls.clear();
  Recorder::pdfCoreAnswer = false;
  EXPECT_EQ(0, InitializeLibrary(1));
  EXPECT_EQ(0, FinalizeLibrary());
  EXPECT_EQ((Calls{"pdf start", "pdf stop", "crypto stop"}), Recorder::calls);

  Recorder::calls.clear();
  Recorder::pdfCoreAnswer = true;
  Recorder::cryptoAnswer = false;
  // Here the PDF core succeeds, so the 0 can come only from the crypto core: one failing library
  // is enough to fail the whole call.
  EXPECT_EQ(0, InitializeLibrary(1));
  EXPECT_EQ(0, FinalizeLibrary());
}

// A host table that keeps what the library's own loggers write.
std::mutex g_linesMutex;
std::vector<std::wstring> g_lines;
// The handle is a heap string with the logger's name. It belongs to the logger until Destroy
// deletes it, and Write reads the name back from it.
int Create(const wchar_t* name, void** handle) {
  *handle = new std::wstring(name);
  return 1;
}
void Destroy(void* handle) { delete static_cast<std::wstring*>(handle); }
int Yes(void*) { return 1; }
void Write(void* handle, const wchar_t* text) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  // The name in front lets a test tell which logger wrote the line.
  g_lines.push_back(*static_cast<std::wstring*>(handle) + L": " + text);
}
// Filled by position: after Create and Destroy come five Yes entries and then five Write entries,
// so whatever is logged through the table ends up in g_lines.
const LogCallbackTable kTable{Create, Destroy, Yes, Yes, Yes, Yes, Yes, Write, Write, Write, Write, Write};

TEST_F(PadesLibraryTest, LoggingGoesToTheLowerLibrariesThenLogsTheVersion) {
  g_lines.clear();
  ASSERT_TRUE(InitializeLogging(&kTable));
  EXPECT_EQ((std::vector<std::string>{"pdf logging", "crypto logging with components"}), Recorder::calls);
  ASSERT_EQ(2u, g_lines.size());
  EXPECT_EQ(L"QORPades2.VersionLogger: Version info ...", g_lines[0]);
  // Finding the text at position 0 is a prefix check; the numbers after the "v" change from build
  // to build and are left open.
  EXPECT_EQ(0u, g_lines[1].find(L"QORPades2.VersionLogger: Version: Version:v"));
  {
    // The probe gets a handle only if the table was installed in the library's own state as well.
    // The block ends its life before the second half starts.
    CallbackLogger logger(PadesLoggingState(), L"Probe");
    EXPECT_TRUE(logger.HasHandle());
  }

  // Refused below: the library's own table stays as it was.
  Recorder::cryptoAnswer = false;
  // Cleared so that the empty list below proves that a refused call does not log the version
  // again.
  g_lines.clear();
  EXPECT_FALSE(InitializeLogging(nullptr));
  EXPECT_TRUE(g_lines.empty());
  CallbackLogger logger(PadesLoggingState(), L"Probe");
  EXPECT_TRUE(logger.HasHandle());
  // Takes the test's table out of the shared state, or later loggers in the process would go on
  // writing to g_lines.
  InitLibraryLogging(PadesLoggingState(), nullptr, nullptr);
}

TEST(PadesVersionTest, VersionTextHasItsFourParts) {
  std::wstring text;
  ASSERT_TRUE(GetVersionText(text));
  // Each wide character is cut to one byte, which is enough because the pattern expects plain
  // ASCII. The day may start with a space, since __DATE__ pads days below 10 that way.
  std::string narrow(text.begin(), text.end());
  EXPECT_TRUE(std::regex_match(
      narrow,
      std::regex(
          R"(Version:v\d+\.\d+\.\d+\.\d+,Revision:\S+ \S+ \(\S+\),Build date:[A-Z][a-z]{2} [ \d]\d \d{4},)"
          R"(Build time:\d\d:\d\d:\d\d)")))
      << narrow;
}

}  // namespace
