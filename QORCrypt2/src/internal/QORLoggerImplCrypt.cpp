/*
 * Routes a log record to the CallbackLogger method for its level, after turning the text from
 * UTF-8 into wide text. CreateFuncScope hands out a scope object that writes one record when made
 * and one when destroyed, both through Log. The scope shares ownership of the logger, so the exit
 * record still has a target when other owners have let go.
 */
#include "QORCrypt2/src/internal/QORLoggerImplCrypt.h"

#include <exception>
#include <new>

#include "QORCrypt2/src/internal/CryptLogging.h"
#include "foundation/qorstd/Convert.h"

namespace QORCrypt2Lib {
namespace {

// Location("a.cpp", 12) gives "a.cpp:12"; a null file gives ":12", since a std::string must not be
// built from null.
std::string Location(const char* file, int line) {
  return std::string(file != nullptr ? file : "") + ":" + std::to_string(line);
}

const char* Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// When memory runs out logger_ stays null, and Log then drops records instead of failing.
QORLoggerImplCrypt::QORLoggerImplCrypt(const wchar_t* name)
    : logger_(new (std::nothrow) CallbackLogger(CryptLogging(), name)) {}

QORLoggerImplCrypt::~QORLoggerImplCrypt() = default;

void QORLoggerImplCrypt::Log(QORLog::LogLevel level, const std::string& text) {
  if (!logger_) return;
  // The method is picked before the text is converted, so a record of an unknown level costs no
  // conversion.
  void (CallbackLogger::*writer)(const wchar_t*) const = nullptr;
  switch (level) {
    case QORLog::LogLevel::Fatal:
      writer = &CallbackLogger::LogFatal;
      break;
    case QORLog::LogLevel::Error:
      writer = &CallbackLogger::LogError;
      break;
    case QORLog::LogLevel::Warning:
      writer = &CallbackLogger::LogWarn;
      break;
    case QORLog::LogLevel::Info:
      writer = &CallbackLogger::LogInfo;
      break;
    case QORLog::LogLevel::Debug:
      writer = &CallbackLogger::LogDebug;
      break;
    case QORLog::LogLevel::Secret:
      writer = &CallbackLogger::LogSecret;
      break;
    default:
      return;
  }
  std::wstring wide = qorstd::ConvertToWide(text.c_str(), "UTF-8");
  // An empty result for non-empty text means the conversion failed. Text that begins with a NUL is
  // exempt, because c_str() already ends there and empty is the right result.
  if (wide.empty() && !text.empty() && text[0] != '\0') wide = L"<conversion error>";
  ((*logger_).*writer)(wide.c_str());
}

std::unique_ptr<QORLog::LoggerImpl::FuncScope> QORLoggerImplCrypt::CreateFuncScope(const char* file, int line,
                                                                                   const char* function,
                                                                                   QORLog::LogLevel level) {
  // shared_from_this needs this logger to be held by a shared_ptr.
  return std::make_unique<FuncScope>(shared_from_this(), level, file, line, function);
}

// Keeps the file and function pointers without copying the text, so both must outlive the scope,
// as string literals do.
QORLoggerImplCrypt::FuncScope::FuncScope(std::shared_ptr<QORLog::LoggerImpl> logger, QORLog::LogLevel level,
                                         const char* file, int line, const char* function)
    : function_(function), file_(file), line_(line), logger_(std::move(logger)), level_(level) {
  logger_->Log(level_, std::string("Enter function ") + Text(function_) + " at " + Location(file_, line_));
}

QORLoggerImplCrypt::FuncScope::~FuncScope() {
  try {
    std::string text =
        std::string("Exit function ") + Text(function_) + ", entered at " + Location(file_, line_);
    // Compares with a stored count and not with zero: in a destructor run during unwinding the
    // count is already 1, and with 1 stored 1 > 1 is false, so a normal exit there is not reported
    // as an exception.
    if (std::uncaught_exceptions() > uncaughtAtEntry_) text += ", via exception";
    logger_->Log(level_, text);
  } catch (...) {
    // A destructor must not throw; the exit record is lost.
  }
}

}  // namespace QORCrypt2Lib
