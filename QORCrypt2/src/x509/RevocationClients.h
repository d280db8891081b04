#pragma once

#include <cstdint>
#include <memory>

#include "QORCrypt2/src/x509/X509Crl.h"

namespace QOROcsp2Lib {
class OcspResponse;
}

namespace QORCrypt2Lib {

class X509Certificate;
class X509Store;

// Online CRL source a caller may hand to path validation through the policy. Failures
// of these operations are not caught by the chain.
class CrlClient {
 public:
  virtual ~CrlClient() = default;
  // The current CRL for the certificate; an empty CRL when there is none.
  virtual X509Crl GetCrl(const X509Certificate& certificate) = 0;
  virtual X509Crl GetLatestCrl(const X509Certificate& certificate) = 0;
  virtual X509Crl GetCrlAfterTime(const X509Certificate& certificate, const std::int64_t& time,
                                  const X509Certificate& issuer) = 0;
};

// Online OCSP source. The response operations may throw OcspException,
// HttpClientException or CryptException; the chain logs those and goes on without data.
class OcspClient {
 public:
  virtual ~OcspClient() = default;
  // A new response owned by the caller, or null.
  virtual std::unique_ptr<QOROcsp2Lib::OcspResponse> GetOcspResponse(const X509Certificate& certificate,
                                                                     const X509Certificate& issuer) = 0;
  virtual std::unique_ptr<QOROcsp2Lib::OcspResponse> GetLatestOcspResponse(const X509Certificate& certificate,
                                                                           const X509Certificate& issuer) = 0;
  virtual std::unique_ptr<QOROcsp2Lib::OcspResponse> GetOcspResponseAfterTime(
      const X509Certificate& certificate, const X509Certificate& issuer, const std::int64_t& time) = 0;
  virtual void SetTrustStore(X509Store* store) = 0;
  virtual X509Store* GetTrustStore() const = 0;
  virtual void SetExtraStore(X509Store* store) = 0;
  virtual X509Store* GetExtraStore() const = 0;
};

}  // namespace QORCrypt2Lib
