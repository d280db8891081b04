/*
 * Builds and reads the ESS signing-certificate attribute, which binds a signature to its
 * certificate by hash and, optionally, issuer and serial number. Building picks version 1 for
 * SHA-1 and version 2 for other digests, fills the ASN.1 structure and wraps its encoding in an
 * X509_ATTRIBUTE. Reading goes the other way: Parse takes the attribute, tells the version from
 * its OID and turns the entries into CertificateIdentifier values. The attribute and that list
 * belong together, so copying and clearing handle both.
 */
#include "QORCrypt2/src/cms/SigningCertificateAttribute.h"

#include <openssl/objects.h>

#include <memory>
#include <new>

#include "QORCrypt2/src/cms/CadesAttributeSupport.h"
#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/CryptHash.h"

namespace QORCrypt2Lib {

namespace {

using SigningCertOwner = OpenSslGuard<QOR_ESS_SIGNING_CERT, QOR_ESS_SIGNING_CERT_free>;
using SigningCertV2Owner = OpenSslGuard<QOR_ESS_SIGNING_CERT_V2, QOR_ESS_SIGNING_CERT_V2_free>;

void SetHash(ASN1_OCTET_STRING* target, const std::vector<unsigned char>& digest) {
  if (!ASN1_OCTET_STRING_set(target, digest.data(), static_cast<int>(digest.size())))
    ThrowCryptException(108, L"");
}

// Builds the version 1 value, which has no field for the algorithm because the hash is SHA-1 by
// definition.
X509_ATTRIBUTE* CreateVersion1(X509* certificate) {
  SigningCertOwner value(QOR_ESS_SIGNING_CERT_new());
  QOR_ESS_CERT_ID* id = QOR_ESS_CERT_ID_new();
  // Once pushed, id belongs to value and is freed with it, so the calls below may throw without a
  // leak. Until then it must be freed here, and freeing null does nothing.
  if (!value || id == nullptr || !sk_QOR_ESS_CERT_ID_push(value->cert_ids, id)) {
    QOR_ESS_CERT_ID_free(id);
    ThrowCryptException(108, L"");
  }
  SetHash(id->hash, DigestOfItem(certificate, ASN1_ITEM_rptr(X509), EVP_sha1()));
  id->issuer_serial = NewIssuerSerial(certificate);
  return CreateSequenceAttribute(SigningCertificateAttribute::kOidV1,
                                 EncodeItem(value.get(), ASN1_ITEM_rptr(QOR_ESS_SIGNING_CERT)));
}

// Same ownership steps as version 1, but the digest is named in the entry unless it is SHA-256:
// SHA-384 writes hash_alg, while SHA-256 leaves it null and Parse fills the name in again.
X509_ATTRIBUTE* CreateVersion2(X509* certificate, const EVP_MD* md) {
  SigningCertV2Owner value(QOR_ESS_SIGNING_CERT_V2_new());
  QOR_ESS_CERT_ID_V2* id = QOR_ESS_CERT_ID_V2_new();
  if (!value || id == nullptr || !sk_QOR_ESS_CERT_ID_V2_push(value->cert_ids, id)) {
    QOR_ESS_CERT_ID_V2_free(id);
    ThrowCryptException(108, L"");
  }
  // RFC 5035: an absent hashAlgorithm means SHA-256.
  if (EVP_MD_get_type(md) != NID_sha256) id->hash_alg = NewDigestAlgorithm(md);
  SetHash(id->hash, DigestOfItem(certificate, ASN1_ITEM_rptr(X509), md));
  id->issuer_serial = NewIssuerSerial(certificate);
  return CreateSequenceAttribute(SigningCertificateAttribute::kOidV2,
                                 EncodeItem(value.get(), ASN1_ITEM_rptr(QOR_ESS_SIGNING_CERT_V2)));
}

}  // namespace

CertificateIdentifier::~CertificateIdentifier() = default;

// The issuer and serial number are optional in both versions; without them the serial fields keep
// their initial values.
void SetIdentifierSerial(CertificateIdentifier& identifier, const ESI_ISSUER_SERIAL* issuerSerial) {
  if (issuerSerial == nullptr) return;
  identifier.SerialNumber = ShortSerial(issuerSerial->serial);
  identifier.FullSerialNumber = DecimalSerial(issuerSerial->serial);
}

CertificateIdentifiersAttribute::CertificateIdentifiersAttribute(const CertificateIdentifiersAttribute& other)
    : m_vIdentifiers(other.m_vIdentifiers) {
  CopyAttributeFrom(other);
}

CertificateIdentifiersAttribute& CertificateIdentifiersAttribute::operator=(
    const CertificateIdentifiersAttribute& other) {
  if (this == &other) return *this;
  // The list is copied before the object is changed, so running out of memory here leaves the
  // target as it was. The move at the end only hands the finished copy over.
  std::vector<CertificateIdentifier> identifiers(other.m_vIdentifiers);
  CopyAttributeFrom(other);
  m_vIdentifiers = std::move(identifiers);
  return *this;
}

CertificateIdentifiersAttribute::~CertificateIdentifiersAttribute() { ReleaseX509Attr(); }

void CertificateIdentifiersAttribute::Clear() {
  ReleaseX509Attr();
  m_vIdentifiers.clear();
}

// Builds the attribute for a certificate and sets m_pAttr, but adds no identifiers; those come
// from Parse.
SigningCertificateAttribute::SigningCertificateAttribute(const X509Certificate& certificate,
                                                         std::int32_t hashAlgorithm) {
  CryptHash::HashAlgorithm algorithm = static_cast<CryptHash::HashAlgorithm>(hashAlgorithm);
  // With no algorithm given, the hash of the certificate's own signature is used: one signed with
  // SHA-256 gets a version 2 attribute. If that yields none either, construction fails.
  if (algorithm == CryptHash::cptHashNone)
    algorithm = CryptHash::GetHashAlgFromName(certificate.GetSignatureHashAlgName().c_str());
  if (algorithm == CryptHash::cptHashNone)
    ThrowCryptException(102, L"SigningCertificateAttribute - eHashAlg == CryptHash::cptHashNone");
  if (certificate.GetX509() == nullptr)
    ThrowCryptException(102, L"SigningCertificateAttribute - cert.GetX509() == NULL");
  if (algorithm == CryptHash::cptHashSha1) {
    m_pAttr = CreateVersion1(certificate.GetX509());
    return;
  }
  const EVP_MD* md = CryptHash::GetEvpMd(algorithm);
  if (md == nullptr) ThrowCryptException(113, L"");
  m_pAttr = CreateVersion2(certificate.GetX509(), md);
}

SigningCertificateAttribute::SigningCertificateAttribute(X509_ATTRIBUTE* attribute) { Parse(attribute); }

SigningCertificateAttribute::~SigningCertificateAttribute() = default;

void SigningCertificateAttribute::Decode(const qorstd::QORByteArray& der) {
  DecodeAndParse(der, L"SigningCertificateAttribute - attr is empty");
}

// Replaces the current content. Old data is cleared first, so a failure further down does not
// bring it back.
void SigningCertificateAttribute::Parse(X509_ATTRIBUTE* attribute) {
  if (attribute == nullptr) ThrowCryptException(102, L"SigningCertificateAttribute - pAttr is null");
  Clear();
  m_pAttr = SetX509Attr(attribute);
  if (m_pAttr == nullptr) throw std::bad_alloc();
  const std::string oid = GetOid();
  if (oid == kOidV2) {
    SigningCertV2Owner value(static_cast<QOR_ESS_SIGNING_CERT_V2*>(
        DecodeSingleSequenceValue(m_pAttr, ASN1_ITEM_rptr(QOR_ESS_SIGNING_CERT_V2))));
    // The entries keep their encoded order, which matters because ESS puts the signer's own
    // certificate first. If decoding returns null, the loop does not run and the list stays empty.
    for (int i = 0; value && i < sk_QOR_ESS_CERT_ID_V2_num(value->cert_ids); ++i) {
      const QOR_ESS_CERT_ID_V2* id = sk_QOR_ESS_CERT_ID_V2_value(value->cert_ids, i);
      CertificateIdentifier identifier;
      identifier.HashValue = StringBytes(id->hash);
      if (id->hash_alg != nullptr) {
        const ASN1_OBJECT* object = nullptr;
        X509_ALGOR_get0(&object, nullptr, nullptr, id->hash_alg);
        identifier.HashAlgorithm = AlgorithmName(object);
      } else {
        // The counterpart of CreateVersion2: an absent algorithm is the SHA-256 default, not an
        // unknown digest.
        identifier.HashAlgorithm = "SHA256";
      }
      SetIdentifierSerial(identifier, id->issuer_serial);
      m_vIdentifiers.push_back(std::move(identifier));
    }
  } else if (oid == kOidV1) {
    SigningCertOwner value(static_cast<QOR_ESS_SIGNING_CERT*>(
        DecodeSingleSequenceValue(m_pAttr, ASN1_ITEM_rptr(QOR_ESS_SIGNING_CERT))));
    for (int i = 0; value && i < sk_QOR_ESS_CERT_ID_num(value->cert_ids); ++i) {
      const QOR_ESS_CERT_ID* id = sk_QOR_ESS_CERT_ID_value(value->cert_ids, i);
      CertificateIdentifier identifier;
      identifier.HashValue = StringBytes(id->hash);
      // Fixed by the version, since the entry carries no algorithm. The spelling is lower case
      // here and upper case for the SHA-256 default, which matters to code that compares names.
      identifier.HashAlgorithm = "sha1";
      SetIdentifierSerial(identifier, id->issuer_serial);
      m_vIdentifiers.push_back(std::move(identifier));
    }
  } else {
    // The attribute has already been stored by now, so after this throw the object holds it with
    // an empty identifier list.
    ThrowCryptException(109, L"");
  }
}

}  // namespace QORCrypt2Lib
