#pragma once

// The request body of an upload: one part with its headers, alone (HttpPost) or as a
// multipart/form-data request (HttpMultipartPost).

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "extapi/HttpClient.h"
#include "foundation/logging/CallbackLogger.h"

namespace MrvxApi {

class HttpPost {
 public:
  HttpPost(QORHttp::HttpClient* client, std::wstring url, std::wstring contentType, std::wstring name,
           std::wstring fileName, std::wstring fileNameExt, std::vector<std::uint8_t> data, bool base64);
  virtual ~HttpPost();
  HttpPost(const HttpPost&) = delete;
  HttpPost& operator=(const HttpPost&) = delete;

  // Posts the part alone. It names no content type, so the client refuses it.
  virtual QORHttp::HttpResponse Send();
  // The part's header lines, an empty line, the data and a line end.
  virtual void WriteBody(std::ostream& out);

 protected:
  // Lines 2 to 6 of a part (Content-Type to the empty line), logged and as UTF-8.
  std::string PartHeaders();

  std::wstring url;
  std::wstring contentType;
  std::wstring name;
  std::wstring fileName;
  std::wstring fileNameExt;
  std::vector<std::uint8_t> data;
  bool base64;
  QORHttp::HttpClient* client;
  CallbackLogger logger;
};

class HttpMultipartPost : public HttpPost {
 public:
  // Makes a boundary candidate; the default is "--" + the time in seconds + 16 random bytes
  // in hexadecimal + "--".
  using BoundaryMaker = std::function<std::wstring()>;

  using HttpPost::HttpPost;

  // Sends the part as multipart/form-data under a fresh boundary that no line of the data
  // begins with.
  QORHttp::HttpResponse Send() override;
  void WriteBody(std::ostream& out) override;

  const std::wstring& Boundary() const { return boundary; }
  // Tests fix the boundaries; null restores the default.
  static void SetBoundaryMaker(BoundaryMaker maker);

 private:
  std::wstring boundary;
};

// The default boundary candidate.
std::wstring MakeRandomBoundary();

// Header parameter forms: quoted values with '"', CR and LF percent-encoded (as browsers
// do), NUL dropped; unquoted values and the content type with CR, LF and NUL dropped.
std::wstring QuotedParameterValue(const std::wstring& value);
std::wstring HeaderSafeValue(const std::wstring& value);

// True when some line of the data (the first, or one after a LF) begins with "--" + boundary.
bool DataHasDelimiter(const std::vector<std::uint8_t>& data, const std::string& boundary);

}  // namespace MrvxApi
