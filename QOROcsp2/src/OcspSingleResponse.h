#pragma once

#include <openssl/ocsp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logging/CallbackLogger.h"
#include "platform/common/OsslPtr.h"

namespace QOROcsp2Lib {

// One SingleResponse: status 0 good, 1 revoked, 2 unknown; times in seconds since 1970
// UTC (-1 for a time text that cannot be read).
class OcspSingleResponse {
 public:
  // Null: 102 "pSingleResp=NULL"; an unreadable status or CertID: 137.
  explicit OcspSingleResponse(OCSP_SINGLERESP* single);
  OcspSingleResponse(const OcspSingleResponse& other);
  OcspSingleResponse& operator=(const OcspSingleResponse& other);
  virtual ~OcspSingleResponse();

  std::int32_t GetCertificateStatus() const { return m_nCertStatus; }
  std::int64_t GetThisUpdate() const { return m_dtThisUpdate; }
  std::int64_t GetNextUpdate() const { return m_dtNextUpdate; }             // 0 when absent
  std::int64_t GetRevocationTime() const { return m_dtRevocationTime; }     // 0 when not revoked
  std::int32_t GetRevocationReason() const { return m_nRevocationReason; }  // -1: none
  const std::vector<unsigned char>& GetIssuerNameHash() const { return issuerNameHash_; }
  const std::vector<unsigned char>& GetIssuerKeyHash() const { return issuerKeyHash_; }
  const BIGNUM* GetCertificateSerialNumber() const { return serialNumber_.get(); }
  // Serial number of the certificate the response is about, in decimal; "" when none.
  std::string GetCertificateSerialNumberDec() const;
  // Against the current time with the leeway: thisUpdate not later than now + leeway,
  // nextUpdate (when present) not earlier than now - leeway, and not before thisUpdate.
  // A thisUpdate that is unset or unreadable (<= 0) fails too: 138.
  void CheckValidity(long leewaySeconds) const;

 private:
  std::unique_ptr<CallbackLogger> logger_;
  std::int64_t m_dtThisUpdate = 0;
  std::int64_t m_dtNextUpdate = 0;
  std::int64_t m_dtRevocationTime = 0;
  std::int32_t m_nRevocationReason = -1;
  std::int32_t m_nCertStatus = 2;
  platform::BignumPtr serialNumber_;
  std::vector<unsigned char> issuerNameHash_;
  std::vector<unsigned char> issuerKeyHash_;
};

}  // namespace QOROcsp2Lib
