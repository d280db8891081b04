#pragma once

// The decoded OCSP response that path validation and the stores use. This is the
// narrow part of the OCSP library's response class that the crypto core needs; the
// OCSP library's full class takes its place when it lands (same names and members).

#include <openssl/bn.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/qorstd/QORVector.h"

namespace QOROcsp2Lib {

// A certificate handed to OcspResponse::Verify as trusted (an owned duplicate).
class OcspCertificate {
 public:
  // Null: OcspException 102 "pCert=NULL".
  explicit OcspCertificate(const X509* cert);
  OcspCertificate(const OcspCertificate& other);
  OcspCertificate& operator=(OcspCertificate other) noexcept;
  virtual ~OcspCertificate();

  X509* GetX509() const { return cert_; }

 private:
  X509* cert_ = nullptr;
};

// One SingleResponse: status 0 good, 1 revoked, 2 unknown; times in seconds since 1970 UTC.
class OcspSingleResponse {
 public:
  explicit OcspSingleResponse(OCSP_SINGLERESP* single);
  OcspSingleResponse(const OcspSingleResponse& other);
  OcspSingleResponse& operator=(OcspSingleResponse other) noexcept;
  virtual ~OcspSingleResponse();

  std::int32_t GetCertificateStatus() const { return m_nCertStatus; }
  std::int64_t GetThisUpdate() const { return m_dtThisUpdate; }
  std::int64_t GetNextUpdate() const { return m_dtNextUpdate; }  // 0 when absent
  std::int64_t GetRevocationTime() const { return m_dtRevocationTime; }
  std::int32_t GetRevocationReason() const { return m_nRevocationReason; }  // -1: none
  // Serial number of the certificate the response is about, in decimal (101 on failure).
  std::string GetCertificateSerialNumberDec() const;
  // OCSP_check_validity against the current time with the leeway; 138 on failure.
  void CheckValidity(long leewaySeconds) const;

 private:
  std::int64_t m_dtThisUpdate = 0;
  std::int64_t m_dtNextUpdate = 0;
  std::int64_t m_dtRevocationTime = 0;
  std::int32_t m_nRevocationReason = -1;
  std::int32_t m_nCertStatus = 2;
  BIGNUM* serialNumber_ = nullptr;
};

class OcspResponse {
 public:
  OcspResponse() = default;
  OcspResponse(const OcspResponse& other) = default;
  OcspResponse& operator=(const OcspResponse& other) = default;
  virtual ~OcspResponse();

  // Same DER bytes (two responses without bytes are equal).
  bool operator==(const OcspResponse& other) const { return m_aResponse == other.m_aResponse; }

  void Clear();
  // Decodes a DER OCSPResponse; the bytes are kept even when decoding fails.
  void Decode(const unsigned char* data, std::size_t size);
  void Decode(const std::vector<unsigned char>& data) { Decode(data.data(), data.size()); }
  std::vector<unsigned char> Export() const { return m_aResponse; }
  // DER of the BasicOCSPResponse (empty for an empty response).
  std::vector<unsigned char> GetBasicResponse() const;
  std::string GetStatusString() const;
  // Signature and responder checks with the trusted certificates (none: signature only),
  // then, unless skipTimeCheck, every single response's validity with 300 s leeway.
  void Verify(const std::vector<OcspCertificate>* trusted, bool skipTimeCheck) const;

  std::int32_t GetStatus() const { return m_eStatus; }
  std::int64_t GetProducedAt() const { return producedAt_; }
  const std::wstring& GetResponderName() const { return responderName_; }
  const qorstd::QORVector<OcspSingleResponse>& GetSingleResponses() const { return m_vSingleResponses; }

 private:
  void Parse(OCSP_RESPONSE* response);

  std::vector<unsigned char> m_aResponse;
  std::int64_t producedAt_ = 0;
  std::int32_t m_eStatus = 0;
  std::wstring responderName_;
  qorstd::QORVector<OcspSingleResponse> m_vSingleResponses;
};

}  // namespace QOROcsp2Lib
