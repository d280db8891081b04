/*
 * Forwards log calls to callbacks supplied by a host. Construction copies the callback table and
 * root name from the shared state and asks the host for a handle; every later query or write goes
 * through that copy and handle. Without a handle the calls do nothing, so callers need no check of
 * their own.
 */
#include "foundation/logging/CallbackLogger.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

#include "foundation/qorstd/Convert.h"

namespace {

// Reads name[0] and name + 1, so the caller must have ruled out a null name.
std::wstring FullLoggerName(const wchar_t* name, const std::wstring& rootName) {
  if (name[0] == L'.') return std::wstring(name + 1);
  if (rootName.empty()) return std::wstring(name);
  return rootName + L"." + name;
}

}  // namespace

CallbackLogger::CallbackLogger(const LoggingState& state, const wchar_t* name)
    : formatCapacity_(state.GetOptions().formatCapacity) {
  std::wstring rootName;
  state.Snapshot(table_, rootName);
  // A table that cannot create handles is cleared entirely, leaving no callback to reach.
  if (table_.create == nullptr) {
    table_ = LogCallbackTable{};
    return;
  }
  if (name == nullptr || name[0] == L'\0' || std::wcscmp(name, L".") == 0) return;

  std::wstring fullName = FullLoggerName(name, rootName);
  void* handle = nullptr;
  int created = table_.create(fullName.c_str(), &handle);
  // Unless the option asks for the whole int, just the low byte counts: a result of 0x100 is then
  // a failure.
  bool success = state.GetOptions().wholeCreateResult ? created != 0 : (created & 0xFF) != 0;
  // A handle from a failed create is dropped, so the destructor does not pass it to destroy.
  if (success) handle_ = handle;
}

CallbackLogger::~CallbackLogger() {
  if (handle_ != nullptr && table_.destroy != nullptr) table_.destroy(handle_);
}

bool CallbackLogger::Ask(LogIsEnabledCallback callback) const {
  if (handle_ == nullptr || callback == nullptr) return false;
  return (callback(handle_) & 0xFF) != 0;
}

void CallbackLogger::Write(LogWriteCallback writer, const wchar_t* text) const {
  if (handle_ == nullptr || writer == nullptr) return;
  writer(handle_, text != nullptr ? text : L"");
}

void CallbackLogger::WriteFormatted(LogWriteCallback writer, const wchar_t* format, std::va_list args) const {
  if (handle_ == nullptr || writer == nullptr) return;
  if (format == nullptr) format = L"";
  // The capacity counts wide characters including the terminator, so the longest message is one
  // shorter. A message that cannot be formatted is replaced by the fixed text below.
  std::vector<wchar_t> buffer(formatCapacity_, L'\0');
  // glibc's vswprintf fails instead of truncating when the text does not fit.
  int written = std::vswprintf(buffer.data(), buffer.size(), format, args);
  writer(handle_, written < 0 ? L"Message too long." : buffer.data());
}

// Each variadic method needs its own va_start and va_end; the macro varies just the method name
// and table slot.
#define MRV_DEFINE_FORMATTED_WRITER(Method, slot)                 \
  void CallbackLogger::Method(const wchar_t* format, ...) const { \
    std::va_list args;                                            \
    va_start(args, format);                                       \
    WriteFormatted(table_.slot, format, args);                    \
    va_end(args);                                                 \
  }

MRV_DEFINE_FORMATTED_WRITER(LogFatalF, writeFatal)
MRV_DEFINE_FORMATTED_WRITER(LogErrorF, writeError)
MRV_DEFINE_FORMATTED_WRITER(LogWarnF, writeWarn)
MRV_DEFINE_FORMATTED_WRITER(LogInfoF, writeInfo)
MRV_DEFINE_FORMATTED_WRITER(LogDebugF, writeDebug)

#undef MRV_DEFINE_FORMATTED_WRITER

void CallbackLogger::LogOpenSslErrors(const char* text) const {
  LogOpenSslErrors(std::string(text != nullptr ? text : ""));
}

void CallbackLogger::LogOpenSslErrors(const std::string& text) const {
  std::string record = GetOpenSslErrorsText(text);
  if (record.empty()) return;
  std::wstring wide = qorstd::ConvertStringToWide(record, "char");
  // Uses the unformatted writer, so percent signs in the error text stay literal.
  if (!wide.empty()) LogError(wide.c_str());
}
