#pragma once

#include <memory>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "QOROcsp2/src/OcspResponse.h"

namespace QORCrypt2Lib {

// One certificate of a built path with the revocation data used for it.
class X509ChainElement {
 public:
  X509ChainElement() = default;
  explicit X509ChainElement(const X509Certificate& certificate) : certificate_(certificate, true) {}
  X509ChainElement(const X509ChainElement& other);
  X509ChainElement& operator=(const X509ChainElement& other);
  X509ChainElement(X509ChainElement&&) noexcept = default;
  X509ChainElement& operator=(X509ChainElement&&) noexcept = default;
  virtual ~X509ChainElement();

  void SetCrl(X509Crl crl) { crl_ = std::move(crl); }
  // Replaces the response by a copy (null clears it).
  void SetOcspResponse(const QOROcsp2Lib::OcspResponse* response);

  const X509Certificate& GetCertificate() const { return certificate_; }
  const X509Crl& GetCrl() const { return crl_; }
  const QOROcsp2Lib::OcspResponse* GetOcspResponse() const { return ocspResponse_.get(); }

 private:
  X509Certificate certificate_;
  X509Crl crl_;
  std::unique_ptr<QOROcsp2Lib::OcspResponse> ocspResponse_;
};

}  // namespace QORCrypt2Lib
