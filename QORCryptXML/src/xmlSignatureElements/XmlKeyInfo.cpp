/*
 * Reads the certificates and key values of a KeyInfo element, checks the names written beside each
 * certificate, and builds the KeyInfo skeleton of a signature template. Parsing binds each object
 * to its node and hands the children down: X509Data objects collect decoded certificates, the key
 * value keeps RSA texts or a DSA mark. The name check is a separate step after parsing; it walks
 * the bound nodes again, so the document must still be alive then. Building works on the template
 * alone and uses none of the parsed state.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlKeyInfo.h"

#include <xmlsec/templates.h>

#include <string>
#include <utility>

#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSigningCertificate.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlValidationValues.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlX509Certificate.h"
#include "foundation/qorstd/Convert.h"

namespace QORCryptXmlLib {
namespace {

constexpr const wchar_t* kSubjectMismatch =
    L"SubjectName uvedeny v X509Data se neshoduje s uvedenym v prilozenem certifikatu.";
constexpr const wchar_t* kIssuerMismatch =
    L"IssuerName uvedeny v X509Data se neshoduje s uvedenym v prilozenem certifikatu.";
constexpr const wchar_t* kSerialMismatch =
    L"IssuerSerial uvedeny v X509Data se neshoduje s uvedenym v prilozenem certifikatu.";

// The certificate of an X509Certificate text; false (certificate left empty) for a text of
// blanks. Text that is no Base64 gives 111.
bool ReadCertificate(const CXmlString& text, QORCrypt2Lib::X509Certificate& certificate) {
  qorstd::QORByteArray der;
  // No decoded bytes means there is nothing to import, so Import never sees an empty buffer.
  if (DecodeEncapsulatedBase64(text, der) == 0) return false;
  certificate.Import(der.GetData(), static_cast<int>(der.size()));
  return true;
}

// Null text counts as blank, since the loop never starts. Only the four XML white space characters
// are skipped.
bool IsBlank(const CXmlString& text) {
  for (const char* p = text.GetChars(); p != nullptr && *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  }
  return true;
}

std::wstring Wide(const CXmlString& text) {
  return text.IsEmpty() ? std::wstring() : qorstd::ConvertToWide(text.GetChars(), "UTF-8");
}

}  // namespace

XmlX509Data::XmlX509Data() : logger_(MakeXmlLogger(L"XmlX509Data")) {}
XmlX509Data::XmlX509Data(const XmlX509Data& other)
    : CXmlNode(other), certificates_(other.certificates_), logger_(MakeXmlLogger(L"XmlX509Data")) {}
// Certificates and the node binding are copied, while the logger stays the target's own.
XmlX509Data& XmlX509Data::operator=(const XmlX509Data& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    certificates_ = other.certificates_;
  }
  return *this;
}
XmlX509Data::~XmlX509Data() = default;

void XmlX509Data::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) {
    logger_->LogDebug(L"node == NULL");
    ThrowXmlException(314, L"node == NULL");
  }
  // Certificates are appended and never cleared here, so a second call on the same object adds to
  // the first.
  Attach(node);
  for (xmlNodePtr child = parser.GetFirstChild(node, true); child != nullptr;
       child = parser.GetNextSibling(child, true)) {
    if (!parser.IsNode(child, "X509Certificate", true)) continue;
    QORCrypt2Lib::X509Certificate certificate;
    if (ReadCertificate(parser.GetNodeContent(child), certificate))
      certificates_.push_back(std::move(certificate));
  }
}

// Reads the elements again instead of using certificates_, which does not record which names stood
// beside which certificate. Needs a bound node, so Parse must have run; otherwise 314.
void XmlX509Data::VerifyNames() const {
  if (node_ == nullptr) {
    logger_->LogDebug(L"GetImpl() == NULL");
    ThrowXmlException(314, L"GetImpl() == NULL");
  }
  const XmlParser parser = CreateDSigParser();
  xmlNodePtr child = parser.GetFirstChild(node_, true);
  while (child != nullptr) {
    // Names that come before the first certificate are passed over here and not compared.
    if (!parser.IsNode(child, "X509Certificate", true)) {
      child = parser.GetNextSibling(child, true);
      continue;
    }
    QORCrypt2Lib::X509Certificate certificate;
    // The result is ignored on purpose of the flow: a blank element leaves the certificate empty,
    // and the checks below then reject names written beside it.
    ReadCertificate(parser.GetNodeContent(child), certificate);
    xmlNodePtr subject = nullptr;
    xmlNodePtr issuerSerial = nullptr;
    child = parser.GetNextSibling(child, true);
    // Takes the names in either order. For certificate, subject, issuer, certificate it consumes
    // two siblings and stops with child on the second certificate. The break also leaves child in
    // place, so the outer loop handles that element next.
    for (int taken = 0; child != nullptr && taken < 2; ++taken, child = parser.GetNextSibling(child, true)) {
      if (parser.IsNode(child, "X509SubjectName", true)) {
        subject = child;
      } else if (parser.IsNode(child, "X509IssuerSerial", true)) {
        issuerSerial = child;
      } else {
        break;
      }
    }
    if (subject != nullptr) VerifySubjectName(certificate, subject, parser);
    if (issuerSerial != nullptr) VerifyIssuerSerial(certificate, issuerSerial, parser);
  }
}

void XmlX509Data::VerifySubjectName(const QORCrypt2Lib::X509Certificate& certificate, xmlNodePtr node,
                                    XmlParser parser) const {
  if (!parser.IsNode(node, "X509SubjectName", true)) return;
  // An empty element (the engine leaves template names empty) names nothing.
  const CXmlString name = parser.GetNodeContent(node);
  // Tested before the certificate is looked at, so a blank name passes even beside an empty
  // certificate.
  if (IsBlank(name)) return;
  // A name beside an empty certificate names nothing.
  if (certificate.GetX509() == nullptr || !XmlX509Certificate::CompareSubject(certificate, Wide(name))) {
    logger_->LogError(kSubjectMismatch);
    ThrowXmlException(325, kSubjectMismatch);
  }
}

void XmlX509Data::VerifyIssuerSerial(const QORCrypt2Lib::X509Certificate& certificate, xmlNodePtr node,
                                     XmlParser parser) const {
  // An element without child elements is an unfilled template and is skipped before the issuer and
  // serial are parsed.
  if (!parser.IsNode(node, "X509IssuerSerial", true) || parser.GetFirstChild(node, true) == nullptr) return;
  XmlX509IssuerSerial issuerSerial;
  issuerSerial.Parse(node, parser);
  if (certificate.GetX509() == nullptr ||
      !XmlX509Certificate::CompareIssuer(certificate, Wide(issuerSerial.GetIssuerName()))) {
    logger_->LogDebug(kIssuerMismatch);
    ThrowXmlException(325, kIssuerMismatch);
  }
  const CXmlString serial = issuerSerial.GetSerialNumber();
  // Compared as decimal text, because X.509 serial numbers can be longer than the built-in
  // integers. An empty serial is replaced by "" so that no null pointer enters the comparison.
  if (certificate.GetSerialNumberStringDec() != (serial.IsEmpty() ? "" : serial.GetChars())) {
    logger_->LogDebug(kSerialMismatch);
    ThrowXmlException(325, kSerialMismatch);
  }
}

XmlKeyValue::XmlKeyValue() = default;
// Delegates to the assignment, which works because the members already hold their defaults: no DSA
// mark and no RSA pair.
XmlKeyValue::XmlKeyValue(const XmlKeyValue& other) : CXmlNode(other) { *this = other; }
XmlKeyValue& XmlKeyValue::operator=(const XmlKeyValue& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    dsa_ = other.dsa_;
    // The pair is cloned, since a unique_ptr cannot be shared between the two objects.
    rsa_ = other.rsa_ ? std::make_unique<std::pair<CXmlString, CXmlString>>(*other.rsa_) : nullptr;
  }
  return *this;
}
XmlKeyValue::~XmlKeyValue() = default;

void XmlKeyValue::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  // Both results are reset first, so a parse that throws leaves neither a DSA mark nor an RSA pair
  // from an earlier node.
  dsa_ = false;
  rsa_.reset();
  Attach(node);
  xmlNodePtr child = parser.GetFirstChild(node, true);
  // Only the first child element decides the key type. For DSA the parameters are not read.
  if (child != nullptr && parser.IsNode(child, "DSAKeyValue", true)) {
    dsa_ = true;
    return;
  }
  if (child == nullptr || !parser.IsNode(child, "RSAKeyValue", true))
    ThrowXmlException(315, L"Unknown element.");
  // Order matters: Modulus must be the first child element and Exponent the next one. rsa_ is set
  // only after both are found, so it never holds half a key.
  xmlNodePtr modulus = parser.GetFirstChild(child, true);
  if (modulus == nullptr || !parser.IsNode(modulus, "Modulus", true))
    ThrowXmlException(313, L"RSAKeyModulus element missing.");
  xmlNodePtr exponent = parser.GetNextSibling(modulus, true);
  if (exponent == nullptr || !MatchesElementName(exponent, "Exponent", kDSigNamespace))
    ThrowXmlException(313, L"RSAKeyValue element missing.");
  rsa_ = std::make_unique<std::pair<CXmlString, CXmlString>>(parser.GetNodeContent(modulus),
                                                             parser.GetNodeContent(exponent));
}

XmlKeyInfo::XmlKeyInfo() : logger_(MakeXmlLogger(L"XmlKeyInfo")) {}
XmlKeyInfo::XmlKeyInfo(const XmlKeyInfo& other)
    : CXmlNode(other),
      x509Data_(other.x509Data_),
      keyValue_(other.keyValue_),
      logger_(MakeXmlLogger(L"XmlKeyInfo")) {}
XmlKeyInfo& XmlKeyInfo::operator=(const XmlKeyInfo& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    x509Data_ = other.x509Data_;
    keyValue_ = other.keyValue_;
  }
  return *this;
}
XmlKeyInfo::~XmlKeyInfo() = default;

void XmlKeyInfo::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Attach(node);
  for (xmlNodePtr child = parser.GetFirstChild(node, true); child != nullptr;
       child = parser.GetNextSibling(child, true)) {
    if (parser.IsNode(child, "KeyValue", true)) {
      // A later KeyValue replaces an earlier one, whereas X509Data elements accumulate.
      keyValue_.Parse(child, parser);
    } else if (parser.IsNode(child, "X509Data", true)) {
      // Parsed into a local object first, so a failure does not leave a half-read entry in
      // x509Data_.
      XmlX509Data data;
      data.Parse(child, parser);
      x509Data_.push_back(data);
    }
  }
}

qorstd::QORVector<QORCrypt2Lib::X509Certificate> XmlKeyInfo::GetCertificates() const {
  qorstd::QORVector<QORCrypt2Lib::X509Certificate> certificates;
  for (const XmlX509Data& data : x509Data_) {
    for (const QORCrypt2Lib::X509Certificate& certificate : data.GetCertificates())
      certificates.push_back(certificate);
  }
  return certificates;
}

void XmlKeyInfo::VerifyX509Data() const {
  // The first mismatch throws, and the remaining X509Data elements are then not checked.
  for (const XmlX509Data& data : x509Data_) data.VerifyNames();
}

// The X509 flags are nested: 0x10 alone writes no X509 element because 0x04 is missing, and 0x24
// writes an empty X509Data because 0x10 is missing. 0x34 writes X509Data with a certificate and an
// issuer serial. An exception midway leaves the elements already added in the template.
void XmlKeyInfo::AddKeyInfoNode(xmlNodePtr signatureNode, int contentFlags, const CXmlString& keyName,
                                const CXmlString& keyInfoId) {
  // Higher bits are dropped, so 0x134 acts like 0x34.
  const int flags = contentFlags & 0xFF;
  // A null signature node is passed on as a null element, which gives it the same log record and
  // 203 as a failed insertion.
  xmlNodePtr keyInfo = RequireTemplateElement(
      signatureNode == nullptr
          ? nullptr
          : xmlSecTmplSignatureEnsureKeyInfo(signatureNode, keyInfoId.IsEmpty() ? nullptr : keyInfoId.Get()),
      *logger_, L"AddKeyInfoNode: failed insert KeyInfo element into Signature element",
      L"Failed to insert KeyInfo element");
  // With an empty keyName the flag is ignored and no element is written.
  if ((flags & kKeyInfoKeyName) != 0 && !keyName.IsEmpty()) {
    logger_->LogDebug(L"AddKeyInfoNode: inserting KeyName element into KeyInfo element");
    RequireTemplateElement(xmlSecTmplKeyInfoAddKeyName(keyInfo, keyName.Get()), *logger_,
                           L"AddKeyInfoNode: failed to insert KeyName element into KeyInfo element",
                           L"Failed to insert KeyName element");
  }
  if ((flags & kKeyInfoKeyValue) != 0) {
    logger_->LogDebug(L"AddKeyInfoNode: inserting KeyValue element into KeyInfo element");
    RequireTemplateElement(xmlSecTmplKeyInfoAddKeyValue(keyInfo), *logger_,
                           L"AddKeyInfoNode: failed to insert KeyValue element into KeyInfo element",
                           L"Failed to insert KeyValue element");
  }
  if ((flags & kKeyInfoX509Data) == 0) return;
  logger_->LogDebug(L"AddKeyInfoNode: inserting X509Data element into KeyInfo");
  xmlNodePtr data =
      RequireTemplateElement(xmlSecTmplKeyInfoAddX509Data(keyInfo), *logger_,
                             L"AddKeyInfoNode: failed to insert X509Data element into KeyInfo element",
                             L"Failed to insert X509Data element");
  if ((flags & kKeyInfoX509Certificate) == 0) return;
  logger_->LogDebug(L"AddKeyInfoNode: inserting X509Certificate element into X509Data element");
  // The certificate goes in before the names, the order VerifyNames depends on when the signature
  // is read back.
  RequireTemplateElement(xmlSecTmplX509DataAddCertificate(data), *logger_,
                         L"AddKeyInfoNode: failed to add X509Certificate element into X509Data element",
                         L"Failed to add X509Certificate element");
  if ((flags & kKeyInfoX509IssuerSerial) != 0) {
    logger_->LogDebug(L"AddKeyInfoNode: inserting X509IssuerSerial element into X509Data");
    RequireTemplateElement(xmlSecTmplX509DataAddIssuerSerial(data), *logger_,
                           L"AddKeyInfoNode: failed to insert X509IssuerSerial element into X509Data element",
                           L"Failed to insert X509IssuerSerial element");
  }
  if ((flags & kKeyInfoX509SubjectName) != 0) {
    logger_->LogDebug(L"AddKeyInfoNode: inserting X509SubjectName element into X509Data");
    // Unlike the other insertions, a failure here is only logged, and the template goes on without
    // a subject name.
    if (xmlSecTmplX509DataAddSubjectName(data) == nullptr)
      logger_->LogError(L"AddKeyInfoNode: failed to insert X509SubjectName element into X509Data element");
  }
}

}  // namespace QORCryptXmlLib
