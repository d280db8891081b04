#pragma once

#include <libxml/tree.h>

#include <memory>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QOROcsp2/src/OcspResponse.h"
#include "foundation/qorstd/QORArray.h"
#include "foundation/qorstd/QORVector.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// CertificateValues: the encapsulated certificates in document order.
class XmlCertificateValues : public CXmlNode {
 public:
  ~XmlCertificateValues() override;
  // An empty value is skipped; a value that is no Base64 gives 111, one that is no
  // certificate the crypto core's code.
  void Parse(xmlNodePtr node, XmlParser parser);
  const qorstd::QORVector<QORCrypt2Lib::X509Certificate>& GetCertificates() const { return certificates_; }

 private:
  qorstd::QORVector<QORCrypt2Lib::X509Certificate> certificates_;
};

// RevocationValues: encapsulated CRLs and OCSP responses. A value that is no Base64 gives
// 111; one whose DER does not decode is logged and left out.
class XmlRevocationValues : public CXmlNode {
 public:
  XmlRevocationValues();
  XmlRevocationValues(const XmlRevocationValues& other);
  XmlRevocationValues& operator=(const XmlRevocationValues& other);
  ~XmlRevocationValues() override;
  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear();
  const qorstd::QORVector<QORCrypt2Lib::X509Crl>& GetCrls() const { return crls_; }
  const qorstd::QORVector<QOROcsp2Lib::OcspResponse>& GetOcspResponses() const { return ocspResponses_; }

 private:
  qorstd::QORVector<QORCrypt2Lib::X509Crl> crls_;
  qorstd::QORVector<QOROcsp2Lib::OcspResponse> ocspResponses_;
  std::unique_ptr<CallbackLogger> logger_;
};

// TimeStampValidationData (XAdES 1.4.1): certificate values, then revocation values.
class XmlValidationData : public CXmlNode {
 public:
  ~XmlValidationData() override;
  void Parse(xmlNodePtr node, XmlParser parser);
  const XmlCertificateValues& GetCertificateValues() const { return certificateValues_; }
  const XmlRevocationValues& GetRevocationValues() const { return revocationValues_; }

 private:
  XmlCertificateValues certificateValues_;
  XmlRevocationValues revocationValues_;
};

// CompleteCertificateRefs and CompleteRevocationRefs: recognised; their content is not read.
class XmlCompleteCertificateRefs : public CXmlNode {
 public:
  ~XmlCompleteCertificateRefs() override;
  void Parse(xmlNodePtr node, XmlParser parser);
};

class XmlCompleteRevocationRefs : public CXmlNode {
 public:
  ~XmlCompleteRevocationRefs() override;
  void Parse(xmlNodePtr node, XmlParser parser);
};

// Base64 of an encapsulated value: whitespace may stand anywhere, anything else outside
// the alphabet, misplaced padding or a length that is no multiple of four gives 111.
// Returns the number of bytes appended (0 for a text of blanks only).
int DecodeEncapsulatedBase64(const CXmlString& text, qorstd::QORByteArray& out);

}  // namespace QORCryptXmlLib
