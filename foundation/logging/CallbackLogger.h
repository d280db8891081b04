#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "foundation/logging/LogCallbackTable.h"
#include "foundation/logging/LoggingState.h"

// A named logger of a component over a private copy of its library's callback table.
// The copy and the host handle are fixed at construction: a logger made before the
// host installed its table stays silent for its whole life. One thread at a time.
//
// Printf-style writers use glibc's wide conventions: %ls for wide text, %s for narrow.
class CallbackLogger {
 public:
  // name: a leading "." is dropped; any other name is prefixed with "<root>." when the
  // library has a root name. Null, "" and "." make a silent logger.
  CallbackLogger(const LoggingState& state, const wchar_t* name);
  ~CallbackLogger();
  CallbackLogger(const CallbackLogger&) = delete;
  CallbackLogger& operator=(const CallbackLogger&) = delete;

  bool IsFatalEnabled() const { return Ask(table_.isFatalEnabled); }
  bool IsErrorEnabled() const { return Ask(table_.isErrorEnabled); }
  bool IsWarnEnabled() const { return Ask(table_.isWarnEnabled); }
  bool IsInfoEnabled() const { return Ask(table_.isInfoEnabled); }
  bool IsDebugEnabled() const { return Ask(table_.isDebugEnabled); }
  bool IsSecretEnabled() const { return false; }

  void LogFatal(const wchar_t* text) const { Write(table_.writeFatal, text); }
  void LogError(const wchar_t* text) const { Write(table_.writeError, text); }
  void LogWarn(const wchar_t* text) const { Write(table_.writeWarn, text); }
  void LogInfo(const wchar_t* text) const { Write(table_.writeInfo, text); }
  void LogDebug(const wchar_t* text) const { Write(table_.writeDebug, text); }
  void LogSecret(const wchar_t*) const {}

  void LogFatalF(const wchar_t* format, ...) const;
  void LogErrorF(const wchar_t* format, ...) const;
  void LogWarnF(const wchar_t* format, ...) const;
  void LogInfoF(const wchar_t* format, ...) const;
  void LogDebugF(const wchar_t* format, ...) const;
  void LogSecretF(const wchar_t*, ...) const {}

  // Writes text + " openssl errors:\n" + OpenSSL's error queue as one error record
  // (nothing when both are empty) and clears the queue in every case.
  void LogOpenSslErrors(const char* text) const;
  void LogOpenSslErrors(const std::string& text) const;

  // True when the host gave this logger a handle.
  bool HasHandle() const { return handle_ != nullptr; }

 private:
  bool Ask(LogIsEnabledCallback callback) const;
  void Write(LogWriteCallback writer, const wchar_t* text) const;
  void WriteFormatted(LogWriteCallback writer, const wchar_t* format, std::va_list args) const;

  void* handle_ = nullptr;
  LogCallbackTable table_{};
  std::size_t formatCapacity_;
};

// The text LogOpenSslErrors writes, or "" when the caller's text is empty and the
// queue holds nothing (or no memory BIO could be made). Clears the queue on every path.
std::string GetOpenSslErrorsText(const std::string& text);
