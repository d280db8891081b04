// MrvxFreeBuffer, MrvxGetErrorMessage, MrvxGetAbout.
#include "Mrvx.h"
#include "extapi/ExportFrame.h"
#include "extapi/LibraryVersion.h"
#include "extapi/MorvaneLib.h"
#include "extapi/TextHelpers.h"

using namespace MrvxApi;

// Reports success whatever buffer was passed, as the release gives no result that is looked at.
MRVX_API int32_t MrvxFreeBuffer(char* buffer) {
  ExportFrame frame("MrvxFreeBuffer");
  frame.EntryName();
  ReleaseResultBuffer(buffer);
  return kOk;
}

// Works in two steps, fetching the wide text and then handing it out as UTF-8; only a failure of
// the second step is logged as an encoding error. A null target is refused before Run, so the
// lambda can pass it on.
MRVX_API int32_t MrvxGetErrorMessage(int32_t code, int32_t language, char** message) {
  ExportFrame frame("MrvxGetErrorMessage");
  frame.Entry(L"%ls: code=0x%08X, lang=%i", static_cast<unsigned>(code), language);
  if (message == nullptr) return frame.Finish(frame.InvalidArgument(L"msg is null"), {}, ExitLog::kCodeOnly);
  const std::int32_t rc = frame.Run([&] {
    std::wstring text;
    std::int32_t result = MorvaneLib::Instance().GetErrorMessage(code, language, text);
    if (result != kOk) return result;
    result = CopyResultTextUtf8(text, message);
    if (result != kOk) frame.Error(L"utf8 encode error");
    return result;
  });
  return frame.Finish(rc, {}, ExitLog::kCodeOnly);
}

MRVX_API int32_t MrvxGetAbout(char** version) {
  ExportFrame frame("MrvxGetAbout");
  frame.EntryName();
  if (version == nullptr) return frame.Finish(frame.InvalidArgument(L"version is null"));
  // Built outside the lambda because the exit record needs the same text after Run has returned.
  const std::string text = GetVersionText();
  const std::int32_t rc = frame.Run([&] {
    std::int32_t result = CopyResultText(text, version);
    if (result != kOk) frame.Error(L"utf8 encode error");
    return result;
  });
  return frame.Finish(rc, text);
}
