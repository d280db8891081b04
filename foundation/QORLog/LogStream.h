#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "foundation/QORLog/LoggerImpl.h"

namespace QORLog {

// One record: collects text while active and hands it to the logger when it ends.
// An inactive stream (no logger) ignores everything.
class LogStream {
 public:
  LogStream(std::shared_ptr<LoggerImpl> logger, LogLevel level);
  LogStream(LogStream&& other) noexcept;
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;
  LogStream& operator=(LogStream&&) = delete;
  virtual ~LogStream();

  virtual bool IsEnabled() const { return logger_ != nullptr; }

  template <typename T>
  LogStream& operator<<(const T& value) {
    if (logger_) text_ << value;
    return *this;
  }
  LogStream& operator<<(std::ostream& (*manipulator)(std::ostream&));
  LogStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&));
  LogStream& operator<<(const char* text);
  // Wide text is written as UTF-8.
  LogStream& operator<<(const wchar_t* text);
  LogStream& operator<<(const std::wstring& text);

 private:
  std::shared_ptr<LoggerImpl> logger_;
  LogLevel level_;
  std::ostringstream text_;
};

}  // namespace QORLog
