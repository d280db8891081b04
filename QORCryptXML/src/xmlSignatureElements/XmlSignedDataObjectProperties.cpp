/*
 * Holds the formats of the signed data objects and the time stamps over them, and writes, reads
 * and verifies them. Parse fills three lists in document order, while Add ignores those lists and
 * takes the formats from the references it is given. Time stamp verification works on the parsed
 * list, so it does nothing unless Parse has run and found stamps. The validation store carries
 * proof-of-existence times into each check and receives new ones after it.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedDataObjectProperties.h"

#include <cstdint>

#include "QORCrypt2/src/cms/VerificationData.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "xmlsecext/mrv_templates.h"

namespace QORCryptXmlLib {

XmlSignedDataObjectProperties::XmlSignedDataObjectProperties()
    : logger_(MakeXmlLogger(L"XmlSignedDataObjectProperties")) {
  logger_->LogDebug(L"XmlSignedDataObjectProperties(void): konstruktor");
}

// Makes its own logger and, unlike the default constructor, logs nothing, so the log can show more
// destructor messages than constructor ones.
XmlSignedDataObjectProperties::XmlSignedDataObjectProperties(const XmlSignedDataObjectProperties& other)
    : CXmlNode(other),
      formats_(other.formats_),
      allStamps_(other.allStamps_),
      individualStamps_(other.individualStamps_),
      logger_(MakeXmlLogger(L"XmlSignedDataObjectProperties")) {}

XmlSignedDataObjectProperties& XmlSignedDataObjectProperties::operator=(
    const XmlSignedDataObjectProperties& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    formats_ = other.formats_;
    allStamps_ = other.allStamps_;
    individualStamps_ = other.individualStamps_;
  }
  return *this;
}

XmlSignedDataObjectProperties::~XmlSignedDataObjectProperties() {
  logger_->LogDebug(L"~XmlSignedDataObjectProperties: destruktor");
}

void XmlSignedDataObjectProperties::Clear() {
  formats_.clear();
  allStamps_.clear();
  individualStamps_.clear();
}

void XmlSignedDataObjectProperties::Add(xmlNodePtr signedProperties,
                                        const qorstd::QORVector<XmlReference>& references,
                                        const qorstd::QORVector<XmlManifest>* manifests, const int* flags) {
  // The mask 0x5F00 covers bits 8 to 12 and 14: flags of 0x0100 go on, while 0x2000 or 0x00FF give
  // 0 and nothing is written.
  if (flags == nullptr || (*flags & kPropertyMask) == 0) return;
  bool anyFormat = false;
  // Only the signature's own references are asked. A format found solely on a manifest reference
  // does not bring the element into being.
  for (const XmlReference& reference : references)
    anyFormat = anyFormat || !reference.GetDataObjectFormat().IsEmpty();
  if (!anyFormat) return;
  // A null parent becomes a null result without calling the template function, and so takes the
  // same path as a failed creation.
  xmlNodePtr element = RequireTemplateElement(
      signedProperties == nullptr ? nullptr
                                  : mrvXmlSecTmplSignedPropAddSignedDataObjectProp(signedProperties),
      *logger_, L"Add: Nepovedlo se přidat element SignedDataObjectProperties",
      L"Nepovedlo se přidat element SignedDataObjectProperties");
  Attach(element);
  logger_->LogDebug(L"Add: volám metodu na přidání DataObjectFormát");
  if (manifests != nullptr) {
    for (const XmlManifest& manifest : *manifests) {
      // The reference's Id goes along because a XAdES DataObjectFormat points to its reference by
      // Id; the flags are passed whole, not masked.
      for (const XmlReference& reference : manifest.GetReferences())
        reference.GetDataObjectFormat().Add(element, reference.GetId(), *flags);
    }
  }
  for (const XmlReference& reference : references)
    reference.GetDataObjectFormat().Add(element, reference.GetId(), *flags);
}

void XmlSignedDataObjectProperties::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  // One cursor moves through all four runs and never goes back. For the children DataObjectFormat,
  // AllDataObjectsTimeStamp, DataObjectFormat it yields one format and one stamp; the last child
  // is left unread without an error.
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  for (; cursor != nullptr && parser.IsNode(cursor, "DataObjectFormat", true);
       cursor = parser.GetNextSibling(cursor, true)) {
    XmlDataObjectFormat format;
    format.Parse(cursor, parser);
    // Added only after its Parse returned, so an exception leaves just the complete entries in the
    // list.
    formats_.push_back(format);
  }
  // Stepping over these is needed to reach the time stamps: a cursor left on one would match
  // neither loop below.
  while (cursor != nullptr && parser.IsNode(cursor, "CommitmentTypeIndication", true))
    cursor = parser.GetNextSibling(cursor, true);
  for (; cursor != nullptr && parser.IsNode(cursor, "AllDataObjectsTimeStamp", true);
       cursor = parser.GetNextSibling(cursor, true)) {
    XmlAllDataObjectsTimeStamp stamp;
    stamp.Parse(cursor, parser);
    allStamps_.push_back(stamp);
  }
  for (; cursor != nullptr && parser.IsNode(cursor, "IndividualDataObjectsTimeStamp", true);
       cursor = parser.GetNextSibling(cursor, true)) {
    XmlXadesTimeStamp stamp;
    stamp.Parse(cursor, parser);
    individualStamps_.push_back(stamp);
  }
}

void XmlSignedDataObjectProperties::VerifyAllDataObjectsTimeStamps(
    const qorstd::QORVector<XmlReference>& references, const QORCrypt2Lib::VerifierCades* verifier,
    QORCrypt2Lib::ValidationDataStore* store) {
  // Tested before the store, so a signature without such stamps may pass a null store.
  if (allStamps_.empty()) return;
  if (store == nullptr) ThrowXmlException(102, L"pStore == NULL");
  for (XmlAllDataObjectsTimeStamp& stamp : allStamps_) {
    QORCrypt2Lib::TimeStampVerificationData data;
    data.SetTimeStamp(stamp.GetTimeStamp());
    // Starts at 0, which is the time handed on when the stamp has no token to look up.
    std::int64_t proven = 0;
    if (stamp.GetTimeStamp() != nullptr) store->FindSignatureTimeStampPOE(*stamp.GetTimeStamp(), proven);
    data.SetVerificationTime(&proven);
    stamp.VerifyDigest(references, verifier, &data, store);
    // Comes after the check, so an exception from VerifyDigest records no proof for this token;
    // stamps later in the loop are checked against a store that already holds it.
    store->AddSignatureTimeStampPOE(*stamp.GetTimeStamp(), stamp.GetTimeStamp()->GetTime());
  }
}

}  // namespace QORCryptXmlLib
