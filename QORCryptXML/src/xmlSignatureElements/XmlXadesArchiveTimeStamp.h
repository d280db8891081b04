#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlReference.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlXadesTimeStamp.h"
#include "foundation/qorstd/QORVector.h"

class CallbackLogger;

namespace QORCryptXmlLib {

class XmlUnsignedSignatureProperties;

// A digest of the archive time-stamp input computed elsewhere (split verification).
class XmlATSDigest : public CXmlNode {
 public:
  XmlATSDigest();
  XmlATSDigest(const XmlATSDigest& other);
  XmlATSDigest& operator=(const XmlATSDigest& other);
  ~XmlATSDigest() override;

  // TspHash of the digest.
  int DigestAlgorithm = 0;
  // Base64 of the digest.
  CXmlString DigestValue;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

// ArchiveTimeStamp (XAdES 1.3.2 or 1.4.1): a token over the signed data, SignedInfo,
// SignatureValue, KeyInfo, every node before the stamp in its UnsignedSignatureProperties
// and the signature's other Objects.
class XmlXadesArchiveTimeStamp : public XmlXadesTimeStamp {
 public:
  XmlXadesArchiveTimeStamp();
  XmlXadesArchiveTimeStamp(const XmlXadesArchiveTimeStamp& other);
  XmlXadesArchiveTimeStamp& operator=(const XmlXadesArchiveTimeStamp& other);
  ~XmlXadesArchiveTimeStamp() override;

  // The archive time-stamp input; outside references take the caller's items (none
  // without a list). 231 without SignedInfo or SignatureValue.
  std::vector<unsigned char> ComputeDigest(
      const CXmlNode& signature, const qorstd::QORVector<ExternalReferenceData>* externalData) const;
  // The digest of that input by the algorithm of this token's message imprint.
  std::vector<unsigned char> GetArchiveTimeStampDataDigest(
      const CXmlNode& signature, const qorstd::QORVector<ExternalReferenceData>* externalData) const;
  // One node (a text node too) with its subtree, comments included, by this element's
  // CanonicalizationMethod (Canonical XML 1.0 without one).
  std::vector<unsigned char> GetCanonicalizedNodeByteArray(xmlNodePtr node) const;
  // Verifies the data's token over the signature's archive input (no external data) at
  // the data's verification time; the TSA path goes into the data in every case.
  void VerifyDigest(const CXmlNode& signature, const QORCrypt2Lib::VerifierCades* verifier,
                    QORCrypt2Lib::TimeStampVerificationData* data, QORCrypt2Lib::ValidationDataStore* store);
  void VerifyDigest(const std::vector<unsigned char>& digest, const QORCrypt2Lib::VerifierCades* verifier,
                    QORCrypt2Lib::TimeStampVerificationData* data, QORCrypt2Lib::ValidationDataStore* store);
  // The same against the precomputed digest (102 without one, 111 when it is no Base64,
  // 101 when its algorithm is not the token's).
  void VerifySplit(const QORCrypt2Lib::VerifierCades* verifier, QORCrypt2Lib::TimeStampVerificationData* data,
                   QORCrypt2Lib::ValidationDataStore* store);
  // Records in the store, at time, the validation values, signature time stamps and
  // 1.4.1 archive time stamps of the properties that precede this element.
  void AddPOEToPrecedingProperties(const XmlUnsignedSignatureProperties& properties,
                                   QORCrypt2Lib::ValidationDataStore* store, std::int64_t time) const;

  const XmlATSDigest& GetPrecomputedDigest() const { return precomputed_; }
  void SetPrecomputedDigest(const XmlATSDigest& digest) { precomputed_ = digest; }

 private:
  XmlATSDigest precomputed_;
};

}  // namespace QORCryptXmlLib
