/*
 * Reads an X.509 certificate into plain fields: times, names as DER, serial number, algorithm and
 * a handful of extensions. ReadCertificateFields() goes through the basic fields, then passes the
 * extensions one by one to ReadExtension(). It stops at the first failure and returns the step
 * that failed, with kNone for success; fields read before that stay filled. Lists are appended to,
 * so the caller should pass a fresh CertificateFields.
 */
#include "QORTsp2/src/CertificateFields.h"

#include <openssl/x509v3.h>

#include <new>

#include "foundation/cutil/qor_time.h"

namespace QORTsp2Lib {

namespace {

// Longest OID text accepted, without the terminating zero.
constexpr int kMaxOidText = 127;

std::vector<unsigned char> StringBytes(const ASN1_STRING* value) {
  if (value == nullptr || ASN1_STRING_length(value) <= 0) return {};
  const unsigned char* data = ASN1_STRING_get0_data(value);
  return std::vector<unsigned char>(data, data + ASN1_STRING_length(value));
}

// KeyUsage bit n of the BIT STRING: bits 0..7 to 0x80..0x01, bit 8 to 0x8000.
std::uint32_t KeyUsageMask(const ASN1_BIT_STRING* bits) {
  std::uint32_t mask = 0;
  // Bits 0 and 1 give 0x80 | 0x40 = 0xC0, and bit 5 gives 0x04. A bit beyond the end of a short
  // string reads as 0, so no length check is needed.
  for (int bit = 0; bit < 8; ++bit) {
    if (ASN1_BIT_STRING_get_bit(bits, bit)) mask |= 0x80u >> bit;
  }
  if (ASN1_BIT_STRING_get_bit(bits, 8)) mask |= 0x8000u;
  return mask;
}

// The first switch decodes two extensions directly and lets four more through to X509V3_EXT_d2i;
// other extensions are ignored. One that cannot be decoded leaves its field as it was and returns
// kNone. The failures reported are an empty subject key identifier and an OID without usable text.
CertificateStep ReadExtension(X509_EXTENSION* extension, CertificateFields& fields) {
  const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
  switch (nid) {
    case NID_subject_key_identifier: {
      if (value == nullptr || ASN1_STRING_length(value) <= 0) return CertificateStep::kSubjectKeyIdentifier;
      const unsigned char* cursor = ASN1_STRING_get0_data(value);
      platform::Asn1OctetStringPtr identifier(
          d2i_ASN1_OCTET_STRING(nullptr, &cursor, ASN1_STRING_length(value)));
      // The extension's value is itself an encoded OCTET STRING, so the identifier is the content
      // of the inner one.
      if (identifier) fields.subjectKeyIdentifier = StringBytes(identifier.get());
      return CertificateStep::kNone;
    }
    case NID_key_usage: {
      if (value == nullptr) return CertificateStep::kNone;
      const unsigned char* cursor = ASN1_STRING_get0_data(value);
      platform::Asn1BitStringPtr bits(d2i_ASN1_BIT_STRING(nullptr, &cursor, ASN1_STRING_length(value)));
      if (bits) fields.keyUsage = KeyUsageMask(bits.get());
      return CertificateStep::kNone;
    }
    case NID_certificate_policies:
    case NID_authority_key_identifier:
    case NID_ext_key_usage:
    case NID_info_access:
      break;
    default:
      return CertificateStep::kNone;
  }
  // The type behind this pointer depends on nid. Each case below must hand it at once to the owner
  // of the matching type, which also frees it on an early return. A new nid needs a case in both
  // switches.
  void* decoded = X509V3_EXT_d2i(extension);
  if (decoded == nullptr) return CertificateStep::kNone;
  switch (nid) {
    case NID_certificate_policies: {
      platform::CertificatePoliciesPtr policies(static_cast<CERTIFICATEPOLICIES*>(decoded));
      for (int i = 0; i < sk_POLICYINFO_num(policies.get()); ++i) {
        std::string text;
        if (!ObjectToDottedText(sk_POLICYINFO_value(policies.get(), i)->policyid, text)) {
          return CertificateStep::kCertificatePolicies;
        }
        fields.certificatePolicies.push_back(std::move(text));
      }
      break;
    }
    case NID_authority_key_identifier: {
      platform::AuthorityKeyIdPtr keyId(static_cast<AUTHORITY_KEYID*>(decoded));
      // The key identifier is optional here: an extension that names the issuer and serial number
      // instead leaves the field unchanged.
      if (keyId->keyid != nullptr) fields.authorityKeyIdentifier = StringBytes(keyId->keyid);
      break;
    }
    case NID_ext_key_usage: {
      platform::ExtendedKeyUsagePtr usage(static_cast<EXTENDED_KEY_USAGE*>(decoded));
      for (int i = 0; i < sk_ASN1_OBJECT_num(usage.get()); ++i) {
        std::string text;
        if (!ObjectToDottedText(sk_ASN1_OBJECT_value(usage.get(), i), text)) {
          return CertificateStep::kExtendedKeyUsage;
        }
        fields.extendedKeyUsage.push_back(std::move(text));
      }
      break;
    }
    case NID_info_access: {
      platform::AuthorityInfoAccessPtr access(static_cast<AUTHORITY_INFO_ACCESS*>(decoded));
      for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(access.get()); ++i) {
        const ACCESS_DESCRIPTION* entry = sk_ACCESS_DESCRIPTION_value(access.get(), i);
        // The type check has to come first, because location->d is a union and the URI member is
        // valid for GEN_URI alone.
        if (OBJ_obj2nid(entry->method) != NID_ad_OCSP || entry->location->type != GEN_URI) continue;
        const ASN1_IA5STRING* uri = entry->location->d.uniformResourceIdentifier;
        // assign replaces the earlier value, so with several OCSP addresses the last one stays.
        fields.ocspResponder.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                                    static_cast<std::size_t>(ASN1_STRING_length(uri)));
      }
      break;
    }
    default:
      break;
  }
  return CertificateStep::kNone;
}

}  // namespace

// The serial number needs a deep copy, so the members are listed by hand. A new field must be
// added to this list, or copies will silently lack it.
CertificateFields::CertificateFields(const CertificateFields& other)
    : version(other.version),
      notBefore(other.notBefore),
      notAfter(other.notAfter),
      signatureAlgorithm(other.signatureAlgorithm),
      subjectDer(other.subjectDer),
      issuerDer(other.issuerDer),
      subjectKeyIdentifier(other.subjectKeyIdentifier),
      authorityKeyIdentifier(other.authorityKeyIdentifier),
      keyUsage(other.keyUsage),
      extendedKeyUsage(other.extendedKeyUsage),
      certificatePolicies(other.certificatePolicies),
      ocspResponder(other.ocspResponder) {
  if (other.serialNumber) {
    serialNumber.reset(BN_dup(other.serialNumber.get()));
    if (!serialNumber) throw std::bad_alloc();
  }
}

CertificateFields& CertificateFields::operator=(const CertificateFields& other) {
  // Copies into a temporary and then moves it in, so a failed copy leaves the target unchanged.
  // This relies on the class having a move assignment; without one the line would call itself.
  if (this != &other) *this = CertificateFields(other);
  return *this;
}

bool ObjectToDottedText(const ASN1_OBJECT* object, std::string& text) {
  if (object == nullptr || OBJ_length(object) == 0) return false;
  char buffer[kMaxOidText + 1];
  // The final 1 asks for digits even when OpenSSL knows a name, as in 1.3.6.1.5.5.7.3.9. The
  // result is the full length needed, even if the buffer was too small, so a text of 128 or more
  // is refused and not cut.
  const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (length < 1 || length > kMaxOidText) return false;
  text.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

// Returns false for null or for a time that cannot be converted, and leaves seconds untouched
// then.
bool Asn1TimeToSeconds(const ASN1_TIME* time, std::int64_t& seconds) {
  if (time == nullptr) return false;
  // Brings both ASN.1 time forms to one with a four-digit year: 250101000000Z becomes
  // 20250101000000Z.
  platform::Asn1GeneralizedTimePtr general(ASN1_TIME_to_generalizedtime(time, nullptr));
  if (!general) return false;
  // The parser takes a C string, so the bytes are copied by length into one that surely ends in a
  // zero.
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(general.get())),
                         static_cast<std::size_t>(ASN1_STRING_length(general.get())));
  seconds = QOR_Time_ParseAsn1Time(text.c_str());
  return true;
}

std::vector<unsigned char> NameToDer(const X509_NAME* name) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d allocates the buffer itself; owner frees it on both ways out. An
  // empty result means failure, since even an empty name encodes to two bytes.
  const int length = i2d_X509_NAME(name, &der);
  platform::OsslBuffer<unsigned char> owner(der);
  if (length <= 0 || der == nullptr) return {};
  return std::vector<unsigned char>(der, der + length);
}

CertificateStep ReadCertificateFields(const X509* certificate, CertificateFields& fields) {
  // The encoded version counts from zero, so a version 3 certificate gives 2.
  fields.version = static_cast<std::int32_t>(X509_get_version(certificate));
  if (!Asn1TimeToSeconds(X509_get0_notBefore(certificate), fields.notBefore))
    return CertificateStep::kNotBefore;
  if (!Asn1TimeToSeconds(X509_get0_notAfter(certificate), fields.notAfter)) return CertificateStep::kNotAfter;
  fields.serialNumber.reset(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
  if (!fields.serialNumber) return CertificateStep::kSerialNumber;
  fields.signatureAlgorithm = X509_get_signature_nid(certificate);
  // 0 is NID_undef: the signature algorithm is not one OpenSSL knows.
  if (fields.signatureAlgorithm == 0) return CertificateStep::kSignatureAlgorithm;
  const X509_NAME* subject = X509_get_subject_name(certificate);
  if (subject == nullptr) return CertificateStep::kSubject;
  fields.subjectDer = NameToDer(subject);
  if (fields.subjectDer.empty()) return CertificateStep::kSubjectDer;
  const X509_NAME* issuer = X509_get_issuer_name(certificate);
  if (issuer == nullptr) return CertificateStep::kIssuer;
  fields.issuerDer = NameToDer(issuer);
  if (fields.issuerDer.empty()) return CertificateStep::kIssuerDer;
  // Extensions are read in the certificate's own order, so that order decides which failure is
  // reported when there are several.
  for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
    const CertificateStep failed = ReadExtension(X509_get_ext(certificate, i), fields);
    if (failed != CertificateStep::kNone) return failed;
  }
  return CertificateStep::kNone;
}

}  // namespace QORTsp2Lib
