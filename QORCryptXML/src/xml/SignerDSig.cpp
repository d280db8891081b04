/*
 * Creates a plain XML-DSig signature in a document and provides helpers that other signature code
 * shares, such as Id registration and creation of the engine context. CreateSignature drives the
 * run: it checks the settings, loads the key, builds and places the Signature element, adds
 * KeyInfo and the references, lets a callback inspect the result and then has the engine compute
 * digests and signature. The steps share m_doc, m_signatureNode, m_references, m_ids and
 * m_dsigCtx, so their order matters. The key comes either from the signer's certificate or from an
 * HMAC secret.
 */
#include "QORCryptXML/src/xml/SignerDSig.h"

#include <xmlsec/keysdata.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>

#include <cstring>
#include <map>
#include <string>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainElement.h"
#include "QORCryptXML/src/xml/Signature.h"
#include "QORCryptXML/src/xml/SignedXml.h"
#include "QORCryptXML/src/xml/XmlAlgorithms.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlKeyInfo.h"
#include "foundation/qorstd/Convert.h"
#include "xmlsecext/mrv_templates.h"
#include "xmlsecext/mrv_xmldsig.h"

namespace QORCryptXmlLib {
namespace {

constexpr int kIncludeNone = 0;
constexpr int kIncludeSigner = 1;
// In this mode a list of exactly one certificate attaches nothing; see CreateSignCtx.
constexpr int kIncludeChainExceptSelfSigned = 2;

std::wstring Wide(const CXmlString& text) {
  // A null string becomes an empty one, so log calls can pass any URI.
  return qorstd::ConvertToWide(text.GetChars() != nullptr ? text.GetChars() : "", "UTF-8");
}

bool HasIdValue(const xmlNode* node, const xmlChar* id) {
  for (const char* name : {"Id", "id", "ID"}) {
    XmlCharPtr value(xmlGetProp(node, BAD_CAST name));
    if (value && xmlStrcmp(value.get(), id) == 0) return true;
  }
  return false;
}

// Document order over the first top-level node, its siblings and all their descendants.
xmlNodePtr FindElementById(xmlDocPtr document, const xmlChar* id) {
  xmlNodePtr current = document->children;
  while (current != nullptr) {
    if (current->type == XML_ELEMENT_NODE && HasIdValue(current, id)) return current;
    // Only elements are entered: in libxml2 the children of an entity reference or a DTD node are
    // declarations, not document content.
    if (current->children != nullptr && current->type == XML_ELEMENT_NODE) {
      current = current->children;
      continue;
    }
    while (current != nullptr && current->next == nullptr) {
      current = current->parent;
      // Reaching the document node means the whole tree has been searched without a match.
      if (current == nullptr || current->type == XML_DOCUMENT_NODE) return nullptr;
    }
    if (current != nullptr) current = current->next;
  }
  return nullptr;
}

// The engine key of the certificate's private key (the key keeps its engine or method).
XmlSecKeyPtr KeyOfCertificate(const QORCrypt2Lib::X509Certificate& certificate, const CallbackLogger& log) {
  EVP_PKEY* evp =
      certificate.GetPrivateKey() != nullptr ? certificate.GetPrivateKey()->GetEvpPKey() : nullptr;
  // Adopting hands the EVP key over to the key data, so a duplicate is given away and the
  // certificate keeps its own. A certificate without a usable key ends in the same error branch as
  // a failed adoption.
  EVP_PKEY* duplicate = evp != nullptr ? xmlSecOpenSSLEvpKeyDup(evp) : nullptr;
  xmlSecKeyDataPtr data = duplicate != nullptr ? xmlSecOpenSSLEvpKeyAdopt(duplicate) : nullptr;
  if (data == nullptr) {
    // A failed adoption leaves the duplicate with this function; after a successful one,
    // destroying the key data frees it.
    if (duplicate != nullptr) EVP_PKEY_free(duplicate);
    log.LogError(L"CreateSignCtx: xmlSecOpenSSLEvpKeyAdopt() failed");
    ThrowXmlException(101, L"Failed to load key from certificate");
  }
  XmlSecKeyPtr key(xmlSecKeyCreate());
  if (!key) {
    xmlSecKeyDataDestroy(data);
    log.LogError(L"CreateSignCtx: xmlSecKeyCreate() failed");
    ThrowXmlException(101, L"Failed to load key from certificate");
  }
  // On success the key owns the data; on failure it must still be destroyed here.
  if (xmlSecKeySetValue(key.get(), data) < 0) {
    xmlSecKeyDataDestroy(data);
    log.LogError(L"CreateSignCtx: xmlSecKeySetValue() failed");
    ThrowXmlException(101, L"Failed to load key from certificate");
  }
  return key;
}

bool IsDSigElement(const xmlNode* node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && MatchesElementName(node, name, kDSigNamespace);
}

// Pre-order walk over the subtree of root (root included), iterative.
template <typename Visit>
void WalkSubtree(xmlNodePtr root, Visit visit) {
  // Text and comment nodes are visited too, so callbacks test the node type themselves. The walk
  // stops on climbing back to root and does not go on to root's siblings.
  xmlNodePtr current = root;
  while (current != nullptr) {
    visit(current);
    if (current->children != nullptr && current->type == XML_ELEMENT_NODE) {
      current = current->children;
      continue;
    }
    while (current != root && current->next == nullptr) current = current->parent;
    if (current == root) return;
    current = current->next;
  }
}

}  // namespace

// Makes "#id" references resolvable: libxml2 finds an element by Id only if the attribute was
// registered, which does not happen by itself without a DTD. Only Ids that this signature refers
// to are registered, and a referenced Id that occurs twice is refused with 317, since it would be
// unclear which element is signed. Both signing and XAdES verification call this before they
// resolve references.
void RegisterReferencedIds(xmlNodePtr signature) {
  if (signature == nullptr || signature->doc == nullptr) return;
  xmlDocPtr document = signature->doc;
  struct Wanted {
    int count = 0;
    xmlAttrPtr attribute = nullptr;
  };
  std::map<std::string, Wanted> wanted;
  // Covers the whole Signature subtree, so references inside a Manifest are included as well as
  // those in SignedInfo.
  WalkSubtree(signature, [&](xmlNodePtr node) {
    if (!IsDSigElement(node, "Reference")) return;
    XmlCharPtr uri(xmlGetProp(node, BAD_CAST "URI"));
    // Absent, external and "#xpointer(" URIs name no plain Id and are passed over.
    if (!uri || uri.get()[0] != '#' || xmlStrncmp(uri.get(), BAD_CAST "#xpointer(", 10) == 0) return;
    // The key is the URI without its hash: "#obj-1" gives "obj-1". Several references to one Id
    // share a single entry, so they do not count as duplicates.
    wanted.emplace(reinterpret_cast<const char*>(uri.get()) + 1, Wanted());
  });
  if (wanted.empty()) return;
  xmlNodePtr root = xmlDocGetRootElement(document);
  WalkSubtree(root, [&](xmlNodePtr node) {
    if (node->type != XML_ELEMENT_NODE) return;
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
      // Attributes with a namespace prefix are not treated as Ids.
      if (attribute->ns != nullptr) continue;
      const char* name = reinterpret_cast<const char*>(attribute->name);
      if (std::strcmp(name, "Id") != 0 && std::strcmp(name, "id") != 0 && std::strcmp(name, "ID") != 0)
        continue;
      XmlCharPtr value(xmlNodeListGetString(document, attribute->children, 1));
      if (!value) continue;
      auto found = wanted.find(reinterpret_cast<const char*>(value.get()));
      if (found == wanted.end()) continue;
      // Counts attributes, not elements: Id="a" together with id="a" on one element gives 2 and is
      // refused below.
      ++found->second.count;
      found->second.attribute = attribute;
    }
  });
  for (const auto& [id, entry] : wanted) {
    // A reference whose Id is nowhere in the document is not an error at this point.
    if (entry.count == 0) continue;
    xmlAttrPtr registered = xmlGetID(document, BAD_CAST id.c_str());
    // An Id registered earlier must sit on the same element as the one found now; otherwise a
    // lookup would return a different element from the one in the tree walk.
    if (entry.count > 1 || (registered != nullptr && registered->parent != entry.attribute->parent)) {
      std::wstring text =
          L"Id \"" + qorstd::ConvertToWide(id.c_str(), "UTF-8") + L"\" occurs more than once.";
      ThrowXmlException(317, text);
    }
    // Skipping Ids already registered makes repeated calls for the same signature harmless.
    if (registered == nullptr) xmlAddID(nullptr, document, BAD_CAST id.c_str(), entry.attribute);
  }
}

void DSigCtxDeleter::operator()(xmlSecDSigCtx* context) const noexcept {
  if (context == nullptr) return;
  // The context lives in a block from xmlMalloc, see CreateSignatureContext: finalizing releases
  // its contents and xmlFree the block itself.
  mrvXmlSecDSigCtxFinalize(context);
  xmlFree(context);
}

SignatureContextPtr CreateSignatureContext(xmlSecKeysMngrPtr keysManager) {
  auto* raw = static_cast<xmlSecDSigCtx*>(xmlMalloc(sizeof(xmlSecDSigCtx)));
  if (raw == nullptr) ThrowXmlException(202, nullptr);
  if (xmlSecDSigCtxInitialize(raw, keysManager) < 0) {
    // Initialization failed, so only the memory is released and the finalizer is not run.
    xmlFree(raw);
    ThrowXmlException(202, nullptr);
  }
  // Ownership is taken before the limits are applied, so the context is released if that call
  // throws.
  SignatureContextPtr context(raw);
  LimitReferenceProcessing(context.get());
  return context;
}

void Signer::ReadyToSign() {
  if (m_signerCades == nullptr || m_verifierCades == nullptr)
    ThrowXmlException(102, L"m_signerCades == NULL || m_verifierCades == NULL");
  if (m_signatureLevel == cptxSignLevelUnknown)
    ThrowXmlException(102, L"m_signatureLevel == cptxSignLevelUnknown");
}

SignerDSig::SignerDSig() : logger_(MakeXmlLogger(L"SignerDSig")) {}

SignerDSig::~SignerDSig() = default;

// ReadyToSign and CreateSignCtx come before the first change to the tree, so bad settings or an
// unusable key leave the document as it was. The Id database must exist before AddSignatureNode
// generates Ids, and AddKeyInfoNode must precede AddReferenceNodes because it may append a
// reference of its own.
int SignerDSig::CreateSignature(SignedXml& document) {
  logger_->LogDebug(L"CreateSignature");
  // Set first, because ReadyToSign refuses a null m_doc.
  m_doc = document.GetDoc();
  ReadyToSign();
  CreateSignCtx();
  logger_->LogDebug(L"CreateIDsDatabase");
  m_ids.CreateIDsDatabase(m_doc);
  AddSignatureNode();
  ReserveReferenceIds();
  AddKeyInfoNode(CXmlString(""));
  AddReferenceNodes();
  // The callback sees the complete structure, but before the engine has filled in digests and
  // signature value.
  RunInspectionCallback();
  SignDocument();
  // The reference list belongs to one run; the next signature starts with an empty one.
  m_references.clear();
  m_doc = nullptr;
  return 0;
}

void SignerDSig::ReadyToSign() {
  if (m_signatureLevel == cptxSignLevelUnknown)
    ThrowXmlException(102, L"m_signatureLevel == cptxSignLevelUnknown");
  if (m_doc == nullptr) ThrowXmlException(102, L"doc == NULL");
  if (m_signatureLevel != cptxSignLevelDSig) ThrowXmlException(102, L"m_signatureLevel != cptxSignLevelDSig");
  RequireXmlTexts();
  // HMAC signing uses no certificate, so the checks for CAdES signer, verifier and private key are
  // passed over. The checks above apply to both kinds of key.
  if (IsHmacMethod()) return;
  Signer::ReadyToSign();
  RequireSigningKey();
}

// Goes through the strings supplied for the signature and its references before they are written
// into the tree; the text passed along says which value a complaint is about.
void SignerDSig::RequireXmlTexts() const {
  RequireXmlText(m_signatureId, L"The signature Id");
  RequireXmlText(m_signatureValueId, L"The SignatureValue Id");
  RequireXmlText(m_nsPrefix, L"The namespace prefix");
  for (const NamespacePair& pair : m_signatureNamespaces) {
    RequireXmlText(pair.first, L"A namespace");
    RequireXmlText(pair.second, L"A namespace prefix");
  }
  for (const NamespacePair& pair : m_signatureAttributes) {
    RequireXmlText(pair.first, L"An attribute name");
    RequireXmlText(pair.second, L"An attribute value");
  }
  for (const XmlReference& reference : m_references) {
    RequireXmlText(reference.GetUri(), L"The URI");
    const XmlDataObjectFormat& format = reference.GetDataObjectFormat();
    RequireXmlText(format.Description, L"The data object description");
    RequireXmlText(format.MimeType, L"The MIME type");
    RequireXmlText(format.Encoding, L"The encoding");
    RequireXmlText(format.ObjectReference, L"The object reference");
    RequireXmlText(format.ObjectIdentifier.Identifier, L"The object identifier");
    RequireXmlText(format.ObjectIdentifier.Description, L"The object identifier's description");
    for (const CXmlString& documentation : format.ObjectIdentifier.DocumentationReferences)
      RequireXmlText(documentation, L"A documentation reference");
  }
}

void SignerDSig::RequireSigningKey() const {
  const QORCrypt2Lib::X509Certificate& certificate = m_signerCades->GetCertificate();
  // The order matters: 105 reports a missing certificate, 106 a missing private key, and only
  // after both is GetPrivateKey dereferenced below.
  if (certificate.GetX509() == nullptr) ThrowXmlException(105, nullptr);
  if (!certificate.HasPrivateKey()) ThrowXmlException(106, nullptr);
  // The signature methods written here are PKCS#1 v1.5, ECDSA, DSA and HMAC; a key kept to
  // RSASSA-PSS refuses all of them, so it is turned away before the engine runs.
  const EVP_PKEY* key = certificate.GetPrivateKey()->GetEvpPKey();
  // A null EVP key passes here and is turned away later by KeyOfCertificate with error 101.
  if (key != nullptr && EVP_PKEY_get_id(key) == EVP_PKEY_RSA_PSS) {
    logger_->LogError(L"RequireSigningKey: the signer's key is an RSA-PSS key");
    ThrowXmlException(106, L"RSA-PSS keys cannot make XML signatures (no RSA-PSS signature method).");
  }
}

void SignerDSig::RunInspectionCallback() {
  if (m_callback == nullptr) return;
  // The object exists only for the duration of the call, so the callback must not keep the
  // pointer.
  std::unique_ptr<Signature> signature = Signature::Create(m_signatureNode.GetNode(), 1);
  m_callback(m_callbackData, signature.get());
}

void SignerDSig::AddSignatureNode() {
  logger_->LogDebug(L"AddSignatureNode: creating Signature element");
  // Generated from the Ids already in the document, so that the new elements do not collide with
  // them; a collision on a referenced Id would later make RegisterReferencedIds throw 317.
  m_signatureId = m_ids.GenerateUnusedID(CXmlString("SignatureId"));
  m_signatureValueId = m_ids.GenerateUnusedID(CXmlString("SignatureValueId"));
  xmlNodePtr signature = nullptr;
  {
    EngineCallScope scope;
    signature = mrvXmlSecTmplSignatureCreateNsPref(
        m_doc, CanonicalizationMethodToTransform(m_canonicalizationMethod),
        SignatureMethodToTransform(m_signatureMethod), m_signatureId.Get(),
        m_nsPrefix.IsEmpty() ? nullptr : m_nsPrefix.Get(), m_signatureValueId.Get());
  }
  if (signature == nullptr) {
    logger_->LogError(L"AddSignatureNode: failed to create Signature element.");
    ThrowXmlException(201, nullptr);
  }
  m_signatureNode.Attach(signature);
  try {
    for (const NamespacePair& ns : m_signatureNamespaces)
      m_signatureNode.NewNs(ns.first.GetChars(), ns.second.GetChars());
    for (const NamespacePair& attribute : m_signatureAttributes)
      m_signatureNode.SetAttribute(attribute.first.GetChars(), attribute.second.GetChars());

    logger_->LogDebug(L"AddSignatureNode: adding elements to be signed");
    for (unsigned i = 0; i < m_references.size(); ++i) PlaceSignature(i);
  } catch (...) {
    // A Signature element that found no place belongs to no tree: nothing else frees it.
    if (signature->parent == nullptr) {
      // Detached before it is freed, so m_signatureNode is not left pointing at released memory. A
      // Signature that already has a parent is owned by the document and stays there.
      m_signatureNode.Detach();
      xmlFreeNode(signature);
    }
    throw;
  }
}

// Puts the Signature where m_signatureType says, relative to the element named by the reference at
// index. It is called once per reference with the same Signature node.
void SignerDSig::PlaceSignature(unsigned index) {
  xmlNodePtr signature = m_signatureNode.GetNode();
  if (m_signatureType == kSignatureAsRoot) {
    // With several references the later calls find the Signature already in place and do nothing.
    if (xmlDocGetRootElement(m_doc) == signature) return;
    // The replaced root element is no longer in the tree: it is freed here.
    xmlNodePtr previous = xmlDocSetRootElement(m_doc, signature);
    if (previous != nullptr && previous != signature) xmlFreeNode(previous);
    return;
  }
  xmlNodePtr element = nullptr;
  CXmlString uri;
  GetElementToBeSigned(index, &element, uri, nullptr);
  switch (m_signatureType) {
    case kSignatureDetached:
      logger_->LogDebug(L"AddSignatureNodeDetached");
      // The Signature becomes a sibling of the signed element, so that element needs a parent
      // element. Beside the root there is no room, because a document has only one root element;
      // this gives error 260.
      if (element->parent == nullptr || element->parent->type == XML_DOCUMENT_NODE) {
        logger_->LogError(
            L"AddSignatureNodeDetached: missing root element to insert the Signature element in");
        ThrowXmlException(260, nullptr);
      }
      if (xmlAddChild(element->parent, signature) == nullptr) {
        logger_->LogError(L"AddSignatureNodeDetached: failed to insert Signature element");
        ThrowXmlException(203, L"Failed to insert Signature element");
      }
      return;
    case kSignatureEnveloping:
      AddSignatureNodeEnveloping(index, uri, element);
      return;
    case kSignatureEnveloped:
      AddSignatureNodeEnveloped(element);
      return;
    default:
      logger_->LogError(L"AddSignatureNode: Unknown signature type");
  }
}

// Resolves the reference at index to its element: an empty URI means the root element, otherwise
// the part after the hash is looked up as an Id. Error 308 if there is no such element; the output
// pointer is then left unset.
void SignerDSig::GetElementToBeSigned(unsigned index, xmlNodePtr* element, CXmlString& uri, int* flag) {
  logger_->LogDebug(L"GetElementToBeSigned");
  // Without references the whole document is signed: an entry with an empty URI is added, and it
  // stays in m_references.
  if (m_references.empty()) {
    XmlReference reference;
    reference.SetUri(CXmlString(""), false);
    m_references.push_back(reference);
  }
  uri = m_references.at(index).GetUri();
  if (flag != nullptr) *flag = 0;
  xmlNodePtr found = nullptr;
  if (uri.IsEmpty()) {
    // The root element, also behind a leading comment or processing instruction.
    found = xmlDocGetRootElement(m_doc);
  } else {
    // Skips the hash, so "#data" looks for "data". The URI is expected to begin with one.
    found = FindElementById(m_doc, uri.Get() + 1);
  }
  if (logger_->IsDebugEnabled())
    logger_->LogDebugF(L"AddSignatureNodeGetElementToSign: URI to the data to be signed: %ls",
                       Wide(uri).c_str());
  if (found == nullptr) {
    logger_->LogError(L"GetElementToBeSigned: failed to retrieve reference to signed data");
    ThrowXmlException(308, nullptr);
  }
  *element = found;
}

// Copies the content of the signed element into a new ds:Object, puts the Signature in the
// document and removes the element. Only the children are copied, not the element itself or its
// attributes. The caller's element pointer is no longer valid afterwards.
void SignerDSig::AddSignatureNodeEnveloping(unsigned index, const CXmlString& uri, xmlNodePtr element) {
  logger_->LogDebug(L"AddSignatureNodeEnveloping");
  CXmlString objectId;
  if (!uri.IsEmpty()) {
    // The Object takes over the Id of the element it replaces, so "#data" still resolves, now to
    // the Object. Since the old element is removed, the Id occurs once when RegisterReferencedIds
    // runs.
    objectId = uri;
    objectId.StripHashPrefix();
  } else {
    objectId = m_ids.GenerateUnusedID(CXmlString("Object"));
  }
  xmlNodePtr object = RequireTemplateElement(
      xmlSecTmplSignatureAddObject(m_signatureNode.GetNode(), objectId.Get(), nullptr, nullptr), *logger_,
      L"AddSignatureNodeEnveloping: failed to create Object element", L"Failed to insert Object element");
  // The copy must be made before the element is freed below.
  xmlNodePtr copy = element->children != nullptr ? xmlDocCopyNodeList(m_doc, element->children) : nullptr;
  if (copy != nullptr && xmlAddChildList(object, copy) == nullptr) {
    xmlFreeNodeList(copy);
    logger_->LogError(L"AddSigntureNodeEnveloping: failed to insert Object element");
  }
  xmlNodePtr signature = m_signatureNode.GetNode();
  if (element == xmlDocGetRootElement(m_doc)) {
    if (xmlDocSetRootElement(m_doc, signature) == nullptr)
      logger_->LogError(L"AddSignatureNodeEnveloping: failed to make Signature element a root element");
  } else if (xmlAddChild(element->parent, signature) == nullptr) {
    logger_->LogError(L"AddSignatureNodeEnveloping: failed to add Signature element");
  }
  // Done after the Signature was added, because unlinking clears the parent pointer used for that.
  // For a former root, already taken out by the replacement, unlinking changes nothing.
  xmlUnlinkNode(element);
  xmlFreeNode(element);
  // An empty URI would now mean the Signature itself as the new root, so the reference is pointed
  // at the generated Object Id.
  if (uri.IsEmpty()) {
    CXmlString objectUri = objectId;
    objectUri.PrependHash();
    m_references.at(index).SetUri(objectUri, false);
  }
}

void SignerDSig::AddSignatureNodeEnveloped(xmlNodePtr element) {
  logger_->LogDebug(L"AddSignatureNodeEnveloped");
  // The location is evaluated with the signed element as context node and must match exactly one
  // node; zero or several give error 102.
  std::vector<CXmlNode> matches =
      CXmlNode(element).EvaluateXPath(m_signatureLocation.GetChars(), m_signatureLocationNamespaces);
  if (matches.size() != 1) {
    std::wstring text = L"XPath expression specifying the location of the <ds:Signature/> matched " +
                        std::to_wstring(matches.size()) + L" elements";
    logger_->LogError(text.c_str());
    ThrowXmlException(102, text);
  }
  xmlNodePtr target = matches.front().GetNode();
  xmlNodePtr signature = m_signatureNode.GetNode();
  xmlNodePtr inserted = nullptr;
  // Position 0 places the Signature before the target, 1 after it, 2 as its last child. Another
  // value leaves inserted null and ends in error 203.
  if (m_envelopedPosition == 0) {
    inserted = xmlAddPrevSibling(target, signature);
  } else if (m_envelopedPosition == 1) {
    inserted = xmlAddNextSibling(target, signature);
  } else if (m_envelopedPosition == 2) {
    inserted = xmlAddChild(target, signature);
  }
  if (inserted == nullptr) {
    logger_->LogError(L"AddSignatureNodeEnveloped: failed to insert Signature element");
    ThrowXmlException(203, L"Failed to insert Signature element");
  }
}

// Returns null when KeyInfo is not to be signed. Otherwise the pointer leads into m_references and
// is valid only until the vector grows or is cleared.
XmlReference* SignerDSig::AddKeyInfoReference(const CXmlString& keyInfoId) {
  if (keyInfoId.IsEmpty() || !m_signKeyInfo) return nullptr;
  return &AddSameDocumentReference(keyInfoId);
}

// Replaces Ids chosen by the caller with ones unused in the document; references without an Id
// stay without one.
void SignerDSig::ReserveReferenceIds() {
  for (XmlReference& reference : m_references) {
    if (!reference.GetId().IsEmpty()) reference.SetId(m_ids.GenerateUnusedID(reference.GetId()), false);
  }
}

// Expects the bare Id: "KeyInfoId" becomes the URI "#KeyInfoId". The result refers to an element
// of m_references, so a later push_back can invalidate it.
XmlReference& SignerDSig::AddSameDocumentReference(const CXmlString& id) {
  CXmlString uri = id;
  uri.PrependHash();
  XmlReference reference;
  reference.SetUri(uri, false);
  reference.SetId(m_ids.GenerateUnusedID(reference.GetId()), false);
  reference.AddTransform(kTransformC14N);
  m_references.push_back(reference);
  return m_references.back();
}

void SignerDSig::AddKeyInfoNode(const CXmlString& keyName) {
  logger_->LogDebug(L"AddKeyInfoNode");
  const CXmlString keyInfoId = m_ids.GenerateUnusedID(CXmlString("KeyInfoId"));
  XmlKeyInfo keyInfo;
  keyInfo.AddKeyInfoNode(m_signatureNode.GetNode(), m_keyInfoContent, keyName, keyInfoId);
  // Only extends the list; the Reference element is written later by AddReferenceNodes.
  AddKeyInfoReference(keyInfoId);
}

void SignerDSig::AddReferenceNodes() {
  logger_->LogDebug(L"AddReferenceNodes");
  CXmlNode signedInfo;
  if (!m_signatureNode.FindChildElement(signedInfo, "SignedInfo", kDSigNamespace)) {
    logger_->LogError(L"AddReferenceNodes: Failed to retrieve SignedInfo element");
    ThrowXmlException(231, L"Failed to retrieve SignedInfo element");
  }
  for (const XmlReference& reference : m_references) {
    logger_->LogDebug(L"AddReferenceNodes: Adding reference");
    // AddReferenceNode works on a copy, so the entries in m_references stay as they are. The
    // elements appear in SignedInfo in list order.
    XmlReference copy(reference);
    copy.AddReferenceNode(signedInfo.GetNode());
  }
}

// Builds the engine context and gives it the signing key. For HMAC that is the secret alone;
// otherwise it is the certificate's private key, with the certificates chosen by
// GetIncludeCertificates attached to it.
void SignerDSig::CreateSignCtx() {
  logger_->LogDebug(L"CreateSignCtx");
  logger_->LogDebug(L"CreateSignCtx: creating signature context");
  // Drops the context of an earlier run, so that a failure below cannot leave its key in use.
  m_dsigCtx.reset();
  try {
    m_dsigCtx = CreateSignatureContext(nullptr);
  } catch (const XmlException&) {
    logger_->LogError(L"CreateSignCtx: failed to create signature context");
    throw;
  }
  if (IsHmacMethod()) {
    if (m_hmacKey == nullptr) ThrowXmlException(102, L"HMac key is not set, see method SetHMac().");
    m_dsigCtx->signKey =
        CreateHmacKey(xmlSecBufferGetData(m_hmacKey), static_cast<int>(xmlSecBufferGetSize(m_hmacKey)));
    return;
  }
  logger_->LogDebug(L"CreateSignCtx: retrieve signature certificate");
  const QORCrypt2Lib::X509Certificate certificate(m_signerCades->GetCertificate(), true);
  // An empty export is taken as failure even when the signer's certificate is not going to be
  // attached.
  const qorstd::QORByteArray der = certificate.Export();
  if (der.empty()) {
    logger_->LogError(L"CreateSignCtx: failed to export certificate");
    ThrowXmlException(109, nullptr);
  }
  logger_->LogDebug(L"CreateSignCtx: loading key from certificate");
  XmlSecKeyPtr key = KeyOfCertificate(m_signerCades->GetCertificate(), *logger_);

  std::vector<qorstd::QORByteArray> attached;
  const int mode = m_signerCades->GetIncludeCertificates();
  if (mode == kIncludeSigner) {
    attached.push_back(der);
  } else if (mode != kIncludeNone) {
    std::vector<QORCrypt2Lib::X509Certificate> list(m_signerCades->GetCertificates().begin(),
                                                    m_signerCades->GetCertificates().end());
    // Certificates supplied by the caller take precedence; only without them is a chain built from
    // the signer's certificate, using the verifier's policy.
    if (list.empty()) {
      QORCrypt2Lib::X509Chain chain(m_verifierCades->GetChainPolicy());
      chain.Build(certificate, 0);
      for (const QORCrypt2Lib::X509ChainElement& element : chain.GetElements())
        list.push_back(element.GetCertificate());
    }
    // In mode 2 a list with a single entry adds nothing, while a list of three is attached whole.
    // Other modes reaching this point attach even a single certificate.
    if (mode != kIncludeChainExceptSelfSigned || list.size() != 1) {
      for (const QORCrypt2Lib::X509Certificate& item : list) {
        logger_->LogDebug(L"CreateSignCtx: pridavam cert. do KeyInfo (xmlSecCryptoAppKeyCertLoadMemory)");
        qorstd::QORByteArray bytes = item.Export();
        if (bytes.empty()) {
          logger_->LogError(L"CreateSignCtx: chyba dekodovani certifikatu");
          ThrowXmlException(109, nullptr);
        }
        attached.push_back(std::move(bytes));
      }
    }
  }
  for (const qorstd::QORByteArray& bytes : attached) {
    EngineCallScope scope;
    if (xmlSecOpenSSLAppKeyCertLoadMemory(key.get(), bytes.GetData(), bytes.size(),
                                          xmlSecKeyDataFormatCertDer) < 0) {
      logger_->LogError(mode == kIncludeSigner
                            ? L"CreateSignCtx: failed to load certificate for key"
                            : L"CreateSignCtx: chyba ve funkci xmlSecCryptoAppKeyCertLoadMemory");
      ThrowXmlException(101, mode == kIncludeSigner ? L"Failed to load certificate for key" : nullptr);
    }
  }
  // Ownership of the key passes to the context; until this line the smart pointer frees it if
  // something throws.
  m_dsigCtx->signKey = key.release();
  if (m_dsigCtx->signKey == nullptr) {
    logger_->LogError(L"CreateSignCtx: failed to load key from certificate");
    ThrowXmlException(101, L"Failed to load key from certificate");
  }
}

// Returns a key owned by the caller; CreateSignCtx hands it straight to the context. It makes its
// own logger and uses no member state.
xmlSecKeyPtr SignerDSig::CreateHmacKey(const unsigned char* bytes, int size) {
  std::unique_ptr<CallbackLogger> log = MakeXmlLogger(L"SignerDSig");
  XmlSecKeyPtr key(xmlSecKeyCreate());
  if (!key) {
    log->LogError(L"CreateHmacKey: chyba ve funkci xmlSecKeyCreate()");
    ThrowXmlException(101, L"xmlSecKeyCreate failed.");
  }
  xmlSecKeyDataPtr data = xmlSecKeyDataCreate(xmlSecOpenSSLKeyDataHmacId);
  if (data == nullptr) {
    log->LogError(L"CreateHmacKey: chyba ve funkci xmlSecKeyDataCreate()");
    ThrowXmlException(101, L"xmlSecKeyDataCreate failed.");
  }
  if (xmlSecKeySetValue(key.get(), data) < 0) {
    // The data does not belong to the key yet, so it is destroyed by hand. After a successful
    // xmlSecKeySetValue the key owns it, which is why the next error branch has no such call.
    xmlSecKeyDataDestroy(data);
    log->LogError(L"CreateHmacKey: chyba ve funkci xmlSecKeySetValue()");
    ThrowXmlException(101, L"xmlSecKeySetValue failed.");
  }
  // A negative size is treated as 0 before the conversion to the unsigned size type, where it
  // would turn into a huge length.
  if (xmlSecOpenSSLKeyDataHmacSet(data, bytes, static_cast<xmlSecSize>(size < 0 ? 0 : size)) < 0) {
    log->LogError(L"CreateHmacKey: chyba ve funkci xmlSecOpenSSLKeyDataHmacSet()");
    ThrowXmlException(101, L"xmlSecOpenSSLKeyDataHmacSet failed.");
  }
  return key.release();
}

void SignerDSig::SignWithEngine() {
  // Needed before the engine runs, because it has to resolve the "#id" references. It comes this
  // late so that the Object, KeyInfo and other elements with Ids are already in the tree.
  RegisterReferencedIds(m_signatureNode.GetNode());
  int result = 0;
  {
    EngineCallScope scope;
    result = mrvXmlSecDSigCtxSign(m_dsigCtx.get(), m_signatureNode.GetNode());
    // Checked before the result code, so a cryptographic failure noticed by the scope is reported
    // in place of the general error 224.
    scope.ThrowIfCryptoFailed();
  }
  if (result != 0) {
    logger_->LogError(L"Failed to sign.");
    ThrowXmlException(224, L"Failed to sign.");
  }
}

void SignerDSig::SignDocument() {
  logger_->LogDebug(L"SignDocument");
  SignWithEngine();
}

}  // namespace QORCryptXmlLib
