#pragma once

// The fields of an X.509 certificate that the time-stamp and OCSP libraries keep, read
// in one pass; each library turns a failed step into its own code.

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/OsslPtr.h"

namespace QORTsp2Lib {

enum class CertificateStep {
  kNone,
  kNotBefore,
  kNotAfter,
  kSerialNumber,
  kSignatureAlgorithm,
  kSubject,
  kSubjectDer,
  kIssuer,
  kIssuerDer,
  kSubjectKeyIdentifier,
  kCertificatePolicies,
  kExtendedKeyUsage,
};

struct CertificateFields {
  CertificateFields() = default;
  CertificateFields(const CertificateFields& other);
  CertificateFields& operator=(const CertificateFields& other);
  CertificateFields(CertificateFields&&) noexcept = default;
  CertificateFields& operator=(CertificateFields&&) noexcept = default;

  std::int32_t version = 0;
  std::int64_t notBefore = 0;  // -1: a time text that cannot be read
  std::int64_t notAfter = 0;
  platform::BignumPtr serialNumber;
  std::int32_t signatureAlgorithm = 0;
  std::vector<unsigned char> subjectDer;
  std::vector<unsigned char> issuerDer;
  std::vector<unsigned char> subjectKeyIdentifier;
  std::vector<unsigned char> authorityKeyIdentifier;
  std::uint32_t keyUsage = 0;  // digitalSignature 0x80 .. encipherOnly 0x01, decipherOnly 0x8000
  std::vector<std::string> extendedKeyUsage;  // in extension order
  std::vector<std::string> certificatePolicies;
  std::string ocspResponder;  // the last id-ad-ocsp URI
};

// Reads the fields in this order: version, notBefore, notAfter, serial number,
// signature algorithm, subject, issuer, extensions. Returns the step that failed
// (kNone when all passed); what was read before it stays in fields.
CertificateStep ReadCertificateFields(const X509* certificate, CertificateFields& fields);

// Dotted text of an OID when it takes 1 to 127 characters; false otherwise.
bool ObjectToDottedText(const ASN1_OBJECT* object, std::string& text);

// Seconds since 1970 UTC of an ASN.1 time (GeneralizedTime text, fraction dropped); -1
// when its text cannot be read. False only when it cannot be made a GeneralizedTime.
bool Asn1TimeToSeconds(const ASN1_TIME* time, std::int64_t& seconds);

// DER of an X509_NAME; empty when it cannot be encoded.
std::vector<unsigned char> NameToDer(const X509_NAME* name);

}  // namespace QORTsp2Lib
