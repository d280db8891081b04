#pragma once

// Content download and upload: a GET whose body becomes a stored content, and a stored
// content posted back as multipart/form-data, both with the host's cookie.

#include <string>

#include "extapi/ContentStore.h"
#include "extapi/HttpClient.h"

namespace MrvxApi {

// The process-wide cookie of downloads and uploads ("" sends none).
qorstd::WipedWideText DownloadCookie();
void SetDownloadCookie(qorstd::WipedWideText cookie);

// GETs the URL into `entry` (a new identifier, the body as Base64 unless it arrived Base64
// transfer-encoded, the reply's type and names). An empty body: MrvxException 103.
QORHttp::HttpResponse DownloadContent(QORHttp::HttpClient* client, const std::wstring& url,
                                      ContentEntry& entry);

// Posts the stored entry with its type and names, labelled "base64" when it arrived so
// (its text sent unchanged), else decoded and labelled "binary".
QORHttp::HttpResponse UploadContent(QORHttp::HttpClient* client, const std::wstring& url,
                                    const ContentEntry& entry);

}  // namespace MrvxApi
