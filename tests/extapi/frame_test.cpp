// The export frame: exception codes and texts, result buffers, content resolution and the
// entry and exit records.
#include <gtest/gtest.h>

#include <string>

#include "Mrvx.h"
#include "extapi/ContentStore.h"
#include "extapi/ExportFrame.h"
#include "extapi/MrvxException.h"
#include "extapi/TextHelpers.h"
#include "tests/support/LogRecorder.h"

using namespace MrvxApi;

namespace {

// Sends the library's log to a recorder for the length of one test. The destructor body switches
// logging off before the member `recorder` is destroyed, so the library is not left with the table
// of a dead object.
struct RecordedLog {
  mrvtest::LogRecorder recorder;
  RecordedLog() { InitializeExtendedApiLogging(recorder.Table()); }
  ~RecordedLog() { InitializeExtendedApiLogging(nullptr); }
  // The lines belong to the LogRecorder class and not to one recorder, so tests look at the last
  // line or compare counts.
  const std::vector<std::wstring>& Lines() const { return mrvtest::LogRecorder::Lines(); }
};

}  // namespace

TEST(MrvxExceptionTest, CodesTextsAndResultCodes) {
  struct Case {
    std::int32_t code;
    const wchar_t* text;
    std::uint32_t result;
  };
  // Different numbers may share a result code, as 108 to 112 do, so the result alone does not tell
  // which error it was. 116 and -1 lie outside the known numbers and get the text and result of an
  // unspecified error.
  const Case cases[] = {
      {0, L"No error occured.", 0},
      {100, L"Invalid parameter value.", 0x87820011},
      {101, L"An internal error.", 0x878200FF},
      {102, L"Method call is invalid for the object's current state.", 0x8782000A},
      {103, L"Unspecified error", 0x878200FF},
      {104, L"Base64 decoding error.", 0x87820016},
      {105, L"Base64 encoding error.", 0x87820016},
      {106, L"Could not read or write a file.", 0x87820015},
      {107, L"Not implemented.", 0x878200FF},
      {108, L"Invalid path.", 0x87820018},
      {109, L"Required XML element not found.", 0x87820018},
      {110, L"Required element's attribute not found.", 0x87820018},
      {111, L"Value of XML element/attribut is not valid.", 0x87820018},
      {112, L"Error while parsing XML.", 0x87820018},
      {113, L"Signer's certificate not found.", 0x87820008},
      {114, L"Signer's certificate not found in store.", 0x87820009},
      {115, L"Signer's certificate not valid.", 0x87820019},
      {116, L"Unspecified error", 0x878200FF},
      {-1, L"Unspecified error", 0x878200FF},
  };
  for (const auto& c : cases) {
    MrvxException e(c.code, L"m");
    EXPECT_EQ(e.GetDescription(), c.text) << c.code;
    // The results have their top bit set and are negative as int32_t, so they are compared
    // unsigned.
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetResultCode()), c.result) << c.code;
    // The caller owns the clone. Number and message must survive when it is read through the base
    // class.
    std::unique_ptr<qorstd::QORException> clone(e.Clone());
    EXPECT_EQ(clone->GetErrorNumber(), c.code);
    EXPECT_EQ(clone->GetMessage(), L"m");
  }
  // Throw has to raise the derived type; a copy cut down to the base class would miss handlers for
  // MrvxException.
  EXPECT_THROW(MrvxException(104, L"").Throw(), MrvxException);
}

TEST(ExportFrameTest, RunTurnsEveryExceptionIntoACode) {
  RecordedLog log;
  ExportFrame frame("MrvxProbe");
  // The return type is spelled out because a lambda that only throws would be deduced as void.
  EXPECT_EQ(frame.Run([]() -> std::int32_t { throw MrvxException(111, L"Data"); }),
            static_cast<std::int32_t>(0x87820018));
  // The record joins the text of the number and the exception's own message with a blank: 111
  // gives its sentence, then "Data".
  EXPECT_EQ(log.Lines().back(), L"ERROR error: Value of XML element/attribut is not valid. Data");
  EXPECT_EQ(frame.Run([]() -> std::int32_t { throw MrvxException(103, L"x"); }),
            static_cast<std::int32_t>(0x878200FF));
  EXPECT_EQ(log.Lines().back(), L"ERROR error: Unspecified error x");
  // Remembered to show that the next three exceptions add no record.
  const std::size_t lines = log.Lines().size();
  // A thrown integer is taken as a finished result code and returned unchanged.
  EXPECT_EQ(frame.Run([]() -> std::int32_t { throw static_cast<std::int32_t>(0x80090027); }),
            static_cast<std::int32_t>(0x80090027));
  // std::bad_alloc is a std::exception too, but keeps a code of its own apart from the general one
  // below.
  EXPECT_EQ(frame.Run([]() -> std::int32_t { throw std::bad_alloc(); }), kNoMemory);
  EXPECT_EQ(frame.Run([]() -> std::int32_t { throw std::runtime_error("x"); }), kUnspecified);
  EXPECT_EQ(log.Lines().size(), lines);  // integer codes and others are not logged here
  // Without an exception the function's own value is returned, even when it is not 0.
  EXPECT_EQ(frame.Run([] { return 7; }), 7);
}

// A long answer is measured only as far as the exit record shows it; the record is the one the
// whole answer gives.
TEST(ExportFrameTest, TheShownPartOfAResponseGivesTheWholeResponsesRecord) {
  RecordedLog log;
  ExportFrame frame("MrvxProbe");
  // The lengths lie around the limit of 256 bytes. In the last text a two-byte character fills
  // bytes 256 and 257, so the limit falls inside it.
  for (const std::string& response :
       {std::string(), std::string(255, 'r'), std::string(256, 'r'), std::string(257, 'r'),
        std::string(300000, 's'), std::string(255, 'r') + "\xC3\xA1" + "z"}) {
    frame.Finish(0, response);
    const std::wstring whole = log.Lines().back();
    // 256 bytes to show and one more that tells there is a rest. Without the 257th byte the
    // shortened answer would lose its "..." in the record.
    EXPECT_LE(ExportFrame::ShownPart(response.c_str()).size(), 257u);
    frame.Finish(0, ExportFrame::ShownPart(response.c_str()));
    EXPECT_EQ(log.Lines().back(), whole) << response.size();
  }
  // A missing answer counts as an empty one.
  EXPECT_TRUE(ExportFrame::ShownPart(nullptr).empty());
}

TEST(ExportFrameTest, EntryAndExitRecords) {
  RecordedLog log;
  ExportFrame frame("MrvxProbe");
  const std::string thousand(1000, 'A');
  // The frame fills the first %ls with its own name, so the caller passes just the values after
  // it. Content is logged by its length: 1000 characters appear as "1000".
  frame.Entry(L"%ls: content=%ls ", ShowContent(thousand.c_str()).c_str());
  EXPECT_EQ(log.Lines().back(), L"DEBUG MrvxProbe: content=1000 ");
  // An identifier is short and reveals no content, so it is shown as it stands.
  frame.Entry(L"%ls: content=%ls ", ShowContent("MRVX_42").c_str());
  EXPECT_EQ(log.Lines().back(), L"DEBUG MrvxProbe: content=MRVX_42 ");
  frame.Entry(L"%ls: content=%ls ", ShowContent(nullptr).c_str());
  EXPECT_EQ(log.Lines().back(), L"DEBUG MrvxProbe: content=null ");

  // Responses are shown up to 256 bytes.
  frame.Finish(0, std::string(256, 'r'));
  EXPECT_EQ(log.Lines().back(), L"INFO MrvxProbe: response " + std::wstring(256, L'r'));
  // One byte over the limit: 256 are shown and "..." marks the rest.
  frame.Finish(0, std::string(257, 'r'));
  EXPECT_EQ(log.Lines().back(), L"INFO MrvxProbe: response " + std::wstring(256, L'r') + L"...");
  // A cut inside a UTF-8 character keeps the whole characters before it.
  frame.Finish(0, std::string(255, 'r') + "\xC3\xA1" + "z");
  EXPECT_EQ(log.Lines().back(), L"INFO MrvxProbe: response " + std::wstring(255, L'r') + L"...");

  // The extended family's own codes have no text: the record ends in an empty text.
  frame.Finish(kContentNotFound);
  EXPECT_EQ(log.Lines().back(), L"ERROR MrvxProbe: err=0x87820013 ");
  // kCodeOnly also leaves out the blank after the code.
  frame.Finish(kContentNotFound, {}, ExitLog::kCodeOnly);
  EXPECT_EQ(log.Lines().back(), L"ERROR MrvxProbe: err=0x87820013");
  // A first-family code carries the first family's text.
  frame.Finish(static_cast<std::int32_t>(0x8781006F));
  // Only the start of the record is compared; the wording after the prefix is left open.
  EXPECT_EQ(log.Lines().back().rfind(L"ERROR MrvxProbe: err=0x8781006F QORCrypt2:", 0), 0u)
      << log.Lines().back();
  const std::size_t lines = log.Lines().size();
  // With kNoResponse a successful call writes no exit record, not even a shortened one.
  frame.Finish(0, std::string("x"), ExitLog::kNoResponse);
  EXPECT_EQ(log.Lines().size(), lines);
}

TEST(ExportFrameTest, SilentWithoutAFileLog) {
  InitializeExtendedApiLogging(nullptr);
  // The recorded lines are shared by all tests in the program, so those of earlier tests must go
  // before the check for emptiness.
  mrvtest::LogRecorder::Lines().clear();
  ExportFrame frame("MrvxProbe");
  // The code is returned whether or not a log takes the message.
  EXPECT_EQ(frame.InvalidArgument(L"content is null"), kInvalidArgument);
  frame.Finish(kInvalidArgument);
  EXPECT_TRUE(mrvtest::LogRecorder::Lines().empty());
}

TEST(ExportFrameTest, ContentArgumentsResolve) {
  ContentEntry entry;
  entry.id = ContentStore::Instance().NewId();
  entry.data = "QUJD";
  ContentStore::Instance().Add(entry);
  // The same text is reached in two ways: by identifier it comes with its store entry, given
  // directly it has none.
  ResolvedContent stored(entry.id.c_str());
  EXPECT_EQ(stored.Text(), "QUJD");
  ASSERT_TRUE(stored.Entry());
  ResolvedContent given("QUJD");
  EXPECT_EQ(given.Text(), "QUJD");
  EXPECT_FALSE(given.Entry());
  // The exception is a plain integer, so it is caught by hand to compare its value. FAIL is
  // reached only if nothing was thrown.
  try {
    ResolvedContent missing("MRVX_999999999");
    FAIL();
  } catch (std::int32_t code) {
    EXPECT_EQ(code, kContentNotFound);
  }
}

TEST(ResultBuffersTest, CopiesAndRelease) {
  char* out = reinterpret_cast<char*>(1);
  // An empty text still gives a buffer, holding just the closing zero, which the caller has to
  // free like any other.
  EXPECT_EQ(CopyResultText("", &out), kOk);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(MrvxFreeBuffer(out), 0);
  EXPECT_EQ(MrvxFreeBuffer(nullptr), 0);
  char local[4] = "abc";
  EXPECT_EQ(MrvxFreeBuffer(local), 0);  // not ours: ignored
  EXPECT_EQ(CopyResultText(nullptr, &out), kInvalidArgument);
  EXPECT_EQ(CopyResultText("x", nullptr), kInvalidArgument);
  // The cast gives the null pointer its wide character type.
  EXPECT_EQ(CopyResultTextUtf8(static_cast<const wchar_t*>(nullptr), &out), kInvalidArgument);
  ASSERT_EQ(CopyResultTextUtf8(L"Nov\u00e1k \u20ac", &out), kOk);
  // U+00E1 becomes the two bytes C3 A1, and U+20AC the three bytes E2 82 AC.
  EXPECT_STREQ(out, "Nov\xC3\xA1k \xE2\x82\xAC");
  MrvxFreeBuffer(out);
}

TEST(LibraryExportsTest, ErrorMessagesAndAbout) {
  char* message = reinterpret_cast<char*>(1);
  // The extended family's codes have no message text, so the lookup itself fails and leaves the
  // marker in place.
  EXPECT_EQ(MrvxGetErrorMessage(static_cast<int32_t>(0x87820013u), 0, &message),
            static_cast<int32_t>(0x80090011u));
  EXPECT_EQ(message, reinterpret_cast<char*>(1)) << "no buffer is written";
  EXPECT_EQ(MrvxGetErrorMessage(0, 0, nullptr), MRVX_E_INVALID_ARGUMENT);
  ASSERT_EQ(MrvxGetErrorMessage(static_cast<int32_t>(0x8781006Fu), 2, &message), 0);
  EXPECT_EQ(std::string(message).rfind("QORCrypt2:", 0), 0u) << message;
  MrvxFreeBuffer(message);

  char* about = nullptr;
  EXPECT_EQ(MrvxGetAbout(nullptr), MRVX_E_INVALID_ARGUMENT);
  ASSERT_EQ(MrvxGetAbout(&about), 0);
  // Copied first, because the buffer is released on the next line.
  const std::string text = about;
  MrvxFreeBuffer(about);
  // Revision, build date and build time differ between builds, so just the fixed parts around them
  // are compared.
  EXPECT_EQ(text.rfind("MorvaneExt Version:v3.3.0.0+, Revision:", 0), 0u) << text;
  EXPECT_NE(text.find(", Build date:"), std::string::npos);
  EXPECT_NE(text.find(", Build time:"), std::string::npos);
}
