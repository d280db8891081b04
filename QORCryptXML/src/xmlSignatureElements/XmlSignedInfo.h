#pragma once

#include <libxml/tree.h>

#include <memory>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlReference.h"
#include "foundation/qorstd/QORVector.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// ds:SignedInfo: canonicalization method, signature method and references.
class XmlSignedInfo : public CXmlNode {
 public:
  XmlSignedInfo();
  XmlSignedInfo(const XmlSignedInfo& other);
  XmlSignedInfo& operator=(const XmlSignedInfo& other);
  ~XmlSignedInfo() override;

  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear();

  const CXmlString& GetCanonicalizationMethod() const { return canonicalizationMethod_; }
  const CXmlString& GetSignatureMethod() const { return signatureMethod_; }
  qorstd::QORVector<XmlReference>& GetReferences() { return references_; }
  const qorstd::QORVector<XmlReference>& GetReferences() const { return references_; }

 private:
  CXmlString canonicalizationMethod_;
  CXmlString signatureMethod_;
  qorstd::QORVector<XmlReference> references_;
  std::unique_ptr<CallbackLogger> logger_;
};

// ds:SignatureValue: the element's text as written.
class XmlSignatureValue : public CXmlNode {
 public:
  XmlSignatureValue();
  XmlSignatureValue(const XmlSignatureValue& other);
  XmlSignatureValue& operator=(const XmlSignatureValue& other);
  ~XmlSignatureValue() override;

  void ParseSignatureValue(xmlNodePtr node, XmlParser parser);
  const CXmlString& GetValue() const { return value_; }

 private:
  CXmlString value_;
  std::unique_ptr<CallbackLogger> logger_;
};

// ds:Manifest inside a ds:Object.
class XmlManifest : public CXmlNode {
 public:
  XmlManifest();
  XmlManifest(const XmlManifest& other) = default;
  XmlManifest& operator=(const XmlManifest& other) = default;
  ~XmlManifest() override;

  // 101 when the Manifest holds no Reference.
  void Parse(xmlNodePtr node, XmlParser parser);
  // The Id text (no attribute): "Manifest-" and the first URI without "#", or
  // "Manifest-Object".
  virtual void GenerateId();
  CXmlString GetFirstReferenceUri() const;

  qorstd::QORVector<XmlReference>& GetReferences() { return references_; }
  const qorstd::QORVector<XmlReference>& GetReferences() const { return references_; }

 private:
  qorstd::QORVector<XmlReference> references_;
};

// ds:SignatureProperties inside a ds:Object; its properties are not kept.
class XmlSignatureProperties : public CXmlNode {
 public:
  ~XmlSignatureProperties() override;
  void Parse(xmlNodePtr node, XmlParser parser);
};

// Common base of the XAdES signed and unsigned properties.
class XmlProperties : public CXmlNode {
 public:
  ~XmlProperties() override;
  virtual void Parse(xmlNodePtr node, XmlParser parser) = 0;
};

}  // namespace QORCryptXmlLib
