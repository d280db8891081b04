/*
 * Models one ds:Reference in both directions: it is either filled by setters and written with
 * AddReferenceNode, or read from an existing element with Parse. For data outside the document,
 * FindExternalData picks the caller's item and GetExternalData prepares its bytes.
 * GetReferencedBytes then lets xmlsec run the transforms on the attached element and returns what
 * would go into the digest. It needs node_, so Parse or AddReferenceNode has to come first.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlReference.h"

#include <xmlsec/openssl/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>

#include <cstring>
#include <string>

#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCryptXML/src/xml/XmlAlgorithms.h"
#include "QORCryptXML/src/xml/XmlDocumentParser.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xml/XmlNameCharacters.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "foundation/qorstd/Convert.h"
#include "xmlsecext/mrv_xmldsig.h"

namespace QORCryptXmlLib {
namespace {

// Indexed by XmlReferenceType, so the order must follow the enum: entry 3 is the Manifest URI
// because kReferenceManifest is 3.
constexpr const char* kTypeUris[] = {
    "http://www.w3.org/2000/09/xmldsig#Object",
    "http://www.w3.org/2000/09/xmldsig#SignatureProperties",
    "http://uri.etsi.org/01903#SignedProperties",
    "http://www.w3.org/2000/09/xmldsig#Manifest",
};

// A range test, which holds only while the canonicalization kinds keep consecutive values between
// these two constants.
bool IsCanonicalization(int kind) { return kind >= kTransformC14N && kind <= kTransformExcC14NWithComments; }

}  // namespace

int ReferenceDigestAlgorithm(const xmlChar* uri) {
  if (uri == nullptr || uri[0] == 0) return 0;
  // The search is limited to digest transforms, so the URI of a signature or canonicalization
  // algorithm comes back as unknown and gives 0.
  xmlSecTransformId id =
      xmlSecTransformIdListFindByHref(xmlSecTransformIdsGet(), uri, xmlSecTransformUsageDigestMethod);
  if (id == xmlSecTransformIdUnknown) return 0;
  if (id == xmlSecOpenSSLTransformSha1Id) return 1;
  if (id == xmlSecOpenSSLTransformSha224Id) return 2;
  if (id == xmlSecOpenSSLTransformSha256Id) return 3;
  if (id == xmlSecOpenSSLTransformSha384Id) return 4;
  if (id == xmlSecOpenSSLTransformSha512Id) return 5;
  return 0;
}

XmlReference::XmlReference() : uri_(""), digestValue_(""), logger_(MakeXmlLogger(L"XmlReference")) {}

// Delegates first, so the object counts as constructed when Parse runs; if Parse throws, the
// destructor still releases the members.
XmlReference::XmlReference(xmlNodePtr reference) : XmlReference() { Parse(reference, CreateDSigParser()); }

XmlReference::XmlReference(const XmlReference& other)
    : CXmlNode(other),
      type_(other.type_),
      uri_(other.uri_),
      digestAlgorithm_(other.digestAlgorithm_),
      digestValue_(other.digestValue_),
      transforms_(other.transforms_),
      dataObjectFormat_(other.dataObjectFormat_),
      digestValueNode_(other.digestValueNode_),
      logger_(MakeXmlLogger(L"XmlReference")) {}

XmlReference& XmlReference::operator=(const XmlReference& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    type_ = other.type_;
    uri_ = other.uri_;
    digestAlgorithm_ = other.digestAlgorithm_;
    digestValue_ = other.digestValue_;
    transforms_ = other.transforms_;
    dataObjectFormat_ = other.dataObjectFormat_;
    digestValueNode_ = other.digestValueNode_;
  }
  return *this;
}

XmlReference::~XmlReference() = default;

void XmlReference::Clear() {
  id_ = CXmlString("");
  type_ = kReferenceObject;
  uri_ = CXmlString("");
  digestValue_ = CXmlString("");
  // 3 is SHA-256 in the numbering of ReferenceDigestAlgorithm, the same default as the member
  // initialiser.
  digestAlgorithm_ = 3;
  transforms_.clear();
  dataObjectFormat_.Clear();
  digestValueNode_ = CXmlNode();
}

// The URI is stored before the Id is made because GenerateId derives the Id from uri_. An Id that
// is already set is kept, even if the URI changes.
void XmlReference::SetUri(const CXmlString& uri, bool writeUri) {
  uri_ = uri;
  if (writeUri) SetAttribute("URI", uri_.GetChars() != nullptr ? uri_.GetChars() : "");
  if (id_.IsEmpty()) GenerateId();
}

// Examples: "" gives "Reference-Object", "#Object-1" gives "Reference-Object-1", and "a/b" gives
// "Reference-a_b" because an XML Id cannot hold a slash.
void XmlReference::GenerateId() {
  if (uri_.IsEmpty()) {
    id_ = CXmlString("Reference-Object");
    return;
  }
  CXmlString stripped(uri_);
  stripped.StripHashPrefix();
  const std::string id =
      "Reference-" + ToXmlNameCharacters(stripped.GetChars() != nullptr ? stripped.GetChars() : "");
  id_ = CXmlString(id.c_str());
}

// The enveloped-signature transform works on a node set, so it has to run before a
// canonicalization turns the nodes into bytes. Adding C14N and then enveloped gives the list
// enveloped, C14N.
void XmlReference::AddTransform(int kind) {
  if (kind == kTransformEnveloped) {
    transforms_.insert(transforms_.begin(), XmlTransform(kind));
  } else {
    transforms_.push_back(XmlTransform(kind));
  }
}

const char* XmlReference::GetReferenceType() const {
  if (type_ < 0 || type_ > kReferenceManifest) return "Unknown";
  return kTypeUris[type_];
}

int XmlReference::ReferenceTypeFromUri(const CXmlString& uri) {
  // Starts at 1 because the Object URI and an unrecognised one share the fallback
  // kReferenceObject.
  for (int type = kReferenceSignatureProperties; type <= kReferenceManifest; ++type) {
    if (uri.Compare(kTypeUris[type]) == 0) return type;
  }
  return kReferenceObject;
}

void XmlReference::AddReferenceNode(xmlNodePtr parent) {
  const bool underManifest = parent != nullptr && xmlStrcmp(parent->name, BAD_CAST "Manifest") == 0;
  if (!underManifest && logger_->IsDebugEnabled()) {
    std::wstring id = qorstd::ConvertToWide(id_.GetChars(), 0, "UTF-8");
    logger_->LogDebugF(L"AddReferenceNode: Id reference %ls", id.c_str());
  }
  logger_->LogDebug(L"AddReference: inserting reference");
  // Refuses a hash number without a digest (crypto core's 116) before anything is written.
  QORCrypt2Lib::CryptHash digest(static_cast<QORCrypt2Lib::CryptHash::HashAlgorithm>(digestAlgorithm_));
  (void)digest;

  // The lambda returns null on failure, and the helper receives the logger and the messages for
  // that case. Under a Manifest the Id is withheld even when id_ is set.
  xmlNodePtr reference = AddTemplateElement(
      [&]() -> xmlNodePtr {
        if (parent == nullptr) return nullptr;
        xmlNodePtr added = xmlSecTmplManifestAddReference(
            parent, HashAlgorithmToDigestTransform(digestAlgorithm_),
            underManifest || id_.IsEmpty() ? nullptr : id_.Get(), nullptr, BAD_CAST GetReferenceType());
        // The template call gets no URI, so it is set here, as "" when uri_ is null: in XML-DSig
        // an empty URI means the containing document, while a missing one leaves the target to the
        // application. If setting fails, the new element is unlinked and freed so that no
        // Reference without a URI stays in the tree.
        if (added != nullptr &&
            xmlSetProp(added, BAD_CAST "URI", uri_.Get() != nullptr ? uri_.Get() : BAD_CAST "") == nullptr) {
          xmlUnlinkNode(added);
          xmlFreeNode(added);
          return nullptr;
        }
        return added;
      },
      *logger_, L"AddReference: failure while inserting reference", L"Failed to insert Reference element");
  node_ = reference;
  // Written in list order, which is the order in which a verifier applies them.
  for (const XmlTransform& transform : transforms_) transform.AddTransformNode(reference);
}

// Expects an optional Transforms, then DigestMethod with a non-empty Algorithm, then DigestValue;
// if one of the required parts is missing or out of place, 272 is thrown. By then the object is
// already cleared and partly filled, so it should not be used after a failure.
void XmlReference::Parse(xmlNodePtr reference, XmlParser parser) {
  if (reference == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(reference);
  CXmlString uri = parser.GetAttribute(reference, "URI");
  // The element already carries its URI, so nothing is written back; the call stores the value,
  // with "" for a missing attribute, and generates an Id if there is none.
  SetUri(uri.Get() != nullptr ? uri : CXmlString(""), false);
  type_ = ReferenceTypeFromUri(parser.GetAttribute(reference, "Type"));

  xmlNodePtr cursor = parser.GetFirstChild(reference, true);
  if (parser.IsNode(cursor, "Transforms", true)) {
    for (xmlNodePtr child = parser.GetFirstChild(cursor, true); child != nullptr;
         child = parser.GetNextSibling(child, true)) {
      XmlTransform transform;
      transform.Parse(child, parser);
      // Same placement rule as AddTransform, so transforms_ may differ from document order.
      // GetReferencedBytes is not affected, since it processes the element and not this list.
      if (transform.GetType() == kTransformEnveloped) {
        transforms_.insert(transforms_.begin(), transform);
      } else {
        transforms_.push_back(transform);
      }
    }
    cursor = parser.GetNextSibling(cursor, true);
  }
  if (!parser.IsNode(cursor, "DigestMethod", true)) ThrowXmlException(272, nullptr);
  CXmlString algorithm = parser.GetAttribute(cursor, "Algorithm");
  if (algorithm.IsEmpty()) ThrowXmlException(272, nullptr);
  // An unrecognised method is stored as 0 and does not stop the parse.
  digestAlgorithm_ = ReferenceDigestAlgorithm(algorithm.Get());
  cursor = parser.GetNextSibling(cursor, true);
  if (!parser.IsNode(cursor, "DigestValue", true)) ThrowXmlException(272, nullptr);
  digestValueNode_ = CXmlNode(cursor);
  digestValue_ = parser.GetNodeContent(cursor);
}

bool XmlReference::HasCanonicalization() const {
  for (const XmlTransform& transform : transforms_) {
    if (IsCanonicalization(transform.GetType())) return true;
  }
  return false;
}

ExternalDataView XmlReference::GetExternalData(const ExternalReferenceData& item) const {
  ExternalDataView view;
  // Without a canonicalization the view points straight into the item, so the item must outlive
  // the view.
  if (!HasCanonicalization()) {
    view.Data = item.Data.GetData();
    view.Size = item.Data.size();
    return view;
  }
  XmlDocPtr document =
      ParseDocumentSafely(reinterpret_cast<const char*>(item.Data.GetData()), item.Data.size());
  if (!document) {
    logger_->LogError(L"XmlReference::GetExternalData: Failed to parse doc");
    ThrowXmlException(101, L"XmlReference::GetExternalData: Failed to parse doc");
  }
  xmlChar* dumped = nullptr;
  int size = 0;
  {
    EngineCallScope scope;
    xmlDocDumpMemory(document.get(), &dumped, &size);
  }
  // A negative size has to be caught here, as the cast to size_t below would turn it into a huge
  // length.
  if (dumped == nullptr || size < 0) {
    logger_->LogError(L"XmlReference::GetExternalData: Failed to dump doc to memory");
    ThrowXmlException(101, L"XmlReference::GetExternalData: Failed to dump doc to memory");
  }
  // Owned frees the dump, and Data points into it, so Data is valid only as long as Owned holds
  // the buffer.
  view.Owned.reset(dumped);
  view.Data = dumped;
  view.Size = static_cast<std::size_t>(size);
  return view;
}

const ExternalReferenceData* XmlReference::FindExternalData(
    const qorstd::QORVector<ExternalReferenceData>* items, bool lastMatch) const {
  // An empty URI and one starting with "#" point into the document itself, so no item applies.
  // IsEmpty is tested first so that the first character can be read.
  if (items == nullptr || uri_.IsEmpty() || uri_.GetChars()[0] == '#') return nullptr;
  CXmlString decoded(uri_);
  // Items are compared with the decoded form: the URI "a%20b.xml" matches an item named "a b.xml",
  // not one named "a%20b.xml".
  XmlUriDecode(uri_, decoded);
  const ExternalReferenceData* found = nullptr;
  for (const ExternalReferenceData& candidate : *items) {
    if (candidate.Uri != decoded) continue;
    found = &candidate;
    // If items 0 and 2 both match, the loop returns item 0 without lastMatch and item 2 with it.
    // The result points into the caller's vector and is valid only while that is unchanged.
    if (!lastMatch) break;
  }
  return found;
}

qorstd::QORByteArray XmlReference::GetReferencedBytes(const ExternalReferenceData* item) const {
  EngineCallScope scope;
  XmlSecDSigCtxPtr context(xmlSecDSigCtxCreate(nullptr));
  if (!context)
    ThrowXmlException(101, L"XmlReference::GetReferencedBytes: failed to create a signature context.");
  context->operation = xmlSecTransformOperationVerify;
  // These flags make xmlsec keep the bytes that enter the digest; the pre-digest buffer read at
  // the end depends on them.
  context->flags |=
      XMLSEC_DSIG_FLAGS_STORE_SIGNEDINFO_REFERENCES | XMLSEC_DSIG_FLAGS_STORE_MANIFEST_REFERENCES;
  LimitReferenceProcessing(context.get());
  XmlSecDSigReferenceCtxPtr referenceContext(
      xmlSecDSigReferenceCtxCreate(context.get(), xmlSecDSigReferenceOriginSignedInfo));
  if (!referenceContext)
    ThrowXmlException(101, L"XmlReference::GetReferencedBytes: failed to create a reference context.");

  XmlSecBufferPtr buffer;
  // Same-document references never read the item, so its bytes are not parsed for them.
  const bool sameDocument = uri_.IsEmpty() || uri_.GetChars()[0] == '#';
  if (item != nullptr && !sameDocument) {
    ExternalDataView view = GetExternalData(*item);
    buffer.reset(xmlSecBufferCreate(0));
    if (!buffer) ThrowXmlException(101, L"XmlReference::ComputeDigestValue(): failed to create data buffer.");
    if (view.Size > 0 && xmlSecBufferAppend(buffer.get(), view.Data, static_cast<xmlSecSize>(view.Size)) < 0)
      ThrowXmlException(101, L"XmlReference::ComputeDigestValue(): failed to append data to buffer.");
    // The context gets a plain pointer while buffer keeps ownership, so buffer has to live until
    // the reference has been processed.
    referenceContext->userData = buffer.get();
  }
  // The digest check after the transforms may fail (an empty or foreign DigestValue):
  // the bytes stand once every transform has finished.
  if (node_ == nullptr || (mrvXmlSecDSigReferenceCtxProcessNode(referenceContext.get(), node_) < 0 &&
                           referenceContext->transformCtx.status != xmlSecTransformStatusFinished)) {
    logger_->LogError(L"XmlReference::GetReferencedBytes: failed to process ds:Reference element.");
    ThrowXmlException(101, L"XmlReference::GetReferencedBytes: failed to process ds:Reference element.");
  }
  qorstd::QORByteArray bytes;
  xmlSecBufferPtr preDigest = xmlSecDSigReferenceCtxGetPreDigestBuffer(referenceContext.get());
  // A reference that yields no data returns an empty array, not an error.
  if (preDigest != nullptr && xmlSecBufferGetSize(preDigest) > 0) {
    const xmlSecByte* data = xmlSecBufferGetData(preDigest);
    bytes.assign(data, data + xmlSecBufferGetSize(preDigest));
  }
  return bytes;
}

}  // namespace QORCryptXmlLib
