#pragma once

#include <libxml/tree.h>

#include <memory>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlDataObjectFormat.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSigningCertificate.h"

class CallbackLogger;

namespace QORCrypt2Lib {
class SignaturePolicyInfo;
}

namespace QORCryptXmlLib {

// SigPolicyQualifiers: the first SPURI and the first SPUserNotice text met; neither is
// required.
class XmlSigPolicyQualifiers : public CXmlNode {
 public:
  XmlSigPolicyQualifiers();
  XmlSigPolicyQualifiers(const XmlSigPolicyQualifiers& other);
  XmlSigPolicyQualifiers& operator=(const XmlSigPolicyQualifiers& other);
  ~XmlSigPolicyQualifiers() override;
  // 231 when the element holds no SigPolicyQualifier.
  void Parse(xmlNodePtr node);
  void Clear();

  CXmlString SPURI;
  // ExplicitText of SPUserNotice.
  CXmlString SPUserNotice;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

// SignaturePolicyId: the policy's identifier, the digest of the policy document and its
// qualifiers.
class XmlSignaturePolicyId : public CXmlNode {
 public:
  XmlSignaturePolicyId();
  XmlSignaturePolicyId(const XmlSignaturePolicyId& other);
  XmlSignaturePolicyId& operator=(const XmlSignaturePolicyId& other);
  ~XmlSignaturePolicyId() override;
  // SignaturePolicyIdentifier with SignaturePolicyId ("urn:oid:" and the OID; an empty
  // OID writes SignaturePolicyImplied instead).
  void Add(xmlNodePtr signedSignatureProperties, const QORCrypt2Lib::SignaturePolicyInfo& policy);
  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear();

  XmlObjectIdentifier SigPolicyId;
  XmlDigestAlgAndValue SigPolicyHash;
  XmlSigPolicyQualifiers SigPolicyQualifiers;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

// SignaturePolicyIdentifier: an explicit policy or the implied one.
class XmlSignaturePolicyIdentifier : public CXmlNode {
 public:
  XmlSignaturePolicyIdentifier();
  XmlSignaturePolicyIdentifier(const XmlSignaturePolicyIdentifier& other);
  XmlSignaturePolicyIdentifier& operator=(const XmlSignaturePolicyIdentifier& other);
  ~XmlSignaturePolicyIdentifier() override;
  // The explicit form for given parameters (unless implied is set), else the implied one.
  void Add(xmlNodePtr signedSignatureProperties, const QORCrypt2Lib::SignaturePolicyInfo* policy);
  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear();

  XmlSignaturePolicyId SignaturePolicyId;
  bool Implied = false;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCryptXmlLib
