/*
 * Starts and stops the PAdES library along with the PDF core and the crypto core below it, and
 * connects all three to the host's logging table. The lower libraries are reached through a
 * replaceable table of function pointers. Starting also registers the PDF classes that the core's
 * parser may create. The main logger is process-wide state, exchanged under a mutex when logging
 * is set up.
 */
#include "pades/PadesLibrary.h"

#include <memory>
#include <mutex>

#include "QORCrypt2/src/internal/CryptStartup.h"
#include "foundation/logging/CallbackLogger.h"
#include "foundation/logging/LoggingState.h"
#include "foundation/qorstd/Convert.h"
#include "pades/PDFFont.h"
#include "pades/PDFImageXO.h"
#include "pades/PDFXObject.h"
#include "pades/PadesVersion.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFTypeDetection.h"
#include "pdfcore/PDFTypeDetector.h"

namespace QORPades2Lib {
namespace {

using QORPDFCoreLib::PDFTypeCandidate;
using QORPDFCoreLib::PDFTypePlace;

// The main logger: without a name (silent) from load until InitializeLogging.
struct MainLogger {
  std::mutex mutex;
  std::unique_ptr<CallbackLogger> logger = std::make_unique<CallbackLogger>(PadesLoggingState(), nullptr);
};

MainLogger& Main() {
  static MainLogger main;
  return main;
}

template <typename T>
PDFTypeCandidate Candidate() {
  // A class without its own KeyRule would still compile here, but with the rule inherited from its
  // base.
  return QORPDFCoreLib::MakeTypeCandidate<T>(&T::KeyRule());
}

// The typed classes of this library that the PDF core's parser gives parsed objects.
// Added in the order the parser tries them.
void AddTypeCandidates() {
  using namespace QORPDFCoreLib;
  // PDFXObject accepts any Subtype name, so it comes last; placed ahead of PDFFormXO it would
  // match forms as well.
  for (const PDFTypeCandidate& stream :
       {Candidate<PDFFormXO>(), Candidate<PDFImageXO>(), Candidate<PDFXObject>()})
    AddTypeCandidate(PDFTypePlace::kStreamBeforeStreamContent, stream);
  for (const PDFTypeCandidate& dictionary :
       {Candidate<PDFFontDescriptor>(), Candidate<PDFFontType0>(), Candidate<PDFFontCIDFontType2>(),
        Candidate<PDFFontCIDSystemInfo>()})
    AddTypeCandidate(PDFTypePlace::kDictionaryAfterEncryption, dictionary);
}

unsigned char Status(bool ok) { return ok ? 1 : 0; }

}  // namespace

LoggingState& PadesLoggingState() {
  static LoggingState state;
  return state;
}

LowerLibraries DefaultLowerLibraries() {
  return {&QORPDFCoreLib::InitializePDFCoreLibrary,
          &QORPDFCoreLib::FinalizePDFCoreLibrary,
          &QORPDFCoreLib::InitializePDFCoreLogging,
          &QORCrypt2Lib::Startup,
          &QORCrypt2Lib::Cleanup,
          &QORCrypt2Lib::StartupLogging};
}

// Returned by reference and read at each start, stop and logging call, so a replaced entry takes
// effect from the next call.
LowerLibraries& GetLowerLibraries() {
  static LowerLibraries lower = DefaultLowerLibraries();
  return lower;
}

// The type candidates go in only after the PDF core has started. Returns 0 as soon as one start
// fails, and a failed PDF core means the crypto core isn't tried.
unsigned char InitializeLibrary(int option) {
  (void)option;  // the crypto core takes no start-up option
  const LowerLibraries& lower = GetLowerLibraries();
  if (!lower.pdfCoreStart()) return Status(false);
  AddTypeCandidates();
  return Status(lower.cryptoStart());
}

bool InitializeLogging(const LogCallbackTable* table) {
  const LowerLibraries& lower = GetLowerLibraries();
  if (!lower.pdfCoreLogging(table, nullptr)) return false;
  if (!lower.cryptoLogging(table, true)) return false;
  // The table goes in first, so that the new main logger writes through it.
  InitLibraryLogging(PadesLoggingState(), table, L"QORPades2");
  {
    // Built before the lock is taken, so the mutex covers just the swap. Locals are destroyed in
    // reverse order: the lock is released first, then the previous logger is deleted.
    auto logger = std::make_unique<CallbackLogger>(PadesLoggingState(), L".QORPades2");
    std::lock_guard<std::mutex> lock(Main().mutex);
    Main().logger.swap(logger);
  }
  CallbackLogger versionLogger(PadesLoggingState(), L"VersionLogger");
  // The version text is put together only when it will be logged.
  if (versionLogger.IsDebugEnabled()) {
    std::wstring version;
    GetVersionText(version);
    versionLogger.LogDebug(L"Version info ...");
    versionLogger.LogDebugF(L"Version: %ls", version.c_str());
  }
  return true;
}

unsigned char FinalizeLibrary() {
  const LowerLibraries& lower = GetLowerLibraries();
  // Both results are stored before they are combined; calling the stops inside the && would skip
  // the crypto core when the PDF core fails.
  const bool pdfCore = lower.pdfCoreStop();
  const bool crypto = lower.cryptoStop();
  return Status(pdfCore && crypto);
}

bool GetVersionText(std::wstring& out) {
  out = L"Version:" + qorstd::ConvertToWide(kPadesVersion, "char") + L",Revision:" +
        qorstd::ConvertToWide(kPadesRevision, "char") + L",Build date:" +
        qorstd::ConvertToWide(kPadesBuildDate, "char") + L",Build time:" +
        qorstd::ConvertToWide(kPadesBuildTime, "char");
  // The labels are part of the text, so the result is true even when the version constants are
  // empty.
  return !out.empty();
}

}  // namespace QORPades2Lib
