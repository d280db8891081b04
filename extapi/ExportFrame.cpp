/*
 * Carries an export call from its entry record to its exit record. The export builds an
 * ExportFrame, checks its text arguments, does its work inside Run and hands the resulting code to
 * Finish or FinishWide, which log it and return it unchanged. ResolvedContent and ShowContent both
 * take a content argument as either a stored identifier or the text itself.
 */
#include "extapi/ExportFrame.h"

#include <cstring>

#include "extapi/MorvaneLib.h"
#include "extapi/TextHelpers.h"
#include "foundation/qorstd/Convert.h"

namespace MrvxApi {
namespace {

// Longest response shown in an exit record, in bytes.
constexpr std::size_t kMaxLoggedResponse = 256;

}  // namespace

std::wstring GetErrorText(std::int32_t code) {
  std::wstring text;
  if (MorvaneLib::Instance().GetErrorMessage(code, 2, text) != kOk) return {};
  return text;
}

std::wstring ShowContent(const char* content) {
  if (content == nullptr) return L"null";
  if (IsContentId(content)) return NarrowToWide(content);
  return std::to_wstring(std::char_traits<char>::length(content));
}

ResolvedContent::ResolvedContent(const char* content) {
  if (IsContentId(content)) {
    entry_ = ContentStore::Instance().Find(content);
    // Run turns this integer into the result code, so construct the object inside the work given
    // to Run.
    if (!entry_) throw kContentNotFound;
  } else if (content != nullptr) {
    text_ = content;
  }
}

std::string_view ExportFrame::ShownPart(const char* text) {
  // A text of 10000 bytes gives a view of 257, enough for Finish to see that it exceeds 256 and
  // add the dots.
  return text == nullptr ? std::string_view()
                         : std::string_view(text, ::strnlen(text, kMaxLoggedResponse + 1));
}

// The logger is held for the frame's life, so a callback table set during the call does not affect
// its records.
ExportFrame::ExportFrame(const char* exportName) : name_(NarrowToWide(exportName)), logger_(ExtLogger()) {}

void ExportFrame::EntryName() const {
  if (logger_->IsDebugEnabled()) logger_->LogDebug(Name());
}

void ExportFrame::Error(const wchar_t* text) const {
  if (logger_->IsErrorEnabled()) logger_->LogError(text);
}

std::int32_t ExportFrame::InvalidArgument(const wchar_t* text) const {
  Error(text);
  return kInvalidArgument;
}

std::int32_t ExportFrame::CheckText(const char* text, const wchar_t* name) const {
  if (text != nullptr && !qorstd::IsUnicodeText(std::string_view(text)))
    return InvalidArgument((std::wstring(name) + L": not UTF-8 text").c_str());
  return kOk;
}

void ExportFrame::LogException(const MrvxException& e) const {
  if (logger_->IsErrorEnabled())
    logger_->LogErrorF(L"error: %ls %ls", e.GetDescription().c_str(), e.GetMessage().c_str());
}

std::int32_t ExportFrame::Finish(std::int32_t code, std::string_view response, ExitLog mode) const {
  if (code == kOk) {
    if (mode == ExitLog::kFull && logger_->IsInfoEnabled()) {
      std::string shown(response.substr(0, kMaxLoggedResponse));
      // Cut at a character boundary so the shown part still converts.
      if (shown.size() < response.size()) {
        while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
        // The lead byte goes once its continuation bytes are gone: a cut after E2 82 leaves 254 of
        // 256 bytes. A multi-byte character ending exactly at the cut is dropped too.
        if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
      }
      std::wstring wide = NarrowToWide(shown.c_str());
      if (response.size() > kMaxLoggedResponse) wide += L"...";
      logger_->LogInfoF(L"%ls: response %ls", Name(), wide.c_str());
    }
    return code;
  }
  if (logger_->IsErrorEnabled()) {
    if (mode == ExitLog::kCodeOnly)
      logger_->LogErrorF(L"%ls: err=0x%08X", Name(), static_cast<unsigned>(code));
    else
      logger_->LogErrorF(L"%ls: err=0x%08X %ls", Name(), static_cast<unsigned>(code),
                         GetErrorText(code).c_str());
  }
  return code;
}

std::int32_t ExportFrame::FinishWide(std::int32_t code, const std::wstring& response, ExitLog mode) const {
  if (code == kOk && mode == ExitLog::kFull && logger_->IsInfoEnabled()) {
    logger_->LogInfoF(L"%ls: response %ls", Name(), response.c_str());
    return code;
  }
  // A successful kFull call gets here only when info logging was off; kNoResponse keeps Finish
  // from logging an empty response if the level has changed since.
  return Finish(code, std::string_view(),
                mode == ExitLog::kFull && code == kOk ? ExitLog::kNoResponse : mode);
}

}  // namespace MrvxApi
