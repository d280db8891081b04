#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/X509Attribute.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "opensslext/att_cades.h"

namespace QORCrypt2Lib {

// A reference to one certificate: a hash of its DER and, when given, its serial.
class CertificateIdentifier {
 public:
  virtual ~CertificateIdentifier();

  std::string HashAlgorithm;  // as read ("sha1", "SHA256", "sha384", "SHA1")
  std::vector<unsigned char> HashValue;
  std::optional<std::int32_t> SerialNumber;  // absent for 0, -1 beyond 32 bits
  std::string FullSerialNumber;              // the whole serial in decimal, "" when absent
};

// An attribute that holds a list of certificate references once parsed.
class CertificateIdentifiersAttribute : public X509Attribute {
 public:
  CertificateIdentifiersAttribute() = default;
  CertificateIdentifiersAttribute(const CertificateIdentifiersAttribute& other);
  CertificateIdentifiersAttribute& operator=(const CertificateIdentifiersAttribute& other);
  ~CertificateIdentifiersAttribute() override;

  void Clear() override;
  const std::vector<CertificateIdentifier>& GetIdentifiers() const { return m_vIdentifiers; }

 protected:
  std::vector<CertificateIdentifier> m_vIdentifiers;
};

// The ESS signing-certificate attribute: version 1 (RFC 2634) for SHA-1, version 2
// (RFC 5035) for every other hash.
class SigningCertificateAttribute : public CertificateIdentifiersAttribute {
 public:
  static constexpr const char* kOidV1 = "1.2.840.113549.1.9.16.2.12";
  static constexpr const char* kOidV2 = "1.2.840.113549.1.9.16.2.47";

  SigningCertificateAttribute() = default;
  // For certificate with a CryptHash number (0: the certificate's own signature digest).
  SigningCertificateAttribute(const X509Certificate& certificate, std::int32_t hashAlgorithm);
  explicit SigningCertificateAttribute(X509_ATTRIBUTE* attribute);
  ~SigningCertificateAttribute() override;

  void Decode(const qorstd::QORByteArray& der) override;
  bool IsSignedAttribute() const override { return true; }
  void Parse(X509_ATTRIBUTE* attribute) override;
};

// The identifier of an ESS or OtherCertID reference: serial from an IssuerSerial.
void SetIdentifierSerial(CertificateIdentifier& identifier, const ESI_ISSUER_SERIAL* issuerSerial);

}  // namespace QORCrypt2Lib
