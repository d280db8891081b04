/*
 * Moves contents between HTTP and the entry form of the store. A download fills the caller's entry
 * from the reply, and an upload turns an entry back into body bytes for a multipart post. The
 * base64Transfer flag set by the download decides whether the upload decodes the text. The cookie
 * is shared by the whole process and is copied in and out under its own mutex.
 */
#include "extapi/ContentTransfer.h"

#include <mutex>

#include "extapi/HttpBase64.h"
#include "extapi/HttpMultipartPost.h"
#include "extapi/MrvxException.h"

namespace MrvxApi {
namespace {

struct Cookie {
  std::mutex mutex;
  qorstd::WipedWideText text;
};

Cookie& TheCookie() {
  static Cookie* cookie = new Cookie;  // outlives every static destructor that may log
  return *cookie;
}

void RequireClient(const QORHttp::HttpClient* client) {
  if (client == nullptr) ThrowMrvxException(MrvxException::kInvalidState, L"HTTP client is not set.");
}

}  // namespace

qorstd::WipedWideText DownloadCookie() {
  std::lock_guard<std::mutex> lock(TheCookie().mutex);
  return TheCookie().text;
}

void SetDownloadCookie(qorstd::WipedWideText cookie) {
  std::lock_guard<std::mutex> lock(TheCookie().mutex);
  TheCookie().text = std::move(cookie);
}

QORHttp::HttpResponse DownloadContent(QORHttp::HttpClient* client, const std::wstring& url,
                                      ContentEntry& entry) {
  RequireClient(client);
  // Reset comes before the cookie is set, so that it can't clear the new value.
  client->Reset();
  client->cookie = DownloadCookie();
  QORHttp::HttpResponse response = client->Get(url);
  if (response.body.empty()) ThrowMrvxException(MrvxException::kUnspecified, L"");
  std::string data;
  const bool base64 = response.IsBase64TransferEncoding();
  if (base64)
    data.assign(response.body.begin(), response.body.end());
  else
    QORHttp::EncodeBase64Bytes(response.body.data(), response.body.size(), data);
  if (data.empty()) ThrowMrvxException(MrvxException::kUnspecified, L"");
  // The identifier is taken only after the empty checks, so a refused reply uses none up. The
  // entry is filled but not stored; the caller must pass it to ContentStore::Add.
  entry.id = ContentStore::Instance().NewId();
  entry.data = std::move(data);
  entry.contentType = response.contentType;
  entry.name = response.GetName();
  entry.fileName = response.GetFileName();
  entry.fileNameExt = response.GetFileNameExt();
  entry.base64Transfer = base64 ? 1 : 0;
  return response;
}

QORHttp::HttpResponse UploadContent(QORHttp::HttpClient* client, const std::wstring& url,
                                    const ContentEntry& entry) {
  RequireClient(client);
  std::vector<std::uint8_t> bytes;
  // Text that arrived Base64 transfer-encoded goes back character for character, because decoding
  // and encoding again could change its line breaks.
  if (entry.base64Transfer != 0)
    bytes.assign(entry.data.View().begin(), entry.data.View().end());
  else
    QORHttp::DecodeBase64Text(entry.data.c_str(), bytes);
  HttpMultipartPost post(client, url, entry.contentType, entry.name, entry.fileName, entry.fileNameExt,
                         std::move(bytes), entry.base64Transfer != 0);
  return post.Send();
}

}  // namespace MrvxApi
