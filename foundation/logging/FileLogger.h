#pragma once

#include <cstdint>
#include <string>

#include "foundation/logging/LogCallbackTable.h"

// The variable parts of one log line.
struct FileLogLineFields {
  unsigned short year, month, day, hour, minute, second, millisecond;
  unsigned long processId, threadId;
};

// One log line without its line end, as FileLogger::Write writes it.
std::wstring FormatFileLogLine(const FileLogLineFields& fields, std::int32_t kind, const std::wstring& name,
                               const wchar_t* text);

// Sets the file and level that loggers created afterwards copy (level 0 writes nothing,
// 1 fatal .. 5 debug). The locale argument is accepted for compatibility and ignored:
// the library never changes the host's locale.
void ConfigureFileLogger(const wchar_t* path, std::int32_t level, const char* locale);

// Fills the table with the file logger's callbacks; null does nothing.
void GetFileLoggerCallbacks(LogCallbackTable* table);

// The host side of a LogCallbackTable that appends one line per record to a file:
// "YYYY-MM-DD hh:mm:ss,mmm [pid-tid] LEVEL name - text". The file is opened for each
// record; one process-wide mutex serialises configuration and every write.
class FileLogger {
 public:
  static int Create(const wchar_t* name, void** handle);
  static void Destroy(void* handle);
  // The live logger behind a handle, or null for null, stale or foreign handles.
  static FileLogger* FromHandle(void* handle);
  // The same, for callers that already hold the file logger's mutex.
  static FileLogger* FromHandleLocked(void* handle);

  // kind: 1 fatal .. 5 debug; written when not above the logger's level.
  void Write(std::int32_t kind, const wchar_t* text) const;
  // Write through a handle; an invalid handle writes nothing.
  static void WriteToHandle(void* handle, std::int32_t kind, const wchar_t* text);

  std::int32_t GetLevel() const { return level_; }
  const std::wstring& GetPath() const { return path_; }
  const std::wstring& GetName() const { return name_; }

 private:
  static constexpr std::uint32_t kCheckWord1 = 60;
  static constexpr std::uint32_t kCheckWord2 = 0x3D5ECCFD;

  FileLogger(std::int32_t level, std::wstring path, std::wstring name);
  // Appends one line; the caller holds the file logger's mutex.
  void AppendLocked(const FileLogLineFields& fields, std::int32_t kind, const wchar_t* text) const;

  std::uint32_t checkWord1_ = kCheckWord1;
  std::uint32_t checkWord2_ = kCheckWord2;
  std::int32_t level_;
  std::wstring path_;
  std::wstring name_;
};
