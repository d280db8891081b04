/*
 * Supplies a callback table whose loggers append lines to a file. ConfigureFileLogger sets the
 * level and path, and Create copies them into a new logger and registers its address. The
 * callbacks look a handle up in that register before using it. One process-wide mutex guards the
 * settings, the register and the file writes. The file is opened and closed for each record, so no
 * descriptor is held between calls.
 */
#include "foundation/logging/FileLogger.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "foundation/qorstd/Convert.h"

namespace {

// Every field below is read and written with mutex held. The mutex is not recursive, so code
// holding it must call the Locked variants.
struct Configuration {
  std::mutex mutex;
  std::int32_t level = 0;
  std::wstring path;
  // Loggers alive now: handles are checked against it before they are read.
  std::set<const void*> live;
};

Configuration& Config() {
  static Configuration* config = new Configuration();  // lives to process exit, loggers may outlive statics
  return *config;
}

// Smaller numbers are more severe; the same numbers serve as the level threshold.
const wchar_t* LevelName(std::int32_t kind) {
  switch (kind) {
    case 1:
      return L"FATAL";
    case 2:
      return L"ERROR";
    case 3:
      return L"WARN";
    case 4:
      return L"INFO";
    case 5:
      return L"DEBUG";
    default:
      return L"???";
  }
}

FileLogLineFields NowFields() {
  FileLogLineFields fields{};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The calendar fields and the milliseconds come from one clock reading, so they cannot straddle
  // a second boundary.
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  fields.year = static_cast<unsigned short>(local.tm_year + 1900);
  fields.month = static_cast<unsigned short>(local.tm_mon + 1);
  fields.day = static_cast<unsigned short>(local.tm_mday);
  fields.hour = static_cast<unsigned short>(local.tm_hour);
  fields.minute = static_cast<unsigned short>(local.tm_min);
  fields.second = static_cast<unsigned short>(local.tm_sec);
  fields.millisecond = static_cast<unsigned short>(now.tv_nsec / 1000000);
  fields.processId = static_cast<unsigned long>(getpid());
  // Takes the kernel's thread id, the number system tools show, rather than a pthread handle.
  fields.threadId = static_cast<unsigned long>(syscall(SYS_gettid));
  return fields;
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The minimum is one less than the record kind: at level 3, WARN asks 3 > 2 and is enabled, INFO
// asks 3 > 3 and is not. This must agree with the test in AppendLocked. An unknown handle counts
// as disabled.
int IsLevelAbove(void* handle, std::int32_t minimum) {
  std::lock_guard<std::mutex> lock(Config().mutex);
  const FileLogger* logger = FileLogger::FromHandleLocked(handle);
  return logger != nullptr && logger->GetLevel() > minimum ? 1 : 0;
}

int IsFatalEnabled(void* handle) { return IsLevelAbove(handle, 0); }
int IsErrorEnabled(void* handle) { return IsLevelAbove(handle, 1); }
int IsWarnEnabled(void* handle) { return IsLevelAbove(handle, 2); }
int IsInfoEnabled(void* handle) { return IsLevelAbove(handle, 3); }
int IsDebugEnabled(void* handle) { return IsLevelAbove(handle, 4); }

void WriteFatal(void* handle, const wchar_t* text) { FileLogger::WriteToHandle(handle, 1, text); }
void WriteError(void* handle, const wchar_t* text) { FileLogger::WriteToHandle(handle, 2, text); }
void WriteWarn(void* handle, const wchar_t* text) { FileLogger::WriteToHandle(handle, 3, text); }
void WriteInfo(void* handle, const wchar_t* text) { FileLogger::WriteToHandle(handle, 4, text); }
void WriteDebug(void* handle, const wchar_t* text) { FileLogger::WriteToHandle(handle, 5, text); }

}  // namespace

// Affects loggers created afterwards; existing ones keep the level and path they copied. A null
// path is stored as empty, which makes new loggers write nothing.
void ConfigureFileLogger(const wchar_t* path, std::int32_t level, const char* /*locale*/) {
  Configuration& config = Config();
  std::lock_guard<std::mutex> lock(config.mutex);
  config.level = level;
  config.path = path != nullptr ? path : L"";
}

void GetFileLoggerCallbacks(LogCallbackTable* table) {
  if (table == nullptr) return;
  *table = LogCallbackTable{};
  table->create = &FileLogger::Create;
  table->destroy = &FileLogger::Destroy;
  table->isFatalEnabled = &IsFatalEnabled;
  table->isErrorEnabled = &IsErrorEnabled;
  table->isWarnEnabled = &IsWarnEnabled;
  table->isInfoEnabled = &IsInfoEnabled;
  table->isDebugEnabled = &IsDebugEnabled;
  table->writeFatal = &WriteFatal;
  table->writeError = &WriteError;
  table->writeWarn = &WriteWarn;
  table->writeInfo = &WriteInfo;
  table->writeDebug = &WriteDebug;
}

FileLogger::FileLogger(std::int32_t level, std::wstring path, std::wstring name)
    : level_(level), path_(std::move(path)), name_(std::move(name)) {}

int FileLogger::Create(const wchar_t* name, void** handle) {
  if (handle == nullptr) return 0;
  Configuration& config = Config();
  std::lock_guard<std::mutex> lock(config.mutex);
  std::wstring loggerName =
      (name == nullptr || name[0] == L'\0') ? std::wstring(L"null") : std::wstring(name);
  std::unique_ptr<FileLogger> logger(new (std::nothrow)
                                         FileLogger(config.level, config.path, std::move(loggerName)));
  if (!logger) return 0;
  // The unique_ptr still owns the logger here, so it is freed if the insertion throws. Ownership
  // passes to the caller's handle after registration.
  config.live.insert(logger.get());
  *handle = logger.release();
  return 1;
}

void FileLogger::Destroy(void* handle) {
  Configuration& config = Config();
  std::lock_guard<std::mutex> lock(config.mutex);
  // An unregistered handle yields an empty pointer, and nothing is deleted. Otherwise the entry is
  // erased first and the logger deleted at scope end, before the lock is released because the lock
  // was declared earlier.
  std::unique_ptr<FileLogger> logger(FromHandleLocked(handle));
  if (logger) config.live.erase(logger.get());
}

// The lock ends with this call, so the caller must ensure that the logger is not destroyed while
// the returned pointer is in use.
FileLogger* FileLogger::FromHandle(void* handle) {
  std::lock_guard<std::mutex> lock(Config().mutex);
  return FromHandleLocked(handle);
}

// Only registered handles are read, so a stale or foreign pointer is rejected without
// touching its memory.
FileLogger* FileLogger::FromHandleLocked(void* handle) {
  if (handle == nullptr || Config().live.count(handle) == 0) return nullptr;
  auto* logger = static_cast<FileLogger*>(handle);
  if (logger->checkWord1_ != kCheckWord1 || logger->checkWord2_ != kCheckWord2) return nullptr;
  return logger;
}

std::wstring FormatFileLogLine(const FileLogLineFields& f, std::int32_t kind, const std::wstring& name,
                               const wchar_t* text) {
  wchar_t stamp[64];
  // The size arguments count wide characters, not bytes, hence the division. A finished line looks
  // like "2024-03-07 09:05:02,004 [120-121] WARN  app - text", the level name padded to five
  // places.
  std::swprintf(stamp, sizeof(stamp) / sizeof(stamp[0]), L"%04hu-%02hu-%02hu %02hu:%02hu:%02hu,%03hu ",
                f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond);
  wchar_t ids[64];
  std::swprintf(ids, sizeof(ids) / sizeof(ids[0]), L"[%lu-%lu] %-5ls ", f.processId, f.threadId,
                LevelName(kind));
  std::wstring line = stamp;
  line += ids;
  line += name;
  line += L" - ";
  line += text != nullptr ? text : L"";
  return line;
}

void FileLogger::WriteToHandle(void* handle, std::int32_t kind, const wchar_t* text) {
  // Saved before the clock is read: the first localtime_r may set errno (time-zone file).
  int savedErrno = errno;
  // The time is taken before waiting for the lock, so under contention lines may land in the file
  // slightly out of time order.
  FileLogLineFields fields = NowFields();
  {
    // The handle is checked and used under one lock, so Destroy cannot interleave.
    std::lock_guard<std::mutex> lock(Config().mutex);
    const FileLogger* logger = FromHandleLocked(handle);
    if (logger != nullptr) logger->AppendLocked(fields, kind, text);
  }
  // Restores errno so that logging a failed call does not disturb the error code the caller may
  // still want to read.
  errno = savedErrno;
}

// Unlike WriteToHandle this does not consult the register, so the logger must be known to be
// alive.
void FileLogger::Write(std::int32_t kind, const wchar_t* text) const {
  int savedErrno = errno;
  FileLogLineFields fields = NowFields();
  {
    std::lock_guard<std::mutex> lock(Config().mutex);
    AppendLocked(fields, kind, text);
  }
  errno = savedErrno;
}

// The caller must hold the configuration mutex; it keeps records from different threads of this
// process apart.
void FileLogger::AppendLocked(const FileLogLineFields& fields, std::int32_t kind, const wchar_t* text) const {
  // Level 3 lets kinds 1 to 3 through; level 0 or below silences the logger.
  if (level_ <= 0 || kind > level_) return;
  std::string path = qorstd::WideToUtf8(path_);
  if (path.empty()) return;
  // A new log is the user's alone (0600), as every other file the library writes; an
  // existing one keeps the mode it has.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the record is lost; the next one tries again
  // Once fdopen succeeds, the stream owns the descriptor and fclose closes both. If it fails, the
  // descriptor is still ours and has to be closed by hand.
  std::unique_ptr<std::FILE, FileClose> file(::fdopen(fd, "a"));
  if (!file) {
    ::close(fd);
    return;
  }
  std::string line = qorstd::WideToUtf8(FormatFileLogLine(fields, kind, name_, text));
  line += '\n';
  // The record goes into the stream's buffer, and whatever remains there is flushed by fclose on
  // return, while the caller still holds the mutex.
  std::fwrite(line.data(), 1, line.size(), file.get());
}
