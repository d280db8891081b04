/*
 * Function scopes that write one record when built and another when destroyed. CreateFuncScope
 * gives the scope a shared reference to the logger that made it, so the exit record goes to that
 * same logger even if another one is installed meanwhile. Both records pass through ScopeText,
 * which turns null names into empty text.
 */
#include "foundation/QORLog/LoggerImpl.h"

#include <exception>
#include <string>

namespace QORLog {
namespace {

std::string ScopeText(const char* verb, const char* function, const char* file, int line) {
  std::string text = verb;
  text += function != nullptr ? function : "";
  text += " at ";
  text += file != nullptr ? file : "";
  text += ":";
  text += std::to_string(line);
  return text;
}

}  // namespace

LoggerImpl::FuncScope::FuncScope() : uncaughtAtEntry_(std::uncaught_exceptions()) {}

LoggerImpl::FuncScope::~FuncScope() = default;

LoggerImpl::FuncScopeDefault::FuncScopeDefault(std::shared_ptr<LoggerImpl> logger, LogLevel level,
                                               const char* file, int line, const char* function)
    : logger_(std::move(logger)), level_(level), file_(file), line_(line), function_(function) {
  // If this throws, the object was never built, so its destructor does not run and no exit record
  // follows.
  if (logger_) logger_->Log(level_, ScopeText("Entering function ", function_, file_, line_));
}

LoggerImpl::FuncScopeDefault::~FuncScopeDefault() {
  try {
    if (logger_) logger_->Log(level_, ScopeText("Exiting function ", function_, file_, line_));
  } catch (...) {
    // A destructor must not throw; the exit record is lost.
  }
}

LoggerImpl::~LoggerImpl() = default;

std::unique_ptr<LoggerImpl::FuncScope> LoggerImpl::CreateFuncScope(const char* file, int line,
                                                                   const char* function, LogLevel level) {
  // shared_from_this needs a logger already owned by a shared_ptr; otherwise it throws
  // std::bad_weak_ptr.
  return std::make_unique<FuncScopeDefault>(shared_from_this(), level, file, line, function);
}

}  // namespace QORLog
