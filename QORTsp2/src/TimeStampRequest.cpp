/*
 * Builds the DER of a time-stamp request from the public fields the caller has filled in. Encode
 * checks them first, then has a TS_REQ built and serializes it; it changes no member, so it can be
 * repeated.
 */
#include "QORTsp2/src/TimeStampRequest.h"

#include <openssl/ts.h>

#include <climits>

#include "QORTsp2/src/TspException.h"
#include "opensslext/qor_ts_req.h"
#include "platform/common/OsslPtr.h"

namespace QORTsp2Lib {

TimeStampRequest::~TimeStampRequest() = default;

std::vector<unsigned char> TimeStampRequest::Encode() const {
  if (imprint.hashedMessage.empty() || imprint.algorithm == tspHashNone) ThrowTspException(102, L"");
  if (imprint.hashedMessage.size() > static_cast<std::size_t>(EVP_MAX_MD_SIZE)) ThrowTspException(102, L"");
  if (nonce.size() > kMaxNonceBytes) ThrowTspException(103, L"nonce");
  platform::BignumPtr number;
  // An empty nonce leaves number null. Leading zero bytes are lost in the BIGNUM, so
  // VerifyImprintAndNonce strips them before it compares.
  if (!nonce.empty()) {
    number.reset(BN_bin2bn(nonce.data(), static_cast<int>(nonce.size()), nullptr));
    if (!number) ThrowTspException(113, L"");
  }
  const std::string algorithm = TspHash::GetHashAlgName(imprint.algorithm);
  std::unique_ptr<TS_REQ, platform::OsslDeleter<TS_REQ_free>> request(QOR_TS_CreateRequestFromHash(
      imprint.hashedMessage.data(), static_cast<int>(imprint.hashedMessage.size()), algorithm.c_str(),
      policy.empty() ? nullptr : policy.c_str(), number.get(), certReq ? 1 : 0));
  if (!request) ThrowTspException(113, L"");
  // The call with a null output only measures. The second one writes and advances cursor, which is
  // therefore separate from der.
  const int length = i2d_TS_REQ(request.get(), nullptr);
  if (length <= 0) ThrowTspException(113, L"");
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  unsigned char* cursor = der.data();
  if (i2d_TS_REQ(request.get(), &cursor) != length) ThrowTspException(113, L"");
  return der;
}

}  // namespace QORTsp2Lib
