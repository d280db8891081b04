#pragma once

#include <openssl/ocsp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QOROcsp2/src/OcspCertificate.h"
#include "QOROcsp2/src/OcspSingleResponse.h"
#include "foundation/logging/CallbackLogger.h"
#include "foundation/qorstd/QORVector.h"

namespace QOROcsp2Lib {

// A stored OCSP response (RFC 6960): its DER and the fields path validation reads.
class OcspResponse {
 public:
  // The responder's KeyHash is a SHA-1 hash (RFC 6960, 4.2.1).
  static constexpr int kResponderKeyHashSize = 20;

  OcspResponse();
  OcspResponse(const OcspResponse& other);
  OcspResponse& operator=(const OcspResponse& other);
  virtual ~OcspResponse();

  // Same DER bytes (two responses without bytes are equal).
  bool operator==(const OcspResponse& other) const { return m_aResponse == other.m_aResponse; }

  void Clear();
  // Null data: 107; no bytes: 113; not an OCSPResponse: 116; a successful response
  // whose basic response cannot be read: 116, 137 or 109. The bytes are kept even when
  // decoding fails; a response with an unsuccessful status decodes without error.
  void Decode(const unsigned char* data, std::size_t size);
  // An empty vector has size 0: 113.
  void Decode(const std::vector<unsigned char>& data);
  std::vector<unsigned char> Export() const { return m_aResponse; }
  // DER of the BasicOCSPResponse (empty for an empty response).
  std::vector<unsigned char> GetBasicResponse() const;
  // "successful", "malformedrequest", "internalerror", "trylater", "sigrequired",
  // "unauthorized", else "(UNKNOWN)".
  std::string GetStatusString() const;
  // Checks the signature, the signer's chain up to the trusted certificates and the
  // responder's authority, then, unless skipTimeCheck, every single response's validity
  // with 300 s leeway. Unsuccessful status: 115; empty: 107; no trusted certificates:
  // 118; a bad signature: 117; any other verification failure: 118; out of time: 138.
  // The untrusted certificates (beside the response's own) may complete the signer's chain.
  void Verify(const std::vector<OcspCertificate>* trusted, bool skipTimeCheck,
              const std::vector<OcspCertificate>* untrusted = nullptr) const;

  std::int32_t GetStatus() const { return m_eStatus; }
  std::int64_t GetProducedAt() const { return producedAt_; }
  std::int32_t GetSignatureAlgorithm() const { return signatureAlgorithm_; }
  // The responder's name as text, or "" for a responder named by key.
  const std::wstring& GetResponderName() const { return responderName_; }
  // DER of the responder's KeyHash OCTET STRING, or empty for a responder named by name.
  const std::vector<unsigned char>& GetResponderKeyHash() const { return responderKeyHash_; }
  const qorstd::QORVector<OcspSingleResponse>& GetSingleResponses() const { return m_vSingleResponses; }
  // The response's certificate that matches the responder identity, or null.
  const OcspCertificate* GetResponderCertificate() const { return responderCertificate_.get(); }

 private:
  void Parse(OCSP_RESPONSE* response);
  void ParseResponder(OCSP_BASICRESP* basic);

  std::vector<unsigned char> m_aResponse;
  std::unique_ptr<CallbackLogger> logger_;
  std::int64_t producedAt_ = 0;
  std::int32_t signatureAlgorithm_ = 0;
  std::int32_t m_eStatus = 0;
  std::wstring responderName_;
  std::vector<unsigned char> responderKeyHash_;
  qorstd::QORVector<OcspSingleResponse> m_vSingleResponses;
  std::unique_ptr<OcspCertificate> responderCertificate_;
};

}  // namespace QOROcsp2Lib
