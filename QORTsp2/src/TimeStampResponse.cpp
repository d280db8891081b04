/*
 * Decodes a time-stamp response into plain members and hands an embedded token, re-encoded as DER,
 * to TimeStampToken. Decode resets the members first and fills the status, failure bit and summary
 * before it touches the token, so these stay readable when the token's decoding throws.
 */
#include "QORTsp2/src/TimeStampResponse.h"

#include <openssl/cms.h>

#include <climits>
#include <memory>

#include "QORTsp2/src/TspException.h"
#include "opensslext/qor_ts_resp.h"
#include "platform/common/OsslPtr.h"

namespace QORTsp2Lib {
namespace {

// The failure bits the library knows, in the order they are looked for.
constexpr int kFailureBits[] = {0, 2, 5, 14, 15, 16, 17, 25};

}  // namespace

TimeStampResponse::~TimeStampResponse() = default;

const char* TimeStampResponse::StatusName(int value) {
  switch (value) {
    case 0:
      return "PKIS_granted";
    case 1:
      return "PKIS_grantedWithMods";
    case 2:
      return "PKIS_rejection";
    case 3:
      return "PKIS_waiting";
    case 4:
      return "PKIS_revocationWarning";
    case 5:
      return "PKIS_revocationNotification";
    default:
      return "";
  }
}

const char* TimeStampResponse::FailureName(int bit) {
  switch (bit) {
    case 0:
      return "PKIFI_badAlg";
    case 2:
      return "PKIFI_badRequest";
    case 5:
      return "PKIFI_badDataFormat";
    case 14:
      return "PKIFI_timeNotAvailable";
    case 15:
      return "PKIFI_unacceptedPolicy";
    case 16:
      return "PKIFI_unacceptedExtension";
    case 17:
      return "PKIFI_addInfoNotAvailable";
    case 25:
      return "PKIFI_systemFailure";
    default:
      return "";
  }
}

void TimeStampResponse::Decode(const std::vector<unsigned char>& bytes) {
  token.Clear();
  hasToken = false;
  status = 0;
  statusText.clear();
  failureInfo = 0;
  summary.clear();
  if (bytes.empty()) ThrowTspException(116, L"");
  if (bytes.size() > static_cast<std::size_t>(LONG_MAX)) ThrowTspException(116, L"");

  const unsigned char* cursor = bytes.data();
  std::unique_ptr<QOR_TS_RESP, platform::OsslDeleter<QOR_TS_RESP_free>> response(
      d2i_QOR_TS_RESP(nullptr, &cursor, static_cast<long>(bytes.size())));
  if (!response) ThrowTspException(107, L"");
  ASN1_BIT_STRING* failInfo = nullptr;
  char* text = nullptr;
  const long value = QOR_TS_RESP_GetStatusInfo(response.get(), &failInfo, &text);
  // Both outputs get an owner before the first check that can throw, so they are freed on each
  // path.
  std::unique_ptr<ASN1_BIT_STRING, platform::OsslDeleter<ASN1_BIT_STRING_free>> failInfoOwner(failInfo);
  platform::OsslBuffer<char> textOwner(text);
  if (value < 0 || value > 5) ThrowTspException(117, L"");
  status = static_cast<std::int32_t>(value);
  // Statuses 0 and 1 are the granted ones; the failure bit and the text are taken over only from 2
  // up.
  if (status >= 2) {
    if (failInfo != nullptr) {
      bool found = false;
      // The first known bit wins: with bits 2 and 14 set, failureInfo becomes 2.
      for (int bit : kFailureBits) {
        if (ASN1_BIT_STRING_get_bit(failInfo, bit) == 1) {
          failureInfo = bit;
          found = true;
          break;
        }
      }
      if (!found) ThrowTspException(117, L"");
    }
    if (text != nullptr) statusText = text;
  }
  // Status 2 with bit 2 and the text "bad" gives "2:PKIS_rejection, 2: PKIFI_badRequest, bad".
  summary = std::to_string(status) + ":" + StatusName(status) + ", " + std::to_string(failureInfo) + ": " +
            FailureName(failureInfo) + ", " + statusText;

  // The pointer is borrowed from response. A response without a token is valid and ends here with
  // hasToken false.
  CMS_ContentInfo* contentInfo = response->token;
  if (contentInfo == nullptr) return;
  const int length = i2d_CMS_ContentInfo(contentInfo, nullptr);
  if (length <= 0) ThrowTspException(114, L"");
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_CMS_ContentInfo(contentInfo, &out) != length) ThrowTspException(114, L"");
  // hasToken is set only after the decoding has succeeded.
  token.Decode(der);
  hasToken = true;
}

}  // namespace QORTsp2Lib
