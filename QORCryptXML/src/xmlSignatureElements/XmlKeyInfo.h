#pragma once

#include <libxml/tree.h>

#include <memory>
#include <utility>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/CXmlString.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "foundation/qorstd/QORVector.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// What the KeyInfo skeleton of a signature template holds (low 8 bits are read).
enum KeyInfoContentFlags : int {
  kKeyInfoKeyValue = 0x01,
  kKeyInfoKeyName = 0x02,
  kKeyInfoX509Data = 0x04,
  kKeyInfoX509Certificate = 0x10,
  kKeyInfoX509IssuerSerial = 0x20,
  kKeyInfoX509SubjectName = 0x40,
};

// X509Data: its certificates, and the names beside each checked against it.
class XmlX509Data : public CXmlNode {
 public:
  XmlX509Data();
  XmlX509Data(const XmlX509Data& other);
  XmlX509Data& operator=(const XmlX509Data& other);
  ~XmlX509Data() override;
  // Empty X509Certificate elements are skipped; no Base64 gives 111, no certificate the
  // crypto core's code.
  void Parse(xmlNodePtr node, XmlParser parser);
  // The X509SubjectName and X509IssuerSerial that follow each X509Certificate (at most two
  // siblings) must name that certificate; 325 otherwise. Empty name elements are skipped.
  void VerifyNames() const;
  void VerifySubjectName(const QORCrypt2Lib::X509Certificate& certificate, xmlNodePtr node,
                         XmlParser parser) const;
  void VerifyIssuerSerial(const QORCrypt2Lib::X509Certificate& certificate, xmlNodePtr node,
                          XmlParser parser) const;
  const qorstd::QORVector<QORCrypt2Lib::X509Certificate>& GetCertificates() const { return certificates_; }

 private:
  qorstd::QORVector<QORCrypt2Lib::X509Certificate> certificates_;
  std::unique_ptr<CallbackLogger> logger_;
};

// KeyValue: a DSA key is only marked, an RSA key kept as its Base64 texts.
class XmlKeyValue : public CXmlNode {
 public:
  XmlKeyValue();
  XmlKeyValue(const XmlKeyValue& other);
  XmlKeyValue& operator=(const XmlKeyValue& other);
  ~XmlKeyValue() override;
  void Parse(xmlNodePtr node, XmlParser parser);
  bool IsDSAKeyValue() const { return dsa_; }
  // (Modulus, Exponent), or null without an RSA key.
  const std::pair<CXmlString, CXmlString>* GetRSAKeyValue() const { return rsa_.get(); }

 private:
  bool dsa_ = false;
  std::unique_ptr<std::pair<CXmlString, CXmlString>> rsa_;
};

// ds:KeyInfo: X509Data children and a KeyValue.
class XmlKeyInfo : public CXmlNode {
 public:
  XmlKeyInfo();
  XmlKeyInfo(const XmlKeyInfo& other);
  XmlKeyInfo& operator=(const XmlKeyInfo& other);
  ~XmlKeyInfo() override;
  // Appends the X509Data children to those already read.
  void Parse(xmlNodePtr node, XmlParser parser);
  // Copies of every certificate, X509Data in document order.
  qorstd::QORVector<QORCrypt2Lib::X509Certificate> GetCertificates() const;
  void VerifyX509Data() const;
  // Writes the KeyInfo skeleton of the flags into the template's ds:Signature; the engine
  // fills it when it signs.
  void AddKeyInfoNode(xmlNodePtr signatureNode, int contentFlags, const CXmlString& keyName,
                      const CXmlString& keyInfoId);
  const qorstd::QORVector<XmlX509Data>& GetX509Data() const { return x509Data_; }
  const XmlKeyValue& GetKeyValue() const { return keyValue_; }

 private:
  qorstd::QORVector<XmlX509Data> x509Data_;
  XmlKeyValue keyValue_;
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCryptXmlLib
