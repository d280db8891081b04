#pragma once

#include <memory>
#include <string>

#include "foundation/QORLog/LoggerImpl.h"
#include "foundation/logging/CallbackLogger.h"

namespace QORCrypt2Lib {

// Delivers QORLog records to the host through a CallbackLogger of the crypto core.
class QORLoggerImplCrypt : public QORLog::LoggerImpl {
 public:
  // A scope that logs "Enter function F at file:line" and
  // "Exit function F, entered at file:line" (+ ", via exception" when left by one).
  class FuncScope : public QORLog::LoggerImpl::FuncScope {
   public:
    FuncScope(std::shared_ptr<QORLog::LoggerImpl> logger, QORLog::LogLevel level, const char* file, int line,
              const char* function);
    ~FuncScope() override;

   private:
    const char* function_;
    const char* file_;
    int line_;
    std::shared_ptr<QORLog::LoggerImpl> logger_;
    QORLog::LogLevel level_;
  };

  // The crypto core's start-up uses "QORCrypt2QORLog".
  explicit QORLoggerImplCrypt(const wchar_t* name);
  ~QORLoggerImplCrypt() override;

  // Secret records and levels outside Fatal..Secret are discarded; text that is not
  // UTF-8 arrives as "<conversion error>".
  void Log(QORLog::LogLevel level, const std::string& text) override;
  std::unique_ptr<QORLog::LoggerImpl::FuncScope> CreateFuncScope(const char* file, int line,
                                                                 const char* function,
                                                                 QORLog::LogLevel level) override;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCrypt2Lib
