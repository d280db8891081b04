/*
 * Sends text to the host's log through a CallbackLogger built over the shared
 * PDFCoreLoggingState(). Each writing method first asks whether its level is enabled, so a silent
 * level costs no widening or formatting. Narrow text is widened and formatted text is built first;
 * both then end in the wide Debug to Fatal methods, which hand over a NUL-terminated string. The
 * numeric Log and LogFormat methods choose among those five by level.
 */
#include "pdfcore/PDFCoreLogger.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "foundation/logging/CallbackLogger.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/TextConversion.h"

namespace QORPDFCoreLib {
namespace {

// Formatted records keep at most this many characters.
constexpr std::size_t kMaxFormatted = 8191;

// Null becomes an empty string here, so the narrow overloads accept a null text and log an empty
// record.
std::wstring Widen(const char* text) {
  return text == nullptr ? std::wstring() : MultiByteStringToWide(text, kCodePageAnsi);
}

// vasprintf and open_wmemstream hand out malloc memory, which must go back through free, not
// delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

PDFCoreLogger::PDFCoreLogger(const std::wstring& channelName)
    : logger_(std::make_unique<CallbackLogger>(PDFCoreLoggingState(), channelName.c_str())) {}

// Defined here because the header only forward-declares CallbackLogger, and unique_ptr needs the
// complete type to delete it.
PDFCoreLogger::~PDFCoreLogger() = default;

bool PDFCoreLogger::IsDebugEnabled() const { return logger_->IsDebugEnabled(); }
bool PDFCoreLogger::IsInfoEnabled() const { return logger_->IsInfoEnabled(); }
bool PDFCoreLogger::IsWarnEnabled() const { return logger_->IsWarnEnabled(); }
bool PDFCoreLogger::IsErrorEnabled() const { return logger_->IsErrorEnabled(); }
bool PDFCoreLogger::IsFatalEnabled() const { return logger_->IsFatalEnabled(); }

void PDFCoreLogger::Debug(const wchar_t* text) {
  if (IsDebugEnabled()) logger_->LogDebug(text);
}
void PDFCoreLogger::Info(const wchar_t* text) {
  if (IsInfoEnabled()) logger_->LogInfo(text);
}
void PDFCoreLogger::Warn(const wchar_t* text) {
  if (IsWarnEnabled()) logger_->LogWarn(text);
}
void PDFCoreLogger::Error(const wchar_t* text) {
  if (IsErrorEnabled()) logger_->LogError(text);
}
void PDFCoreLogger::Fatal(const wchar_t* text) {
  if (IsFatalEnabled()) logger_->LogFatal(text);
}
// Narrow texts are widened only for a level that writes.
void PDFCoreLogger::Debug(const char* text) {
  if (IsDebugEnabled()) Debug(Widen(text).c_str());
}
void PDFCoreLogger::Info(const char* text) {
  if (IsInfoEnabled()) Info(Widen(text).c_str());
}
void PDFCoreLogger::Warn(const char* text) {
  if (IsWarnEnabled()) Warn(Widen(text).c_str());
}
void PDFCoreLogger::Error(const char* text) {
  if (IsErrorEnabled()) Error(Widen(text).c_str());
}
void PDFCoreLogger::Fatal(const char* text) {
  if (IsFatalEnabled()) Fatal(Widen(text).c_str());
}

bool PDFCoreLogger::IsEnabled(int level) const {
  switch (level) {
    case kDebug:
      return IsDebugEnabled();
    case kInfo:
      return IsInfoEnabled();
    case kWarn:
      return IsWarnEnabled();
    case kError:
      return IsErrorEnabled();
    case kFatal:
      return IsFatalEnabled();
    default:
      return false;
  }
}

void PDFCoreLogger::Log(int level, const std::wstring& text) {
  switch (level) {
    case kDebug:
      Debug(text.c_str());
      break;
    case kInfo:
      Info(text.c_str());
      break;
    case kWarn:
      Warn(text.c_str());
      break;
    case kError:
      Error(text.c_str());
      break;
    case kFatal:
      Fatal(text.c_str());
      break;
    default:
      break;
  }
}

// The level is tested before widening, and an unknown level stops here too. Passing c_str() means
// the text ends at its first NUL character.
void PDFCoreLogger::Log(int level, const std::string& text) {
  if (IsEnabled(level)) Log(level, Widen(text.c_str()));
}

bool PDFCoreLogger::LogFormatA(int level, const char* format, ...) {
  if (format == nullptr) return false;
  // Nothing is formatted for a level that writes nothing.
  if (!IsEnabled(level)) return true;
  char* text = nullptr;
  va_list args;
  va_start(args, format);
  // vasprintf allocates a buffer of the needed size, so a long record is formatted whole and cut
  // afterwards: 10000 bytes become 8191. The cut counts bytes before widening.
  int n = vasprintf(&text, format, args);
  va_end(args);
  std::unique_ptr<char, FreeDeleter> owner(text);
  // A formatting failure drops the record but still answers true; false is kept for a null format.
  if (n < 0) return true;
  std::string narrow(text, static_cast<std::size_t>(n));
  if (narrow.size() > kMaxFormatted) narrow.resize(kMaxFormatted);
  Log(level, narrow);
  return true;
}

bool PDFCoreLogger::LogFormat(int level, const wchar_t* format, ...) {
  if (format == nullptr) return false;
  if (!IsEnabled(level)) return true;
  wchar_t* text = nullptr;
  std::size_t size = 0;
  // A growing memory stream is used because vswprintf cannot report the size a wide text needs.
  FILE* out = open_wmemstream(&text, &size);
  if (out == nullptr) return true;
  va_list args;
  va_start(args, format);
  std::vfwprintf(out, format, args);
  va_end(args);
  // Closing flushes the stream and settles text and size, so both may be read only after this. The
  // size counts wide characters, without the terminator.
  std::fclose(out);
  std::unique_ptr<wchar_t, FreeDeleter> owner(text);
  std::wstring wide(text != nullptr ? text : L"", size);
  if (wide.size() > kMaxFormatted) wide.resize(kMaxFormatted);
  Log(level, wide);
  return true;
}

}  // namespace QORPDFCoreLib
