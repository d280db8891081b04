/*
 * Turns Post and Get into a call of the derived class's Request and supplies the steps that
 * Request is built from. Connect checks the URL and fills url_, path_ and secure_; BaseRequest
 * copies url_ and starts the deadline, so it has to follow a successful Connect. BoundNextAttempt
 * then shortens the time-out before an attempt, and NoteTransfer and AnsweredStatus read its
 * result. status_, StatusCode and lastError_ carry the outcome, which GetStatusText joins into one
 * text for error records.
 */
#include "httpclient/SystemHttpClient.h"

#include <strings.h>

#include "httpclient/HttpClientLogging.h"
#include "httpclient/Utils.h"

namespace QORHttpClientLib {
namespace {

// Internal statuses both back ends name alike.
constexpr SystemHttpClient::StatusName kSharedStatusNames[] = {
    {0, L"OK"},
    {-1, L"INT_LAST_ERR"},
    {-3, L"HTTP status: "},
    {-4, L"INT_INVALID_HANDLE"},
    {-5, L"INT_OPEN_REQ_ERR"},
    {-6, L"INT_SEND_REQ_ERR"},
    {-7, L"INT_READ_REQ_ERR"},
    {-8, L"Wrong Content-Type in HTTP reply."},
    {-9, L"INT_NO_CERT"},
    {-10, L"INT_NO_SERVER_URL"},
    {-11, L"INT_CRACK_URL_ERR"},
    {-12, L"INT_OPEN_ERR"},
    {-13, L"INT_CONNECT_TO_SERVER_ERR"},
};

// The back end's own table is searched before the shared one, so its name wins for a status found
// in both; null means neither table has the status.
const wchar_t* StatusNameOf(int status, const SystemHttpClient::StatusName* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (names[i].status == status) return names[i].name;
  for (const auto& shared : kSharedStatusNames)
    if (shared.status == status) return shared.name;
  return nullptr;
}

}  // namespace

SystemHttpClient::SystemHttpClient(const wchar_t* loggerName)
    : logger_(std::make_unique<CallbackLogger>(HttpClientLogging(), loggerName)) {}

SystemHttpClient::~SystemHttpClient() = default;

void SystemHttpClient::Reset() {
  HttpClient::Reset();
  status_ = 0;
  secure_ = false;
  url_.clear();
  path_.clear();
  lastError_.clear();
  StoreFlags = kDefaultStoreFlags;
}

std::vector<std::uint8_t> SystemHttpClient::Post(const wchar_t* url, const std::uint8_t* data,
                                                 std::int32_t size) {
  return Request(HttpMethod::kPost, url, data, size);
}

std::vector<std::uint8_t> SystemHttpClient::Get(const wchar_t* url) {
  return Request(HttpMethod::kGet, url, nullptr, 0);
}

int SystemHttpClient::Connect(const wchar_t* url, bool requirePath) {
  url_.clear();
  path_.clear();
  lastError_.clear();
  if (url == nullptr || url[0] == L'\0') return -10;
  const std::string narrow = Utils::ToNarrow(url, false);
  const std::size_t scheme = narrow.find("://");
  if (scheme == std::string::npos) return -11;
  const std::string name = narrow.substr(0, scheme);
  if (strcasecmp(name.c_str(), "https") == 0)
    secure_ = true;
  else if (strcasecmp(name.c_str(), "http") == 0)
    secure_ = false;
  else
    return -11;
  const std::size_t hostStart = scheme + 3;
  const std::size_t hostEnd = narrow.find_first_of("/?#", hostStart);
  if (hostEnd == hostStart) return -11;  // no host
  if (hostEnd != std::string::npos) path_ = narrow.substr(hostEnd);
  if (requirePath && (path_.empty() || path_[0] != '/')) return -11;
  url_ = narrow;
  return 0;
}

// With status_ -3 and StatusCode 404 the text is "Status: -3", a line break and "HTTP status:
// 404"; a transfer error, if one was noted, follows after a comma.
std::wstring SystemHttpClient::GetStatusText(const StatusName* names, std::size_t count) const {
  std::wstring text = L"Status: " + std::to_wstring(status_);
  if (const wchar_t* name = StatusNameOf(status_, names, count)) {
    if (status_ != 0) text += L"\n";
    text += name;
    if (status_ == -3) text += std::to_wstring(StatusCode);
  }
  if (!lastError_.empty()) text += L", " + lastError_;
  return text;
}

TransferRequest SystemHttpClient::BaseRequest() {
  TransferRequest request;
  request.url = url_;
  request.userAgent = "Mozilla/4.0 (compatible; )";
  request.bounds = {kConnectTimeoutSeconds, TotalTimeoutFor(Timeout), kStallTimeoutSeconds, MaxResponseSize};
  request.maxRedirects = kMaxRedirects;
  // The steady clock keeps the deadline unaffected by changes of the system time.
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(request.bounds.totalTimeout);
  return request;
}

// With 2.3 seconds left the attempt gets 3, and with 0.2 it gets 1 rather than 0. Only
// totalTimeout shrinks; the connect and stall limits stay as BaseRequest set them.
bool SystemHttpClient::BoundNextAttempt(TransferRequest& request) {
  const auto left = deadline_ - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) {
    lastError_ = L"the request's time bound ran out";
    return false;
  }
  // Whole seconds, rounded up: an attempt never runs past the bound by more than one.
  request.bounds.totalTimeout = static_cast<long>(std::chrono::ceil<std::chrono::seconds>(left).count());
  return true;
}

bool SystemHttpClient::CheckReplyContentType(const TransferResult& result) {
  if (ReplyContentType.empty()) return true;
  // Because of the + 1, the longest Content-Type that passes has 4095 characters.
  if (!result.hasContentType || result.contentType.size() + 1 > kContentTypeBufferSize) return false;
  if (result.contentType.find(Utils::ToNarrow(ReplyContentType, false)) != std::string::npos) return true;
  status_ = -8;
  return false;
}

// For a failed transfer only 401 and 407 count as answers; a reply with status 200 whose body
// broke off gives 0.
long SystemHttpClient::AnsweredStatus(const TransferResult& result) {
  if (result.code == CURLE_OK) return result.status;
  if (result.connectStatus == 407) return 407;
  if (result.status == 401 || result.status == 407) return result.status;
  return 0;
}

void SystemHttpClient::NoteTransfer(const TransferResult& result) {
  if (result.code == CURLE_OK) {
    // Clearing here keeps the error of an earlier attempt out of the status text once a later one
    // gets through.
    lastError_.clear();
    return;
  }
  lastError_ =
      L"curl " + std::to_wstring(static_cast<int>(result.code)) + L" (" +
      Utils::ToWide(result.errorText.empty() ? curl_easy_strerror(result.code) : result.errorText, "char") +
      L")";
  if (result.bodyTooLarge)
    lastError_ += L" reply larger than " + std::to_wstring(MaxResponseSize) + L" bytes";
}

}  // namespace QORHttpClientLib
