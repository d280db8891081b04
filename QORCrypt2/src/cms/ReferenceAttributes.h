#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/SigningCertificateAttribute.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "QORCrypt2/src/x509/X509Name.h"
#include "QOROcsp2/src/OcspResponse.h"
#include "opensslext/att_cades.h"

namespace QORCrypt2Lib {

// A reference to one CRL (CrlValidatedID of RFC 5126).
class CrlIdentifier {
 public:
  virtual ~CrlIdentifier();

  std::string HashAlgorithm;
  std::vector<unsigned char> HashValue;
  std::optional<std::int32_t> CrlNumber;  // -1 beyond 32 bits
  std::optional<std::int64_t> IssuedTime;
  std::optional<X509Name> Issuer;
};

// The responder of an OCSP reference: a name (wide text) or a key hash.
struct OcspResponderId {
  std::wstring Name;
  std::vector<unsigned char> KeyHash;
};

// A reference to one OCSP response (OcspResponsesID of RFC 5126).
class OcspIdentifier {
 public:
  virtual ~OcspIdentifier();

  std::string HashAlgorithm;
  std::vector<unsigned char> HashValue;
  std::optional<std::int64_t> ProducedAt;
  std::optional<OcspResponderId> ResponderId;
};

// complete-certificate-references (RFC 5126, 5.7.3.1).
class CertificateRefsAttribute : public CertificateIdentifiersAttribute {
 public:
  static constexpr const char* kOid = "1.2.840.113549.1.9.16.2.21";

  CertificateRefsAttribute() = default;
  // References to every certificate, in order, with a CryptHash number (0: 102).
  CertificateRefsAttribute(const std::vector<X509Certificate>& certificates, std::int32_t hashAlgorithm);
  explicit CertificateRefsAttribute(X509_ATTRIBUTE* attribute);
  ~CertificateRefsAttribute() override;

  void Decode(const qorstd::QORByteArray& der) override;
  bool IsSignedAttribute() const override { return false; }
  void Parse(X509_ATTRIBUTE* attribute) override;

  static X509_ATTRIBUTE* CreateCertificateRefs(const std::vector<X509Certificate>& certificates,
                                               std::int32_t hashAlgorithm);
};

// complete-revocation-references (RFC 5126, 5.7.3.2).
class RevocationRefsAttribute : public X509Attribute {
 public:
  static constexpr const char* kOid = "1.2.840.113549.1.9.16.2.22";

  RevocationRefsAttribute() = default;
  // Element i references CRL i and/or response i, up to the longer list.
  RevocationRefsAttribute(const std::vector<X509Crl>& crls,
                          const std::vector<QOROcsp2Lib::OcspResponse>& responses,
                          std::int32_t hashAlgorithm);
  explicit RevocationRefsAttribute(X509_ATTRIBUTE* attribute);
  RevocationRefsAttribute(const RevocationRefsAttribute& other);
  RevocationRefsAttribute& operator=(const RevocationRefsAttribute& other);
  ~RevocationRefsAttribute() override;

  void Clear() override;
  void Decode(const qorstd::QORByteArray& der) override;
  bool IsSignedAttribute() const override { return false; }
  void Parse(X509_ATTRIBUTE* attribute) override;
  virtual bool ParseCrlValidatedId(const ESI_CRL_VALIDATED_ID* element, CrlIdentifier& identifier) const;
  virtual bool ParseOcspResponsesId(const ESI_OCSP_RESPONSES_ID* element, OcspIdentifier& identifier) const;

  static X509_ATTRIBUTE* CreateRevocationRefs(const std::vector<X509Crl>& crls,
                                              const std::vector<QOROcsp2Lib::OcspResponse>& responses,
                                              std::int32_t hashAlgorithm);

  const std::vector<CrlIdentifier>& GetCrlIdentifiers() const { return m_vCrlIdentifiers; }
  const std::vector<OcspIdentifier>& GetOcspIdentifiers() const { return m_vOcspIdentifiers; }

 private:
  std::vector<CrlIdentifier> m_vCrlIdentifiers;
  std::vector<OcspIdentifier> m_vOcspIdentifiers;
};

// The BasicOCSPResponse of a stored successful response (102 for another status or none).
OCSP_BASICRESP* DecodeBasicResponse(const QOROcsp2Lib::OcspResponse& response, const wchar_t* badStatus,
                                    const wchar_t* noBasic, const wchar_t* undecodable);

}  // namespace QORCrypt2Lib
