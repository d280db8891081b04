#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlOwners.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xml/XmlTransform.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlDataObjectFormat.h"
#include "foundation/qorstd/QORArray.h"
#include "foundation/qorstd/QORVector.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// Kind of the object a reference points at (its Type attribute).
enum XmlReferenceType {
  kReferenceObject = 0,
  kReferenceSignatureProperties = 1,
  kReferenceSignedProperties = 2,
  kReferenceManifest = 3,
};

// Bytes the caller supplies for a reference URI outside the document.
struct ExternalReferenceData {
  CXmlString Uri;
  qorstd::QORByteArray Data;
};

// The digest of bytes outside the document, taken by the caller with the digest method
// DigestAlgorithm (a reference's digest number): a reference to Uri with that method and
// no transforms is signed from it, without the bytes.
struct ExternalReferenceDigest {
  CXmlString Uri;
  int DigestAlgorithm = 0;
  qorstd::QORByteArray Digest;
};

// Bytes of an external reference as the transforms see them: a view of the caller's
// bytes, or a re-serialised document owned here.
struct ExternalDataView {
  const unsigned char* Data = nullptr;
  std::size_t Size = 0;
  XmlCharPtr Owned;
};

// One ds:Reference.
class XmlReference : public CXmlNode {
 public:
  XmlReference();
  explicit XmlReference(xmlNodePtr reference);
  XmlReference(const XmlReference& other);
  XmlReference& operator=(const XmlReference& other);
  ~XmlReference() override;

  void Clear();
  // With writeUri the URI attribute is set on the element; an empty Id is generated.
  void SetUri(const CXmlString& uri, bool writeUri);
  // "Reference-Object" for an empty URI, else "Reference-" and the URI without one
  // leading "#", each character an XML Id may not hold written as one "_"
  // (ToXmlNameCharacters).
  virtual void GenerateId();
  // Enveloped-signature goes first, every other kind last.
  void AddTransform(int kind);
  // Writes the reference as the last child of SignedInfo or of a Manifest (no Id there).
  void AddReferenceNode(xmlNodePtr parent);
  void Parse(xmlNodePtr reference, XmlParser parser);

  const char* GetReferenceType() const;
  static int ReferenceTypeFromUri(const CXmlString& uri);

  ExternalDataView GetExternalData(const ExternalReferenceData& item) const;
  // The referenced data after all transforms, before the digest. Same-document URIs
  // are read from the document; any other URI only from the item (nothing is opened).
  qorstd::QORByteArray GetReferencedBytes(const ExternalReferenceData* item) const;
  // The caller's item for this reference's URI when it is neither empty nor "#...": the
  // first (or last) item whose URI equals the percent-decoded URI; null otherwise.
  const ExternalReferenceData* FindExternalData(const qorstd::QORVector<ExternalReferenceData>* items,
                                                bool lastMatch) const;

  int GetType() const { return type_; }
  void SetType(int type) { type_ = type; }
  const CXmlString& GetUri() const { return uri_; }
  int GetDigestAlgorithm() const { return digestAlgorithm_; }
  void SetDigestAlgorithm(int algorithm) { digestAlgorithm_ = algorithm; }
  const CXmlString& GetDigestValue() const { return digestValue_; }
  const qorstd::QORVector<XmlTransform>& GetTransforms() const { return transforms_; }
  XmlDataObjectFormat& GetDataObjectFormat() { return dataObjectFormat_; }
  const XmlDataObjectFormat& GetDataObjectFormat() const { return dataObjectFormat_; }
  const CXmlNode& GetDigestValueNode() const { return digestValueNode_; }

 private:
  bool HasCanonicalization() const;

  int type_ = kReferenceObject;
  CXmlString uri_;
  int digestAlgorithm_ = 3;
  CXmlString digestValue_;
  qorstd::QORVector<XmlTransform> transforms_;
  XmlDataObjectFormat dataObjectFormat_;
  CXmlNode digestValueNode_;
  std::unique_ptr<CallbackLogger> logger_;
};

// The hash number of a reference's DigestMethod URI: sha1 1, sha224 2, sha256 3,
// sha384 4, sha512 5; any other (or unknown) digest 0.
int ReferenceDigestAlgorithm(const xmlChar* uri);

}  // namespace QORCryptXmlLib
