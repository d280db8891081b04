#pragma once

#include <libxml/tree.h>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedDataObjectProperties.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedInfo.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedSignatureProperties.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlUnsignedSignatureProperties.h"

namespace QORCryptXmlLib {

// SignedProperties: signed signature properties, then signed data object properties.
class XmlSignedProperties : public XmlProperties {
 public:
  XmlSignedProperties() = default;
  XmlSignedProperties(const XmlSignedProperties& other) = default;
  XmlSignedProperties& operator=(const XmlSignedProperties& other);
  ~XmlSignedProperties() override;

  void Parse(xmlNodePtr node, XmlParser parser) override;
  void Clear();

  XmlSignedSignatureProperties SignedSignatureProperties;
  XmlSignedDataObjectProperties SignedDataObjectProperties;
};

// UnsignedProperties: the unsigned signature properties.
class XmlUnsignedProperties : public XmlProperties {
 public:
  XmlUnsignedProperties() = default;
  XmlUnsignedProperties(const XmlUnsignedProperties& other) = default;
  XmlUnsignedProperties& operator=(const XmlUnsignedProperties& other);
  ~XmlUnsignedProperties() override;

  void Parse(xmlNodePtr node, XmlParser parser) override;
  void Clear();

  XmlUnsignedSignatureProperties UnsignedSignatureProperties;
};

// QualifyingProperties inside the signature's ds:Object.
class XmlQualifyingProperties : public CXmlNode {
 public:
  XmlQualifyingProperties() = default;
  XmlQualifyingProperties(const XmlQualifyingProperties& other) = default;
  XmlQualifyingProperties& operator=(const XmlQualifyingProperties& other);
  ~XmlQualifyingProperties() override;

  // SignedProperties then UnsignedProperties, each optional; an UnsignedProperties
  // before SignedProperties is read as well.
  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear();

  // The Target attribute (null when absent).
  CXmlString Target;
  XmlSignedProperties SignedProperties;
  XmlUnsignedProperties UnsignedProperties;
};

}  // namespace QORCryptXmlLib
