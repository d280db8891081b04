/*
 * Builds the body of an upload in memory and posts it through a client that the caller owns. The
 * multipart Send chooses a boundary, announces it in the client's content type and then has
 * WriteBody frame the base class's part with the same boundary. Both Send methods reset the client
 * before setting its fields, because a reset empties them. The boundary maker is shared by the
 * whole process and guarded by a mutex.
 */
#include "extapi/HttpMultipartPost.h"

#include <openssl/rand.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <utility>

#include "extapi/ContentTransfer.h"
#include "extapi/HttpHeaders.h"
#include "extapi/HttpLogging.h"
#include "extapi/MrvxException.h"
#include "extapi/TextHelpers.h"

namespace MrvxApi {
namespace {

std::mutex& MakerMutex() {
  static std::mutex mutex;
  return mutex;
}

HttpMultipartPost::BoundaryMaker& Maker() {
  static HttpMultipartPost::BoundaryMaker maker;
  return maker;
}

// The maker runs with the lock held, so a custom maker must not call SetBoundaryMaker: the mutex
// is not recursive and the thread would block itself.
std::wstring NextBoundary() {
  std::lock_guard<std::mutex> lock(MakerMutex());
  return Maker() ? Maker()() : MakeRandomBoundary();
}

// Tries a handful of candidates; random ones collide with the data practically never.
constexpr int kBoundaryAttempts = 16;

}  // namespace

// Failing random bytes raise an exception instead of yielding a guessable boundary. The high half
// of each byte comes first, so 0xA7 is written as "a7", and 16 bytes give 32 digits.
std::wstring MakeRandomBoundary() {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1)
    ThrowMrvxException(MrvxException::kInternal, L"no random bytes for the boundary");
  std::wstring text = L"--" + std::to_wstring(static_cast<long long>(std::time(nullptr)));
  static const wchar_t kHex[] = L"0123456789abcdef";
  for (const unsigned char byte : random) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text + L"--";
}

// A bare quote would end the parameter early and a CR or LF would start a new header line. The
// value a"b becomes a%22b; a "%" already present stays as it is.
std::wstring QuotedParameterValue(const std::wstring& value) {
  std::wstring out;
  for (const wchar_t c : value) {
    if (c == L'"')
      out += L"%22";
    else if (c == L'\r')
      out += L"%0D";
    else if (c == L'\n')
      out += L"%0A";
    else if (c != L'\0')
      out += c;
  }
  return out;
}

std::wstring HeaderSafeValue(const std::wstring& value) {
  std::wstring out;
  for (const wchar_t c : value)
    if (c != L'\r' && c != L'\n' && c != L'\0') out += c;
  return out;
}

// A LF alone counts as a line end, which is stricter than looking for CR LF only.
bool DataHasDelimiter(const std::vector<std::uint8_t>& data, const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  // The size test comes first so that memcmp stays inside the data. The offset may equal the size,
  // after a final LF, and then leaves 0 bytes to compare.
  const auto matchesAt = [&](std::size_t at) {
    return data.size() - at >= delimiter.size() &&
           std::memcmp(data.data() + at, delimiter.data(), delimiter.size()) == 0;
  };
  // The data follows the empty line of the part headers, so its first byte is also a line start.
  if (matchesAt(0)) return true;
  for (std::size_t at = 0; at < data.size(); ++at)
    if (data[at] == '\n' && matchesAt(at + 1)) return true;
  return false;
}

HttpPost::HttpPost(QORHttp::HttpClient* client, std::wstring url, std::wstring contentType, std::wstring name,
                   std::wstring fileName, std::wstring fileNameExt, std::vector<std::uint8_t> data,
                   bool base64)
    : url(std::move(url)),
      contentType(std::move(contentType)),
      name(std::move(name)),
      fileName(std::move(fileName)),
      fileNameExt(std::move(fileNameExt)),
      data(std::move(data)),
      base64(base64),
      client(client),
      logger(QORHttp::HttpLogging(), L"HttpPost") {}

HttpPost::~HttpPost() = default;

// The base64 flag only picks the encoding named in the two header lines; the data is written
// unchanged, so it must already be in that form.
std::string HttpPost::PartHeaders() {
  std::wstring text;
  if (!contentType.empty()) text += L"Content-Type: " + HeaderSafeValue(contentType) + L"\r\n";
  if (!name.empty() || !fileName.empty() || !fileNameExt.empty()) {
    text += L"Content-Disposition: attachment";
    if (!name.empty()) text += L"; name=\"" + QuotedParameterValue(name) + L"\"";
    if (!fileName.empty()) text += L"; filename=\"" + QuotedParameterValue(fileName) + L"\"";
    if (!fileNameExt.empty()) text += L"; filename*=" + HeaderSafeValue(fileNameExt);
    text += L"\r\n";
  }
  const wchar_t* encoding = base64 ? L"base64" : L"binary";
  text += std::wstring(L"Content-Transfer-Encoding: ") + encoding + L"\r\n";
  text += std::wstring(L"X-Content-Transfer-Encoding: ") + encoding + L"\r\n";
  text += L"\r\n";
  if (logger.IsDebugEnabled()) logger.LogDebugF(L"HTTP header: %ls", QORHttp::OneLineForLog(text).c_str());
  return ToUtf8(text);
}

void HttpPost::WriteBody(std::ostream& out) {
  out << PartHeaders();
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out << "\r\n";
}

QORHttp::HttpResponse HttpPost::Send() {
  if (client == nullptr) ThrowMrvxException(MrvxException::kInvalidState, L"HTTP client is not set.");
  std::ostringstream body;
  WriteBody(body);
  const std::string bytes = std::move(body).str();  // the stream's buffer, not a copy
  client->Reset();
  client->cookie = DownloadCookie();
  return client->Post(url.c_str(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void HttpMultipartPost::SetBoundaryMaker(BoundaryMaker maker) {
  std::lock_guard<std::mutex> lock(MakerMutex());
  Maker() = std::move(maker);
}

// The base call ends with a line end, which puts the closing delimiter on a line of its own. The
// call is qualified because a virtual one would recurse.
void HttpMultipartPost::WriteBody(std::ostream& out) {
  const std::string narrowBoundary = ToUtf8(boundary);
  out << "--" << narrowBoundary << "\r\n";
  HttpPost::WriteBody(out);
  out << "--" << narrowBoundary << "--\r\n";
}

QORHttp::HttpResponse HttpMultipartPost::Send() {
  if (client == nullptr) ThrowMrvxException(MrvxException::kInvalidState, L"HTTP client is not set.");
  // Must be set before WriteBody runs, which reads the member.
  boundary = NextBoundary();
  // The first candidate is drawn before the loop, so at most 16 are tested; if the sixteenth also
  // occurs in the data, nothing is sent.
  for (int attempt = 1; DataHasDelimiter(data, ToUtf8(boundary)); ++attempt) {
    if (attempt == kBoundaryAttempts)
      ThrowMrvxException(MrvxException::kInternal, L"no boundary that the data does not hold");
    boundary = NextBoundary();
  }
  client->Reset();
  client->contentType = L"multipart/form-data; boundary=" + boundary;
  client->cookie = DownloadCookie();
  std::ostringstream body;
  WriteBody(body);
  // This local keeps the bytes alive until Post returns, since Post gets only a pointer and a
  // size.
  const std::string bytes = std::move(body).str();  // the stream's buffer, not a copy
  return client->Post(url.c_str(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace MrvxApi
