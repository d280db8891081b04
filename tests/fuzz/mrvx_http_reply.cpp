// The extended family's reading of HTTP replies from any server a host names: header values
// of the last header block, the Content-Disposition parameters and the response queries over
// them, and the log form of the headers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extapi/HttpClient.h"
#include "extapi/HttpHeaders.h"
#include "foundation/qorstd/Convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> headers(data, data + size);
  QORHttp::HttpResponse response;
  for (const char* name : {"X-Content-Transfer-Encoding", "Content-Transfer-Encoding"}) {
    if (const auto value = QORHttp::FindHeaderValue(name, headers))
      response.transferEncoding = qorstd::ConvertStringToWide(*value, "char");
  }
  if (const auto type = QORHttp::FindHeaderValue("Content-Type", headers))
    response.contentType = qorstd::ConvertStringToWide(*type, "char");
  if (const auto disposition = QORHttp::FindHeaderValue("Content-Disposition", headers))
    response.dispositionParameters =
        QORHttp::ParseContentDisposition(qorstd::ConvertStringToWide(*disposition, "char"));
  if (response.dispositionParameters.size() > QORHttp::kMaxDispositionParameters) __builtin_trap();
  (void)response.GetName();
  (void)response.GetFileName();
  (void)response.GetFileNameExt();
  (void)response.IsBase64TransferEncoding();
  (void)QORHttp::HeadersForLog(headers);
  return 0;
}
