// MrvxInitializeLibrary, MrvxFinalizeLibrary, MrvxLogClear, MrvxLogGetContent.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "Mrvx.h"
#include "extapi/ExportFrame.h"
#include "extapi/FileHelpers.h"
#include "extapi/HttpLogging.h"
#include "extapi/LibraryPaths.h"
#include "extapi/LibraryVersion.h"
#include "extapi/MorvaneLib.h"
#include "extapi/Preview.h"
#include "extapi/PropertyStore.h"
#include "extapi/TextHelpers.h"
#include "foundation/logging/FileLogger.h"
#include "opensslext/qor_obj.h"

using namespace MrvxApi;

namespace {

constexpr std::size_t kLogTailBytes = 2048;
constexpr std::int32_t kFileLogLevel = 5;

// The threads on which the start-up succeeded; the lock also serialises the start-up and
// the shutdown.
struct ThreadRegistry {
  std::mutex mutex;
  std::vector<std::uint64_t> threads;
};

ThreadRegistry& Registry() {
  static auto* registry = new ThreadRegistry;
  return *registry;
}

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

// Cuts the log to its tail and points the file logger and the family's loggers at it; the
// table stays zero when the log cannot be cut.
LogCallbackTable SetUpFileLog(const std::wstring& logFile) {
  LogCallbackTable table{};
  if (PathExists(logFile) && !TrimFileToTail(logFile, kLogTailBytes)) return table;
  GetFileLoggerCallbacks(&table);
  ConfigureFileLogger(logFile.c_str(), kFileLogLevel, "");
  QORHttp::InitHttpLogging(&table);
  InitializeExtendedApiLogging(&table);
  return table;
}

// Finds the user's folders and makes them, works out the host's paths, cuts the log to its
// tail and points the loggers at it, then starts the first family and gives it the log.
// firstFamilyCalled tells whether the first family's start was reached.
std::int32_t StartUp(const std::wstring& homePath, const std::wstring& logPath, bool& firstFamilyCalled) {
  // Without an absolute home folder the user's folders would lie in the working folder; in
  // one that is no folder every save of the properties would fail. Nothing is made then.
  const std::optional<UserFolders> user = UserFoldersFromEnvironment();
  if (!user) {
    ExportFrame("MrvxInitializeLibrary")
        .Error(L"no home folder: HOME is not an absolute path and the user's password entry names none");
    return kInitFailed;
  }
  if (const std::wstring problem = ProfileFolderProblem(user->profile); !problem.empty()) {
    ExportFrame("MrvxInitializeLibrary")
        .Error((L"the home folder " + ShowPath(user->profile) + L" " + problem).c_str());
    return kInitFailed;
  }
  auto& paths = LibraryPaths::Instance();
  paths.Set(homePath, logPath, *user);
  const LibraryPathValues values = paths.Get();
  const LogCallbackTable table = SetUpFileLog(values.logFile);

  ExportFrame frame("MrvxInitializeLibrary");
  frame.EntryName();
  if (frame.Log().IsInfoEnabled())
    frame.Log().LogInfoF(L"%ls initializing... (homePath=%ls)",
                         NarrowToWide(GetVersionText().c_str()).c_str(), values.homeFolder.c_str());
  InitializePaths initialize;
  initialize.homeFolder = values.homeFolder;
  firstFamilyCalled = true;
  const std::int32_t rc = MorvaneLib::Instance().Initialize(initialize);
  std::wstring version;
  MorvaneLib::Instance().GetVersion(version);
  if (frame.Log().IsInfoEnabled()) frame.Log().LogInfoF(L"init %ls done", version.c_str());
  if (rc == kOk) MorvaneLib::Instance().InitializeLogging(&table);
  return rc;
}

}  // namespace

MRVX_API int32_t MrvxInitializeLibrary(const char* homePath, const char* logPath) {
  auto& registry = Registry();
  std::lock_guard lock(registry.mutex);
  const std::uint64_t thread = CurrentThreadId();
  if (std::find(registry.threads.begin(), registry.threads.end(), thread) != registry.threads.end())
    return kOk;

  // Paths that are no text are refused before anything starts or is deleted; the paths of
  // an earlier start stay.
  std::wstring home;
  std::wstring log;
  try {
    home = FromUtf8(homePath, L"homePath");
    log = FromUtf8(logPath, L"logPath");
  } catch (const MrvxException& e) {
    ExportFrame("MrvxInitializeLibrary").LogException(e);
    return e.GetResultCode();
  }

  QOR_OpenSSL_SSL_Startup();
  std::int32_t rc = kInvalidArgument;
  bool firstFamilyCalled = false;
  if (homePath != nullptr) {
    try {
      rc = StartUp(home, log, firstFamilyCalled);
    } catch (const MrvxException& e) {
      ExportFrame("MrvxInitializeLibrary").LogException(e);
      rc = e.GetResultCode();
    } catch (...) {
      rc = kInitFailed;
    }
  }
  const LibraryPathValues paths = LibraryPaths::Instance().Get();
  if (rc == kOk) {
    try {
      PropertyStore::Instance().SetCfgPath(paths.profileFolder);
      PropertyStore::Instance().Load();
    } catch (...) {
      // A missing or broken properties file leaves the history empty.
    }
  }
  try {
    DeletePreviewFiles(paths.tempFolder);
  } catch (...) {
  }
  ExportFrame frame("MrvxInitializeLibrary");
  if (rc == kOk) {
    registry.threads.push_back(thread);
    if (frame.Log().IsInfoEnabled()) frame.Log().LogInfo(L"initialized successfully");
    return kOk;
  }
  // A failed first start leaves nothing to finalise (the font may fail after the first
  // family started); a thread that started before keeps the library running.
  if (firstFamilyCalled && registry.threads.empty()) {
    try {
      MorvaneLib::Instance().Finalize();
    } catch (...) {
    }
  }
  return frame.Finish(rc, {}, ExitLog::kCodeOnly);
}

MRVX_API int32_t MrvxFinalizeLibrary() {
  auto& registry = Registry();
  std::lock_guard lock(registry.mutex);
  QOR_OpenSSL_Crypto_Cleanup();
  try {
    DeletePreviewFiles(LibraryPaths::Instance().Get().tempFolder);
    ReapPreviewChildren();
  } catch (...) {
  }
  const std::int32_t rc = MorvaneLib::Instance().Finalize();
  // The first family is down for every thread: no thread stays recorded as started.
  if (rc == kOk) registry.threads.clear();
  return rc;
}

MRVX_API int32_t MrvxLogClear() {
  const std::wstring logFile = LibraryPaths::Instance().Get().logFile;
  if (!logFile.empty()) RemoveFile(logFile);
  return kOk;
}

MRVX_API int32_t MrvxLogGetContent(char** content) {
  if (content == nullptr) return kInvalidArgument;
  try {
    std::vector<std::uint8_t> bytes;
    const std::wstring logFile = LibraryPaths::Instance().Get().logFile;
    if (logFile.empty() || !ReadFileBytes(logFile, bytes)) return kOk;
    bytes.push_back(0);
    return CopyResultText(reinterpret_cast<const char*>(bytes.data()), content);
  } catch (...) {
    return kNoMemory;
  }
}
