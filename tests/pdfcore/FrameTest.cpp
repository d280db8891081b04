/*
 * Checks the ground layer of the PDF core: exceptions and their text, the logger, the registry
 * lock and the text conversions. Log output is observed through a LogCapture, which must exist
 * before the logger whose lines it is to receive. Logging state is shared by the whole process, so
 * the test that changes the root name also puts it back. The remaining tests need no document and
 * compare plain results.
 */
#include <gtest/gtest.h>
#include <utf8.h>

#include <atomic>
#include <thread>

#include "PdfTestSupport.h"
#include "foundation/logging/LoggingState.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/TextConversion.h"

using namespace QORPDFCoreLib;

namespace {

TEST(PDFExceptionTest, CodesAndTextForm) {
  PDFException inner(L"inner", 38, "Parser", "Parse", nullptr);
  // With no number of its own, an exception takes the number of its inner one, here 38; without an
  // inner one it falls back to 6.
  PDFException carried(L"outer", "Doc", "Open", &inner);
  EXPECT_EQ(38, carried.GetErrorNumber());
  EXPECT_EQ(6, PDFException(L"x", "A", "B", nullptr).GetErrorNumber());
  // A number given explicitly wins over the carried one, so the text shows 2 for the outermost
  // level and 38 for both levels below it.
  PDFException top(L"top", 2, "T", "M", &carried);
  EXPECT_EQ(
      L"PDFException (text=top, errCode=2, sourceClass=T, sourceMethod=M), innerException= PDFException "
      L"(text=outer, "
      L"errCode=38, sourceClass=Doc, sourceMethod=Open), innerException= PDFException (text=inner, "
      L"errCode=38, "
      L"sourceClass=Parser, sourceMethod=Parse)",
      top.GetFullDescription());
  EXPECT_EQ(L"No error description available", top.GetDescription());
  EXPECT_EQ(L"No error description available", PDFCoreException(1, L"PDFCore error").GetDescription());
  std::unique_ptr<qorstd::QORException> clone(top.Clone());
  EXPECT_EQ(top.GetFullDescription(), clone->GetFullDescription());
  EXPECT_THROW(top.Throw(), PDFException);
}

TEST(PDFExceptionTest, CoreErrorsAreLoggedAndRethrownByKind) {
  pdftest::LogCapture capture;
  PDFCoreLogger logger(L"QORPDFCore.PDFDoc");
  EXPECT_PDF_MESSAGE(ThrowPDFCoreError(&logger, 13, L"needs a password"), 13, L"PDFCore error");
  ASSERT_FALSE(capture.lines.empty());
  EXPECT_EQ(L"ERROR QORPDFCore.PDFDoc: Error 13 | Additional information: needs a password",
            capture.lines.back());

  // RethrowAsPDFCoreError is called inside the catch block because it works on the exception being
  // handled at that moment. The lambda returns the resulting error number, or -1 if nothing was
  // thrown.
  auto rethrow = [&](auto thrower) {
    try {
      try {
        thrower();
      } catch (...) {
        RethrowAsPDFCoreError(&logger, 6, L"OpenFile: Unknown exception occurred");
      }
    } catch (const PDFCoreException& e) {
      return e.GetErrorNumber();
    }
    return -1;
  };
  // A PDFException keeps its own number 38, while foreign exceptions, and even a thrown int, get
  // the fallback 6 passed to the rethrow.
  EXPECT_EQ(38, rethrow([] { ThrowPDFException(38, L"x"); }));
  EXPECT_EQ(6, rethrow([] { throw std::runtime_error("boom"); }));
  EXPECT_NE(std::wstring::npos,
            capture.lines.back().find(
                L"Exception occured. Exception type=class std::runtime_error, exception text=boom"));
  EXPECT_EQ(6, rethrow([] { throw 42; }));
  EXPECT_EQ(
      L"ERROR QORPDFCore.PDFDoc: Error 6 | Additional information: OpenFile: Unknown exception occurred",
      capture.lines.back());
}

TEST(PDFCoreLoggerTest, FormattingLevelsAndRootName) {
  pdftest::LogCapture capture;
  PDFCoreLogger logger(L"QORPDFCore.PDFPage");
  // A formatted message is cut to 8191 characters, so 9000 go in and 8191 follow the prefix.
  logger.LogFormat(PDFCoreLogger::kInfo, L"%ls", std::wstring(9000, L'x').c_str());
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ(std::wstring(L"INFO QORPDFCore.PDFPage: ") + std::wstring(8191, L'x'), capture.lines.back());
  EXPECT_FALSE(logger.LogFormat(PDFCoreLogger::kInfo, nullptr));
  // Levels 0 and 6 lie outside the valid range and are dropped, so the count of lines stays at 1.
  logger.Log(0, std::wstring(L"none"));
  logger.Log(6, std::wstring(L"none"));
  EXPECT_EQ(1u, capture.lines.size());
  logger.LogFormatA(PDFCoreLogger::kDebug, "%s %d", "n", 5);
  EXPECT_EQ(L"DEBUG QORPDFCore.PDFPage: n 5", capture.lines.back());

  // A null table switches output off but still sets the root name, which the next table then uses.
  InitializePDFCoreLogging(nullptr, L"Root");
  PDFCoreLogger silent(L"QORPDFCore.PDFFile");
  silent.Error(L"not written");
  EXPECT_EQ(L"DEBUG QORPDFCore.PDFPage: n 5", capture.lines.back());
  pdftest::LogCapture again;  // a table again; the root name set above stays
  PDFCoreLogger rooted(L"QORPDFCore.PDFFile");
  rooted.Error(L"written");
  EXPECT_EQ(L"ERROR Root.QORPDFCore.PDFFile: written", again.lines.back());
  // Logging state outlives the test, so the root name is cleared here; otherwise later tests would
  // see "Root." in front of their logger names.
  InitializePDFCoreLogging(nullptr, nullptr);
  PDFCoreLoggingState().SetLoggerRootName(nullptr);
}

TEST(RegistryLockTest, ReadersShareWritersWait) {
  // Two read locks held at once show that readers do not exclude each other; the writer must wait
  // for both to be released.
  LockRegistryRead();
  LockRegistryRead();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    LockRegistryWrite();
    written = true;
    UnlockRegistryWrite();
  });
  // The pause gives the writer time to reach its lock. A slow thread cannot make the check fail,
  // because the flag then simply stays false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written);
  UnlockRegistryRead();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(written);
  UnlockRegistryRead();
  writer.join();
  EXPECT_TRUE(written);
}

TEST(TextConversionTest, CodePagesAndUtf) {
  const unsigned char e9[] = {0xC3, 0xA9};
  EXPECT_EQ(L"\xE9", MultiByteToWide(e9, 2, kCodePageUtf8));
  const unsigned char a[] = {0x41};
  EXPECT_EQ(L"A", MultiByteToWide(a, 1, kCodePageAscii));
  // 0xC3 opens a two-byte sequence that never ends, so it becomes the replacement character
  // instead of an error.
  const unsigned char broken[] = {0x41, 0xC3};
  EXPECT_EQ(L"A\xFFFD", MultiByteToWide(broken, 2, kCodePageUtf8));
  // The length argument decides, not the terminator: 0 yields an empty result although the text
  // has three characters.
  EXPECT_EQ("", WideToMultiByte(L"abc", 0, kCodePageUtf8));
  EXPECT_EQ("a?", WideToMultiByte(L"a\xE9", 2, kCodePageAscii));
  // Conversion stops at the first NUL, even when the wstring's own length is 2.
  EXPECT_TRUE(WideToUtf8Bytes(std::wstring(L"\0x", 2)).empty());
  EXPECT_EQ((std::vector<unsigned char>{0xE2, 0x82, 0xAC}), WideToUtf8Bytes(L"\x20AC"));
  EXPECT_EQ((std::vector<std::uint16_t>{0xFEFF, 0x41, 0x42}), WideToUtf16Units(L"AB", true));
  EXPECT_EQ((std::vector<std::uint16_t>{0x41, 0x42}), WideToUtf16Units(L"AB", false));
  EXPECT_EQ((std::vector<std::uint16_t>{0xD83D, 0xDE00}), WideToUtf16Units(L"\x1F600", false));
  // Surrogate halves stored as two wide characters are joined into one code point: 0xD83D and
  // 0xDE00 give 0x1F600.
  std::wstring pair = {wchar_t(0xD83D), wchar_t(0xDE00)};
  EXPECT_EQ((std::vector<std::uint32_t>{0x1F600}), WideToCodePoints(pair, false));
  EXPECT_EQ(L"\x1F600", Utf16UnitsToWide({0xD83D, 0xDE00}));
  EXPECT_THROW(Utf16UnitsToWide({0xD800}), utf8::invalid_utf16);
  EXPECT_THROW(CodePointsToWide({0x110000}), utf8::invalid_code_point);
}

}  // namespace
