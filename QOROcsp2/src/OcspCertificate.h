#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QOROcsp2/src/OcspKey.h"
#include "QORTsp2/src/CertificateFields.h"
#include "platform/common/OsslPtr.h"

namespace QOROcsp2Lib {

// A certificate of the OCSP library: a response's responder certificate, or a trusted
// certificate handed to OcspResponse::Verify.
class OcspCertificate {
 public:
  // Keeps a copy of the certificate and reads its fields. Null: 102 "pCert=NULL";
  // a field that cannot be read: 111 (109 for the signature algorithm).
  explicit OcspCertificate(const X509* certificate);
  OcspCertificate(const OcspCertificate& other);
  OcspCertificate& operator=(const OcspCertificate& other);
  OcspCertificate(OcspCertificate&&) noexcept = default;
  OcspCertificate& operator=(OcspCertificate&&) noexcept = default;
  virtual ~OcspCertificate();

  void Clear();

  // The held certificate (borrowed).
  X509* GetX509() const { return certificate_.get(); }
  const OcspKey* GetPublicKey() const { return publicKey_.get(); }
  std::int32_t GetVersion() const { return fields_.version; }
  std::int64_t GetNotBefore() const { return fields_.notBefore; }
  std::int64_t GetNotAfter() const { return fields_.notAfter; }
  const BIGNUM* GetSerialNumber() const { return fields_.serialNumber.get(); }
  std::int32_t GetSignatureAlgorithm() const { return fields_.signatureAlgorithm; }
  const std::vector<unsigned char>& GetSubjectDer() const { return fields_.subjectDer; }
  const std::vector<unsigned char>& GetIssuerDer() const { return fields_.issuerDer; }
  const std::vector<unsigned char>& GetSubjectKeyIdentifier() const { return fields_.subjectKeyIdentifier; }
  const std::vector<unsigned char>& GetAuthorityKeyIdentifier() const {
    return fields_.authorityKeyIdentifier;
  }
  // Dotted OIDs in extension order.
  const std::vector<std::string>& GetExtendedKeyUsage() const { return fields_.extendedKeyUsage; }

 private:
  void Parse();

  platform::X509Ptr certificate_;
  std::unique_ptr<OcspKey> publicKey_;
  QORTsp2Lib::CertificateFields fields_;
};

}  // namespace QOROcsp2Lib
