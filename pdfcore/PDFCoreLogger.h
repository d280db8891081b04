#pragma once

#include <memory>
#include <string>

class CallbackLogger;

namespace QORPDFCoreLib {

// Log channel of a PDF core class ("QORPDFCore." + class name) over the PDF core's
// logging facade. Writes only when the host's level query answers exactly 1.
class PDFCoreLogger {
 public:
  enum Level { kDebug = 1, kInfo = 2, kWarn = 3, kError = 4, kFatal = 5 };

  explicit PDFCoreLogger(const std::wstring& channelName);
  ~PDFCoreLogger();
  PDFCoreLogger(const PDFCoreLogger&) = delete;
  PDFCoreLogger& operator=(const PDFCoreLogger&) = delete;

  bool IsDebugEnabled() const;
  bool IsInfoEnabled() const;
  bool IsWarnEnabled() const;
  bool IsErrorEnabled() const;
  bool IsFatalEnabled() const;
  // Levels 1 Debug to 5 Fatal; false for any other level.
  bool IsEnabled(int level) const;

  void Debug(const wchar_t* text);
  void Debug(const std::wstring& text) { Debug(text.c_str()); }
  void Debug(const char* text);
  void Info(const wchar_t* text);
  void Info(const std::wstring& text) { Info(text.c_str()); }
  void Info(const char* text);
  void Warn(const wchar_t* text);
  void Warn(const char* text);
  void Error(const wchar_t* text);
  void Error(const std::wstring& text) { Error(text.c_str()); }
  void Error(const char* text);
  void Fatal(const wchar_t* text);
  void Fatal(const char* text);

  // Levels 1 Debug to 5 Fatal; any other level writes nothing.
  void Log(int level, const std::wstring& text);
  void Log(int level, const std::string& text);

  // printf-style into 8192 characters, cut to 8191. A null format writes nothing and
  // answers false.
  bool LogFormatA(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool LogFormat(int level, const wchar_t* format, ...);

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORPDFCoreLib
