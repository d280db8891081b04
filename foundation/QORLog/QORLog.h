#pragma once

#include <memory>

#include "foundation/QORLog/LogLevel.h"
#include "foundation/QORLog/LogStream.h"
#include "foundation/QORLog/LoggerImpl.h"

// Stream-style logging: QORLog::LogError() << "Import: d2i_X509() failed.";
// Nothing is delivered until a logger is installed and the threshold is raised.
namespace QORLog {

// Installs a logger (ownership passes to the library); null uninstalls. The previous
// logger lives until the last stream or scope holding it ends.
void SetLogger(LoggerImpl* logger);
bool HasLogger();
std::shared_ptr<LoggerImpl> GetLogger();

// A valid level (blanket levels included) becomes the threshold; others keep it.
void SetLogLevel(LogLevel level);
LogLevel GetLogLevel();

LogStream MakeLogStream(LogLevel level);
inline LogStream LogFatal() { return MakeLogStream(LogLevel::Fatal); }
inline LogStream LogError() { return MakeLogStream(LogLevel::Error); }
inline LogStream LogWarning() { return MakeLogStream(LogLevel::Warning); }
inline LogStream LogInfo() { return MakeLogStream(LogLevel::Info); }
inline LogStream LogDebug() { return MakeLogStream(LogLevel::Debug); }
inline LogStream LogSecret() { return MakeLogStream(LogLevel::Secret); }

// A scope of the installed logger, or null when the level is not a record level, is
// above the threshold, or no logger is installed. Keep it until the function returns.
std::unique_ptr<LoggerImpl::FuncScope> CreateFuncScope(const char* file, int line, const char* function,
                                                       LogLevel level);

}  // namespace QORLog
