/*
 * Turns the Base64 content of certificate, CRL and OCSP elements into objects.
 * DecodeEncapsulatedBase64 is the shared entry: it checks the text strictly and answers 0 for an
 * empty element, which the parsers skip. Malformed Base64 stops a Parse with an exception, while a
 * CRL or OCSP response that cannot be read is only logged. XmlValidationData combines both value
 * parsers, and the two reference classes just attach to their node.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlValidationValues.h"

#include <string>

#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"

namespace QORCryptXmlLib {
namespace {

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Blanks and line breaks are dropped before the check, as encoded values are often wrapped. When
// nothing is left, the result is 0 and out is untouched.
int DecodeEncapsulatedBase64(const CXmlString& text, qorstd::QORByteArray& out) {
  std::string compact;
  for (const char* p = text.GetChars(); p != nullptr && *p != '\0'; ++p) {
    if (!IsBlank(*p)) compact.push_back(*p);
  }
  if (compact.empty()) return 0;
  // At most two trailing '=' count as padding. "TQ==" gives 2 and passes; "T===" also gives 2, but
  // its second character is then '=' and fails the alphabet test.
  std::size_t padding = 0;
  while (padding < 2 && padding < compact.size() && compact[compact.size() - 1 - padding] == '=') ++padding;
  // The length must be a multiple of 4, so "TWE" without its closing '=' throws 111.
  bool valid = compact.size() % 4 == 0;
  for (std::size_t i = 0; valid && i < compact.size() - padding; ++i) valid = IsBase64Character(compact[i]);
  if (!valid) ThrowXmlException(111, nullptr);
  return XmlBase64Decode(compact, out);
}

XmlCertificateValues::~XmlCertificateValues() = default;

void XmlCertificateValues::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  certificates_.clear();
  Attach(node);
  for (xmlNodePtr child = parser.GetFirstChild(node, true); child != nullptr;
       child = parser.GetNextSibling(child, true)) {
    if (!parser.IsNode(child, "EncapsulatedX509Certificate", true)) continue;
    qorstd::QORByteArray der;
    if (DecodeEncapsulatedBase64(parser.GetNodeContent(child), der) == 0) continue;
    QORCrypt2Lib::X509Certificate certificate;
    // An exception from Import is not caught here, unlike in XmlRevocationValues::Parse, and ends
    // the Parse with the certificates read so far.
    certificate.Import(der.GetData(), static_cast<int>(der.size()));
    certificates_.push_back(std::move(certificate));
  }
}

XmlRevocationValues::XmlRevocationValues() : logger_(MakeXmlLogger(L"XmlRevocationValues")) {}
XmlRevocationValues::XmlRevocationValues(const XmlRevocationValues& other)
    : CXmlNode(other),
      crls_(other.crls_),
      ocspResponses_(other.ocspResponses_),
      logger_(MakeXmlLogger(L"XmlRevocationValues")) {}
XmlRevocationValues& XmlRevocationValues::operator=(const XmlRevocationValues& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    crls_ = other.crls_;
    ocspResponses_ = other.ocspResponses_;
  }
  return *this;
}
XmlRevocationValues::~XmlRevocationValues() = default;

// Empties the lists only; the node stays attached, which is why XmlValidationData::Parse calls
// Detach as well.
void XmlRevocationValues::Clear() {
  crls_.clear();
  ocspResponses_.clear();
}

void XmlRevocationValues::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  for (xmlNodePtr child = parser.GetFirstChild(node, true); child != nullptr;
       child = parser.GetNextSibling(child, true)) {
    const bool crls = parser.IsNode(child, "CRLValues", true);
    const bool ocsp = parser.IsNode(child, "OCSPValues", true);
    if (!crls && !ocsp) continue;
    for (xmlNodePtr value = parser.GetFirstChild(child, true); value != nullptr;
         value = parser.GetNextSibling(value, true)) {
      // The container decides which name is accepted, so an EncapsulatedOCSPValue inside CRLValues
      // is skipped.
      if (!parser.IsNode(value, crls ? "EncapsulatedCRLValue" : "EncapsulatedOCSPValue", true)) continue;
      qorstd::QORByteArray der;
      // Decoding stands outside the try, so bad Base64 leaves with 111, while a QORException from
      // Import or Decode costs just that one value.
      if (DecodeEncapsulatedBase64(parser.GetNodeContent(value), der) == 0) continue;
      try {
        if (crls) {
          QORCrypt2Lib::X509Crl crl;
          crl.Import(der.GetData(), static_cast<int>(der.size()));
          crls_.push_back(std::move(crl));
        } else {
          QOROcsp2Lib::OcspResponse response;
          response.Decode(der.GetData(), der.size());
          ocspResponses_.push_back(std::move(response));
        }
      } catch (const qorstd::QORException&) {
        logger_->LogWarn(crls ? L"Parsing CRL value failed" : L"Parsing OCSP value failed");
      }
    }
  }
}

XmlValidationData::~XmlValidationData() = default;

void XmlValidationData::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  // Both members are reset first, because either element may be absent and the values of an
  // earlier Parse would then stay.
  certificateValues_ = XmlCertificateValues();
  revocationValues_.Clear();
  revocationValues_.Detach();
  Attach(node);
  // The elements are taken by position. If RevocationValues comes first, a CertificateValues after
  // it is not read, and another element in front hides both.
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  if (parser.IsNode(cursor, "CertificateValues", true)) {
    certificateValues_.Parse(cursor, parser);
    cursor = parser.GetNextSibling(cursor, true);
  }
  if (parser.IsNode(cursor, "RevocationValues", true)) revocationValues_.Parse(cursor, parser);
}

XmlCompleteCertificateRefs::~XmlCompleteCertificateRefs() = default;

// Keeps only the node; the references inside are not read.
void XmlCompleteCertificateRefs::Parse(xmlNodePtr node, XmlParser /*parser*/) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Attach(node);
}

XmlCompleteRevocationRefs::~XmlCompleteRevocationRefs() = default;

void XmlCompleteRevocationRefs::Parse(xmlNodePtr node, XmlParser /*parser*/) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Attach(node);
}

}  // namespace QORCryptXmlLib
