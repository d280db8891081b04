/*
 * Declares the two unsigned attributes that let a signature carry its own validation material, so
 * that a verifier can find certificates and revocation data inside it. Each class can start from
 * objects, which yields the encoded attribute, or from an attribute or DER, which also fills the
 * vectors behind the getters. Both own their attribute and their vectors, and copies are deep.
 */
#pragma once

#include <openssl/x509.h>

#include <vector>

#include "QORCrypt2/src/cms/X509Attribute.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "QOROcsp2/src/OcspResponse.h"

namespace QORCrypt2Lib {

// certificate-values (RFC 5126, 5.7.4.1).
class CertificateValuesAttribute : public X509Attribute {
 public:
  static constexpr const char* kOid = "1.2.840.113549.1.9.16.2.23";

  CertificateValuesAttribute() = default;
  // Encodes the list into the attribute; GetCertificates stays empty until something is parsed.
  explicit CertificateValuesAttribute(const std::vector<X509Certificate>& certificates);
  explicit CertificateValuesAttribute(X509_ATTRIBUTE* attribute);
  CertificateValuesAttribute(const CertificateValuesAttribute& other);
  CertificateValuesAttribute& operator=(const CertificateValuesAttribute& other);
  ~CertificateValuesAttribute() override;

  void Clear() override;
  void Decode(const qorstd::QORByteArray& der) override;
  bool IsSignedAttribute() const override { return false; }
  // Replaces the whole content. Null gives 102 and another attribute type 109.
  void Parse(X509_ATTRIBUTE* attribute) override;

  // Returns a new attribute that the caller must free; throws 102 for an empty list or an element
  // without a certificate.
  static X509_ATTRIBUTE* CreateCertificateValues(const std::vector<X509Certificate>& certificates);
  const std::vector<X509Certificate>& GetCertificates() const { return m_vCertificates; }

 private:
  std::vector<X509Certificate> m_vCertificates;
};

// revocation-values (RFC 5126, 5.7.4.2): CRLs and BasicOCSPResponses.
class RevocationValuesAttribute : public X509Attribute {
 public:
  static constexpr const char* kOid = "1.2.840.113549.1.9.16.2.24";

  RevocationValuesAttribute() = default;
  // Either list may be empty, but both empty gives 102.
  RevocationValuesAttribute(const std::vector<X509Crl>& crls,
                            const std::vector<QOROcsp2Lib::OcspResponse>& responses);
  explicit RevocationValuesAttribute(X509_ATTRIBUTE* attribute);
  RevocationValuesAttribute(const RevocationValuesAttribute& other);
  RevocationValuesAttribute& operator=(const RevocationValuesAttribute& other);
  ~RevocationValuesAttribute() override;

  void Clear() override;
  void Decode(const qorstd::QORByteArray& der) override;
  bool IsSignedAttribute() const override { return false; }
  void Parse(X509_ATTRIBUTE* attribute) override;

  // The result belongs to the caller, as with CreateCertificateValues.
  static X509_ATTRIBUTE* CreateRevocationValues(const std::vector<X509Crl>& crls,
                                                const std::vector<QOROcsp2Lib::OcspResponse>& responses);
  const std::vector<X509Crl>& GetCrls() const { return m_vCrls; }
  // Whole OCSPResponses (successful, basic) around the stored BasicOCSPResponses.
  const std::vector<QOROcsp2Lib::OcspResponse>& GetOcspResponses() const { return m_vOcspResponses; }

 private:
  std::vector<X509Crl> m_vCrls;
  // Rebuilt from the basic responses while parsing, so the outer wrapper is newly made and not
  // read from the attribute.
  std::vector<QOROcsp2Lib::OcspResponse> m_vOcspResponses;
};

}  // namespace QORCrypt2Lib
