// MrvxContentDownload, MrvxContentUpload, MrvxSetCookie.
#include <cstring>

#include "Mrvx.h"
#include "extapi/ContentTransfer.h"
#include "extapi/CurlHttpClient.h"
#include "extapi/ExportFrame.h"
#include "extapi/HttpException.h"
#include "extapi/HttpHeaders.h"
#include "extapi/TextHelpers.h"
#include "foundation/qorstd/Convert.h"
#include "httpclient/CurlTransfer.h"

using namespace MrvxApi;

namespace {

// The URL as the entry record shows it: without user name and password.
std::wstring ShowUrl(const char* url) {
  // Null is handled here because UrlForLog is given the pointer directly.
  return url == nullptr ? L"null" : ShowText(QORHttpClientLib::UrlForLog(url).c_str());
}

// HTTP failures end as 0x87820012 with the client's description and message.
template <typename Work>
std::int32_t RunTransfer(const ExportFrame& frame, Work&& work) {
  // The HTTP exception is caught inside the work given to Run, so it gets its own code before
  // Run's handling could see it.
  return frame.Run([&]() -> std::int32_t {
    try {
      return work();
    } catch (const QORHttp::HttpException& e) {
      if (frame.Log().IsErrorEnabled())
        frame.Log().LogErrorF(L"http error: %ls %ls", e.GetDescription().c_str(), e.GetMessage().c_str());
      return kHttpFailed;
    }
  });
}

// The checks both transfers make before any network activity: 0 or 0x87820011.
std::int32_t CheckStatusAndUrl(const ExportFrame& frame, const std::int32_t* httpStatus, const char* url) {
  // The callers test url for null first, then call this before a client is made, so a refused
  // argument causes no traffic.
  if (httpStatus == nullptr) return frame.InvalidArgument(L"httpStatus is null");
  if (const std::int32_t refused = frame.CheckText(url, L"url"); refused != kOk) return refused;
  // The first character is read only after CheckText has accepted the text. An empty URL is
  // refused here by its own test.
  if (*url == '\0' || !QORHttp::IsCleanUrl(url))
    return frame.InvalidArgument(L"url is empty or holds blanks or control characters");
  return kOk;
}

// Writes the status and the reply text (headers, and the body after them when asked), then
// logs the headers with their secrets hidden and the body by its length only.
std::int32_t ReturnReply(const ExportFrame& frame, const QORHttp::HttpResponse& response, bool withBody,
                         std::int32_t* httpStatus, char** httpResponse) {
  *httpStatus = response.status;
  // Headers and body are joined as raw bytes in one text, with nothing added between them. The
  // status has already been written by then, so the caller has it even when the copy below fails.
  std::string text(response.headers.begin(), response.headers.end());
  if (withBody) text.append(response.body.begin(), response.body.end());
  const std::int32_t result = CopyResultText(text, httpResponse);
  if (result != kOk) {
    frame.Error(L"copy httpResponse string error");
    return result;
  }
  if (frame.Log().IsDebugEnabled()) {
    std::wstring shown = ShowText(QORHttp::HeadersForLog(response.headers).c_str());
    // Only the byte count is logged, since the body may be large or confidential.
    if (withBody) shown += L" (body: " + std::to_wstring(response.body.size()) + L" bytes)";
    frame.Log().LogDebugF(L"%ls: httpResponse header: %ls", frame.Name(), shown.c_str());
  }
  return kOk;
}

}  // namespace

// Downloads into a local entry, stores it, then hands out the identifier, the status and the reply
// headers in that order. If a later copy fails, the content is still stored, and contentId may
// already be set although the call returns an error.
MRVX_API int32_t MrvxContentDownload(const char* url, char** contentId, int32_t* httpStatus,
                                     char** httpResponse) {
  ExportFrame frame("MrvxContentDownload");
  frame.Entry(L"%ls: url=%ls", ShowUrl(url).c_str());
  if (url == nullptr || contentId == nullptr)
    return frame.Finish(frame.InvalidArgument(L"contentId or url is null"), {}, ExitLog::kNoResponse);
  if (const std::int32_t refused = CheckStatusAndUrl(frame, httpStatus, url); refused != kOk)
    return frame.Finish(refused, {}, ExitLog::kNoResponse);
  const std::int32_t rc = RunTransfer(frame, [&]() -> std::int32_t {
    QORHttp::CurlHttpClient client;
    ContentEntry entry;
    const QORHttp::HttpResponse response = DownloadContent(&client, FromUtf8(url, L"url"), entry);
    // Storing comes before the identifier is copied out, so an identifier the host receives can be
    // looked up at once.
    const std::string id = ContentStore::Instance().Add(std::move(entry))->id;
    const std::int32_t result = CopyResultText(id, contentId);
    if (result != kOk) {
      frame.Error(L"copy contentId string error");
      return result;
    }
    if (frame.Log().IsInfoEnabled())
      frame.Log().LogInfoF(L"%ls: response %ls", frame.Name(), ShowText(id.c_str()).c_str());
    // The body is left out of the reply text because the host can get it through the stored
    // content.
    return ReturnReply(frame, response, false, httpStatus, httpResponse);
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

// Posts a stored content and returns the status with the full reply, headers and body. Only
// identifiers are accepted here; Base64 text passed directly is refused as a bad contentId.
MRVX_API int32_t MrvxContentUpload(const char* contentId, const char* url, int32_t* httpStatus,
                                   char** httpResponse) {
  ExportFrame frame("MrvxContentUpload");
  frame.Entry(L"%ls: contentId=%ls, url=%ls", ShowText(contentId).c_str(), ShowUrl(url).c_str());
  if (contentId == nullptr || url == nullptr)
    return frame.Finish(frame.InvalidArgument(L"contentId or url is null"), {}, ExitLog::kNoResponse);
  // This tests just the prefix. An identifier with the right prefix that was never stored passes
  // here and ends as kContentNotFound at the lookup below.
  if (!IsContentId(contentId))
    return frame.Finish(frame.InvalidArgument(L"bad contentId"), {}, ExitLog::kNoResponse);
  if (const std::int32_t refused = CheckStatusAndUrl(frame, httpStatus, url); refused != kOk)
    return frame.Finish(refused, {}, ExitLog::kNoResponse);
  const std::int32_t rc = RunTransfer(frame, [&]() -> std::int32_t {
    // The entry is looked up before the client is made, so an unknown identifier opens no
    // connection. The shared pointer holds the entry until the post is finished.
    const std::shared_ptr<const ContentEntry> entry = ContentStore::Instance().Find(contentId);
    if (!entry) return kContentNotFound;
    QORHttp::CurlHttpClient client;
    const QORHttp::HttpResponse response = UploadContent(&client, FromUtf8(url, L"url"), *entry);
    // An upload stores nothing from the reply, so the body is returned here along with the
    // headers.
    return ReturnReply(frame, response, true, httpStatus, httpResponse);
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

// Replaces the cookie for the whole process. A download copies the value when it starts, so a
// change made afterwards doesn't affect a request already under way. An empty text is accepted and
// stops a cookie from being sent.
MRVX_API int32_t MrvxSetCookie(const char* data) {
  ExportFrame frame("MrvxSetCookie");
  frame.EntryName();
  if (data == nullptr) return frame.Finish(frame.InvalidArgument(L"data is null"), {}, ExitLog::kNoResponse);
  // A carriage return or line feed would end the header line in the middle of the cookie, so the
  // whole text is refused and the previous cookie stays in force.
  if (std::strpbrk(data, "\r\n") != nullptr || !qorstd::IsUnicodeText(std::string_view(data)))
    return frame.Finish(frame.InvalidArgument(L"cookie holds a line break or is no UTF-8"), {},
                        ExitLog::kNoResponse);
  return frame.Finish(frame.Run([&] {
    // The conversion result is moved into the store as a wiped text type, not as a plain wide
    // string.
    SetDownloadCookie(qorstd::ToWideWiped(data, "UTF-8"));
    return kOk;
  }),
                      {}, ExitLog::kNoResponse);
}
