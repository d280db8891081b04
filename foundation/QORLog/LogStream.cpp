/*
 * Collects the pieces of one log message in a string stream and logs them in a single call from
 * the destructor. The logger pointer doubles as the on switch: while it is null, no text is taken
 * and nothing is logged.
 */
#include "foundation/QORLog/LogStream.h"

#include <locale>

#include "foundation/qorstd/Convert.h"

namespace QORLog {

LogStream::LogStream(std::shared_ptr<LoggerImpl> logger, LogLevel level)
    : logger_(std::move(logger)), level_(level) {
  // Numbers keep plain digits whatever the global locale: 1234567, not 1,234,567.
  text_.imbue(std::locale::classic());
}

// Moving empties the other stream's logger pointer, so the record is logged once, not twice.
LogStream::LogStream(LogStream&& other) noexcept
    : logger_(std::move(other.logger_)), level_(other.level_), text_(std::move(other.text_)) {}

LogStream::~LogStream() {
  if (!logger_) return;
  try {
    logger_->Log(level_, text_.str());
  } catch (...) {
    // Logging never fails towards the code that logs.
  }
}

LogStream& LogStream::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  if (logger_) text_ << manipulator;
  return *this;
}

LogStream& LogStream::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
  if (logger_) text_ << manipulator;
  return *this;
}

LogStream& LogStream::operator<<(const char* text) {
  if (logger_ && text != nullptr) text_ << text;
  return *this;
}

LogStream& LogStream::operator<<(const wchar_t* text) {
  if (logger_ && text != nullptr) text_ << qorstd::WideToUtf8(text);
  return *this;
}

LogStream& LogStream::operator<<(const std::wstring& text) {
  if (logger_) text_ << qorstd::WideToUtf8(text);
  return *this;
}

}  // namespace QORLog
