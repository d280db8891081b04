#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "extapi/ContentStore.h"
#include "extapi/ExtLogging.h"
#include "extapi/MrvxException.h"
#include "extapi/ResultCodes.h"

namespace MrvxApi {

// The first family's text of a result code (language 2), or "" when it has none.
std::wstring GetErrorText(std::int32_t code);

// How a content argument appears in an entry log: "null", the identifier itself, or the
// length of the text in bytes. Content itself is never logged.
std::wstring ShowContent(const char* content);

// A content argument resolved to its Base64 text: a stored entry for an identifier (held,
// not copied), else the caller's text itself (borrowed, not copied).
class ResolvedContent {
 public:
  // Throws the integer code 0x87820013 for an identifier that is not stored.
  explicit ResolvedContent(const char* content);
  // NUL-terminated; valid while this object and the caller's argument live.
  const char* Chars() const { return entry_ ? entry_->data.c_str() : text_; }
  std::string_view Text() const { return Chars(); }
  // The stored entry, or null when the argument was Base64 text.
  const std::shared_ptr<const ContentEntry>& Entry() const { return entry_; }

 private:
  std::shared_ptr<const ContentEntry> entry_;
  const char* text_ = "";
};

enum class ExitLog {
  kFull,        // success: "%ls: response %ls"; failure: "%ls: err=0x%08X %ls"
  kNoResponse,  // success: nothing; failure as kFull
  kCodeOnly,    // success: nothing; failure: "%ls: err=0x%08X"
};

// The frame every Mrvx export follows: entry record, argument checks, the work inside one
// protected region that turns exceptions into result codes, the exit record.
class ExportFrame {
 public:
  explicit ExportFrame(const char* exportName);

  const CallbackLogger& Log() const { return *logger_; }
  const wchar_t* Name() const { return name_.c_str(); }

  // True when the entry record is written: only then are its arguments (a content's length,
  // which costs a pass over the whole text) worth making.
  bool EntryLogged() const { return logger_->IsDebugEnabled(); }
  // LogDebugF with the export's name as the first argument.
  template <typename... Args>
  void Entry(const wchar_t* format, Args... args) const {
    if (logger_->IsDebugEnabled()) logger_->LogDebugF(format, Name(), args...);
  }
  // LogDebug of the bare name.
  void EntryName() const;
  // LogError of the fixed text; returns 0x87820011.
  std::int32_t InvalidArgument(const wchar_t* text) const;
  // 0 when the text is null or UTF-8 of Unicode scalar values, else InvalidArgument naming
  // it: caller text is refused before the export acts, never emptied.
  std::int32_t CheckText(const char* text, const wchar_t* name) const;
  void Error(const wchar_t* text) const;
  // "error: %ls %ls" with the exception's description and message.
  void LogException(const MrvxException& e) const;

  // Runs the work (returning a result code) and turns whatever it throws into a code:
  // MrvxException (logged "error: %ls %ls"), integer codes, no memory, anything else.
  template <typename Work>
  std::int32_t Run(Work&& work) const {
    try {
      return work();
    } catch (const MrvxException& e) {
      LogException(e);
      return e.GetResultCode();
    } catch (std::int32_t code) {
      return code;
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    } catch (...) {
      return kUnspecified;
    }
  }

  // As much of a text response as the exit record shows, and one byte more to tell that it
  // was cut: a long answer (a signed document) is not measured whole for it.
  static std::string_view ShownPart(const char* text);
  // The exit record; returns the code.
  std::int32_t Finish(std::int32_t code, std::string_view response = {}, ExitLog mode = ExitLog::kFull) const;
  std::int32_t FinishWide(std::int32_t code, const std::wstring& response,
                          ExitLog mode = ExitLog::kFull) const;

 private:
  std::wstring name_;
  std::shared_ptr<const CallbackLogger> logger_;
};

}  // namespace MrvxApi
