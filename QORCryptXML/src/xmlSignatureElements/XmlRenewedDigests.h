#pragma once

#include <libxml/tree.h>

#include <memory>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/CXmlString.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlReference.h"
#include "foundation/qorstd/QORArray.h"
#include "foundation/qorstd/QORVector.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// An element whose text is a Base64 digest value.
class XmlDigestValue : public CXmlNode {
 public:
  XmlDigestValue();
  XmlDigestValue(const XmlDigestValue& other);
  XmlDigestValue& operator=(const XmlDigestValue& other);
  ~XmlDigestValue() override;
  void Parse(xmlNodePtr node);
  const CXmlString& GetValue() const { return value_; }

 protected:
  std::unique_ptr<CallbackLogger> logger_;

 private:
  CXmlString value_;
};

// RecomputedDigestValue: the digest of the Order-th ds:Reference of SignedInfo (from 1).
class XmlRecomputedDigestValue : public XmlDigestValue {
 public:
  XmlRecomputedDigestValue();
  XmlRecomputedDigestValue(const XmlRecomputedDigestValue& other);
  XmlRecomputedDigestValue& operator=(const XmlRecomputedDigestValue& other);
  ~XmlRecomputedDigestValue() override;
  // An Order that is missing, not a decimal number, below 1 or beyond int gives 317.
  void Parse(xmlNodePtr node);
  // The reference named by the order, or null.
  xmlNodePtr FindCorrespondingReferenceNode(const CXmlNode& signature) const;
  // The digest of the reference's bytes after its transforms (external items by URI).
  qorstd::QORByteArray ComputeDigestValue(const CXmlNode& signature, int hashAlgorithm,
                                          const qorstd::QORVector<ExternalReferenceData>* externalData) const;
  int GetOrder() const { return order_; }

 private:
  int order_ = 0;
};

// RenewedDigests: digests of references recomputed with a newer algorithm.
class XmlRenewedDigests : public CXmlNode {
 public:
  XmlRenewedDigests();
  XmlRenewedDigests(const XmlRenewedDigests& other);
  XmlRenewedDigests& operator=(const XmlRenewedDigests& other);
  ~XmlRenewedDigests() override;

  void Clear();
  void Parse(xmlNodePtr node, XmlParser parser);
  // 101 unless every recomputed value equals the digest of its reference.
  void Verify(const CXmlNode& signature) const;
  // 101 unless both lists hold the same orders and values in the same positions.
  void VerifyDigests(const qorstd::QORVector<XmlRecomputedDigestValue>& other) const;
  // Compares with the precomputed renewed digests (none: 102).
  void VerifySplit() const;

  int GetDigestAlgorithm() const { return digestAlgorithm_; }
  const qorstd::QORVector<XmlRecomputedDigestValue>& GetValues() const { return values_; }
  const XmlRenewedDigests* GetPrecomputed() const { return precomputed_.get(); }
  void SetPrecomputed(const XmlRenewedDigests* precomputed);

 private:
  int digestAlgorithm_ = 3;
  qorstd::QORVector<XmlRecomputedDigestValue> values_;
  std::unique_ptr<XmlRenewedDigests> precomputed_;
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCryptXmlLib
