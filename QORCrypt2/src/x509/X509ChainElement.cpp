/*
 * Copying an element duplicates its OCSP response, so two elements do not share one.
 */
#include "QORCrypt2/src/x509/X509ChainElement.h"

namespace QORCrypt2Lib {

X509ChainElement::X509ChainElement(const X509ChainElement& other)
    : certificate_(other.certificate_, true), crl_(other.crl_) {
  if (other.ocspResponse_) ocspResponse_ = std::make_unique<QOROcsp2Lib::OcspResponse>(*other.ocspResponse_);
}

X509ChainElement& X509ChainElement::operator=(const X509ChainElement& other) {
  // The copy is complete before this element changes, so a copy that throws leaves it as it was,
  // and assigning an element to itself works.
  X509ChainElement copy(other);
  std::swap(*this, copy);
  return *this;
}

X509ChainElement::~X509ChainElement() = default;

void X509ChainElement::SetOcspResponse(const QOROcsp2Lib::OcspResponse* response) {
  std::unique_ptr<QOROcsp2Lib::OcspResponse> copy;
  if (response != nullptr) copy = std::make_unique<QOROcsp2Lib::OcspResponse>(*response);
  ocspResponse_ = std::move(copy);
}

}  // namespace QORCrypt2Lib
