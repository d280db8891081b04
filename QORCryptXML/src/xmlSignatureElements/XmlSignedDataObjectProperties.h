#pragma once

#include <libxml/tree.h>

#include <memory>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlDataObjectFormat.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlReference.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedInfo.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlXadesTimeStamp.h"
#include "foundation/qorstd/QORVector.h"

class CallbackLogger;

namespace QORCrypt2Lib {
class ValidationDataStore;
class VerifierCades;
}  // namespace QORCrypt2Lib

namespace QORCryptXmlLib {

// SignedDataObjectProperties: the formats of the signed data objects and their time stamps.
class XmlSignedDataObjectProperties : public CXmlNode {
 public:
  // Property flags that ask for the element (each DataObjectFormat part and two more).
  static constexpr int kPropertyMask = 0x5F00;

  XmlSignedDataObjectProperties();
  XmlSignedDataObjectProperties(const XmlSignedDataObjectProperties& other);
  XmlSignedDataObjectProperties& operator=(const XmlSignedDataObjectProperties& other);
  ~XmlSignedDataObjectProperties() override;

  // Writes one DataObjectFormat per reference (manifest references first) when the flags
  // ask for it and some signature reference carries a format; otherwise nothing.
  void Add(xmlNodePtr signedProperties, const qorstd::QORVector<XmlReference>& references,
           const qorstd::QORVector<XmlManifest>* manifests, const int* flags);
  // Reads the runs DataObjectFormat, CommitmentTypeIndication (skipped),
  // AllDataObjectsTimeStamp and IndividualDataObjectsTimeStamp, in this order.
  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear();
  // Verifies every AllDataObjectsTimeStamp at the proof-of-existence time the store holds
  // for its token and records the token's time there (no store: 102).
  void VerifyAllDataObjectsTimeStamps(const qorstd::QORVector<XmlReference>& references,
                                      const QORCrypt2Lib::VerifierCades* verifier,
                                      QORCrypt2Lib::ValidationDataStore* store);

  const qorstd::QORVector<XmlDataObjectFormat>& GetDataObjectFormats() const { return formats_; }
  const qorstd::QORVector<XmlAllDataObjectsTimeStamp>& GetAllDataObjectsTimeStamps() const {
    return allStamps_;
  }
  const qorstd::QORVector<XmlXadesTimeStamp>& GetIndividualDataObjectsTimeStamps() const {
    return individualStamps_;
  }

 private:
  qorstd::QORVector<XmlDataObjectFormat> formats_;
  qorstd::QORVector<XmlAllDataObjectsTimeStamp> allStamps_;
  qorstd::QORVector<XmlXadesTimeStamp> individualStamps_;
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCryptXmlLib
