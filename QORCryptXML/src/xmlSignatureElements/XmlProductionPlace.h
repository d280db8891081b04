/*
 * Holds the place and the role of a signer as read from XAdES elements, one CXmlString per text.
 * Parse fills an object from a node and Clear resets it, while Add on the place type writes the
 * parts its flags select. The V2 types derive from the plain ones, and the classes with a logger
 * own it alone.
 */
#pragma once

#include <libxml/tree.h>

#include <memory>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlParser.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// SignatureProductionPlace (XAdES 1.3.2).
class XmlSignatureProductionPlace : public CXmlNode {
 public:
  // Property flags that select the written parts.
  static constexpr int kFlagCity = 0x8;
  // Each flag is a single bit, so parts combine with OR: 0x8 | 0x40 = 0x48 selects city and
  // country.
  static constexpr int kFlagStateOrProvince = 0x10;
  static constexpr int kFlagPostalCode = 0x20;
  static constexpr int kFlagCountryName = 0x40;

  XmlSignatureProductionPlace();
  // Written by hand because the unique_ptr member cannot be copied.
  XmlSignatureProductionPlace(const XmlSignatureProductionPlace& other);
  XmlSignatureProductionPlace& operator=(const XmlSignatureProductionPlace& other);
  // Defined out of line: deleting the logger needs the complete CallbackLogger, which is only
  // forward-declared here.
  ~XmlSignatureProductionPlace() override;

  // Nothing without one of the four flags; the texts are UTF-8.
  void Add(xmlNodePtr signedSignatureProperties, int flags) const;
  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear();

  CXmlString City;
  CXmlString StateOrProvince;
  CXmlString PostalCode;
  CXmlString CountryName;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

// SignatureProductionPlaceV2: adds the street address.
class XmlSignatureProductionPlaceV2 : public XmlSignatureProductionPlace {
 public:
  XmlSignatureProductionPlaceV2();
  XmlSignatureProductionPlaceV2(const XmlSignatureProductionPlaceV2& other);
  XmlSignatureProductionPlaceV2& operator=(const XmlSignatureProductionPlaceV2& other);
  ~XmlSignatureProductionPlaceV2() override;

  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear();

  CXmlString StreetAddress;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

// SignerRole and SignerRoleV2: the whole text of the element (200 when there is none).
class XmlSignerRole : public CXmlNode {
 public:
  XmlSignerRole();
  XmlSignerRole(const XmlSignerRole& other);
  XmlSignerRole& operator=(const XmlSignerRole& other);
  ~XmlSignerRole() override;
  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear() { Role = CXmlString(""); }

  CXmlString Role;

 protected:
  XmlSignerRole(const wchar_t* loggerName, const wchar_t* emptyMessage);

 private:
  // Plain pointers that own nothing, so the text must outlive their use; a string literal does.
  const wchar_t* loggerName_;
  const wchar_t* emptyMessage_;
  std::unique_ptr<CallbackLogger> logger_;
};

class XmlSignerRoleV2 : public XmlSignerRole {
 public:
  XmlSignerRoleV2();
  XmlSignerRoleV2(const XmlSignerRoleV2& other);
  XmlSignerRoleV2& operator=(const XmlSignerRoleV2& other) = default;
  ~XmlSignerRoleV2() override;
};

}  // namespace QORCryptXmlLib
