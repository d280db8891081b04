/*
 * Keeps a private duplicate of an OpenSSL certificate beside the fields read from it at
 * construction, so the getters do no parsing. Copies take those fields over as they are, while the
 * certificate and key objects are made anew.
 */
#include "QOROcsp2/src/OcspCertificate.h"

#include <new>
#include <utility>

#include "QOROcsp2/src/OcspException.h"

namespace QOROcsp2Lib {

OcspCertificate::OcspCertificate(const X509* certificate) {
  if (certificate == nullptr) ThrowOcspException(102, L"pCert=NULL");
  certificate_.reset(X509_dup(certificate));
  Parse();
}

OcspCertificate::OcspCertificate(const OcspCertificate& other) : fields_(other.fields_) {
  if (other.certificate_) {
    certificate_.reset(X509_dup(other.certificate_.get()));
    if (!certificate_) throw std::bad_alloc();
  }
  if (other.publicKey_) {
    // Owns the reference from GetPKey until the new key object has taken its own.
    const platform::EvpPkeyPtr key(other.publicKey_->GetPKey());
    publicKey_ = CreateOcspKey(key.get());
  }
}

OcspCertificate& OcspCertificate::operator=(const OcspCertificate& other) {
  // The copy is made whole before the old content goes (self-assignment included).
  OcspCertificate copy(other);
  *this = std::move(copy);
  return *this;
}

OcspCertificate::~OcspCertificate() = default;

void OcspCertificate::Clear() {
  certificate_.reset();
  publicKey_.reset();
  fields_ = QORTsp2Lib::CertificateFields();
}

void OcspCertificate::Parse() {
  if (!certificate_) ThrowOcspException(102, L"pCert=NULL");
  const QORTsp2Lib::CertificateStep failed = QORTsp2Lib::ReadCertificateFields(certificate_.get(), fields_);
  // Tested first because the general check below also matches this step and would report 111
  // instead of 109.
  if (failed == QORTsp2Lib::CertificateStep::kSignatureAlgorithm) ThrowOcspException(109, nullptr);
  if (failed != QORTsp2Lib::CertificateStep::kNone) ThrowOcspException(111, nullptr);
}

}  // namespace QOROcsp2Lib
