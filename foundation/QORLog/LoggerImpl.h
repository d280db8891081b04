#pragma once

#include <memory>
#include <string>

#include "foundation/QORLog/LogLevel.h"

namespace QORLog {

// Where QORLog records go. The library holds one installed implementation; streams and
// scopes keep it alive through shared references while they are open.
class LoggerImpl : public std::enable_shared_from_this<LoggerImpl> {
 public:
  // Marks a function; logs its entry when made and its exit when destroyed.
  class FuncScope {
   public:
    FuncScope();
    virtual ~FuncScope();
    FuncScope(const FuncScope&) = delete;
    FuncScope& operator=(const FuncScope&) = delete;

   protected:
    // Uncaught exceptions at entry: more at exit means the function is left by one.
    int uncaughtAtEntry_;
  };

  // The base implementation's scope: "Entering function F at file:line" and
  // "Exiting function F at file:line".
  class FuncScopeDefault : public FuncScope {
   public:
    FuncScopeDefault(std::shared_ptr<LoggerImpl> logger, LogLevel level, const char* file, int line,
                     const char* function);
    ~FuncScopeDefault() override;

   private:
    std::shared_ptr<LoggerImpl> logger_;
    LogLevel level_;
    const char* file_;
    int line_;
    const char* function_;
  };

  virtual ~LoggerImpl();
  // One finished record; text is UTF-8.
  virtual void Log(LogLevel level, const std::string& text) = 0;
  virtual std::unique_ptr<FuncScope> CreateFuncScope(const char* file, int line, const char* function,
                                                     LogLevel level);
};

}  // namespace QORLog
