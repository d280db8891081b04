#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "QORCrypt2/src/cms/TimeStampAttribute.h"
#include "QORCrypt2/src/cms/X509Attribute.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "QOROcsp2/src/OcspResponse.h"
#include "foundation/qorstd/QORArray.h"
#include "foundation/qorstd/QORVector.h"

namespace QORCrypt2Lib {

class ValidationDataStore;

// The ats-hash-index attribute of an archive-time-stamp-v3 token's signer (ETSI EN 319
// 122-1): hashes of the certificates, revocation data and unsigned attributes that the
// archive time stamp covers. Read and checked here, never written.
class ATSHashIndexAttributeBase : public X509Attribute {
 public:
  using HashList = std::vector<qorstd::QORByteArray>;

  ~ATSHashIndexAttributeBase() override;

  void Clear() override;
  void Decode(const qorstd::QORByteArray& der) override;
  bool IsSignedAttribute() const override { return false; }

  // Every index entry must be the hash of a present object (159 certificates, 160 CRLs
  // and OCSP responses, 161 unsigned attributes); more objects than entries is fine.
  virtual void VerifyHashIndex(const qorstd::QORVector<X509Certificate>& certificates,
                               const qorstd::QORVector<X509Crl>& crls,
                               const qorstd::QORVector<QOROcsp2Lib::OcspResponse>& ocspResponses,
                               const STACK_OF(X509_ATTRIBUTE) * unsignedAttributes) const;
  virtual void VerifyUnsignedAttrValues(const STACK_OF(X509_ATTRIBUTE) * unsignedAttributes) const;
  virtual void AddUnsignedAttrValuesPOE(const std::vector<TimeStampAttribute>& signatureTimeStamps,
                                        const std::vector<TimeStampAttribute>& archiveTimeStampsV3,
                                        const std::int64_t& time, ValidationDataStore* store) const;
  // Proof of existence at time for every listed object.
  void AddPOE(const qorstd::QORVector<X509Certificate>& certificates, const qorstd::QORVector<X509Crl>& crls,
              const qorstd::QORVector<QOROcsp2Lib::OcspResponse>& ocspResponses,
              const std::vector<TimeStampAttribute>& signatureTimeStamps,
              const std::vector<TimeStampAttribute>& archiveTimeStampsV3, const std::int64_t& time,
              ValidationDataStore* store) const;

  CryptHash::HashAlgorithm GetHashAlgorithm() const { return _hashAlgorithm; }
  const HashList& GetCertificatesHashIndex() const { return _certificatesHashIndex; }
  const HashList& GetCrlsHashIndex() const { return _crlsHashIndex; }
  const HashList& GetUnsignedAttrValuesHashIndex() const { return _unsignedAttrValuesHashIndex; }
  // 1, 2 or 3.
  int GetIndexVersion() const { return version_; }

  // The hash of one object as the index lists it.
  qorstd::QORByteArray HashOf(const X509Certificate& certificate) const;
  qorstd::QORByteArray HashOf(const X509Crl& crl) const;
  qorstd::QORByteArray HashOf(const QOROcsp2Lib::OcspResponse& response) const;
  qorstd::QORByteArray HashOfAttribute(const X509_ATTRIBUTE* attribute) const;

 protected:
  explicit ATSHashIndexAttributeBase(int version);
  // Reads the attribute: the version's type OID, one value, the version's layout.
  void ParseIndex(X509_ATTRIBUTE* attribute);
  qorstd::QORByteArray Hash(const qorstd::QORByteArray& data) const;

  CryptHash::HashAlgorithm _hashAlgorithm = CryptHash::cptHashNone;
  HashList _certificatesHashIndex;
  HashList _crlsHashIndex;
  HashList _unsignedAttrValuesHashIndex;

 private:
  int version_;
};

class ATSHashIndexAttribute : public ATSHashIndexAttributeBase {
 public:
  static constexpr const char* kOid = "0.4.0.1733.2.5";
  ATSHashIndexAttribute();
  explicit ATSHashIndexAttribute(X509_ATTRIBUTE* attribute);
  void Parse(X509_ATTRIBUTE* attribute) override;
};

class ATSHashIndexV2Attribute : public ATSHashIndexAttributeBase {
 public:
  static constexpr const char* kOid = "0.4.0.19122.1.4";
  ATSHashIndexV2Attribute();
  explicit ATSHashIndexV2Attribute(X509_ATTRIBUTE* attribute);
  void Parse(X509_ATTRIBUTE* attribute) override;
};

class ATSHashIndexV3Attribute : public ATSHashIndexAttributeBase {
 public:
  static constexpr const char* kOid = "0.4.0.19122.1.5";
  ATSHashIndexV3Attribute();
  explicit ATSHashIndexV3Attribute(X509_ATTRIBUTE* attribute);
  void Parse(X509_ATTRIBUTE* attribute) override;
};

// DER of the OCSP response as a SignedData holds it: the RevocationInfoChoice "other"
// ([1] OtherRevocationInfoFormat with id-ri-ocsp-response).
qorstd::QORByteArray OcspRevocationInfoChoiceDer(const QOROcsp2Lib::OcspResponse& response);

}  // namespace QORCrypt2Lib
