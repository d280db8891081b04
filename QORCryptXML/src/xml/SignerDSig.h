#pragma once

#include <libxml/tree.h>
#include <xmlsec/buffer.h>
#include <xmlsec/keys.h>

#include <memory>
#include <utility>
#include <vector>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/CXmlString.h"
#include "QORCryptXML/src/xml/NodeIDDatabase.h"
#include "QORCryptXML/src/xml/Signer.h"
#include "QORCryptXML/src/xml/XmlOwners.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlReference.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// Owner of a signature context made by the signers and verifiers: finalised through the
// driver, so a split-verify list still held as user data is released too.
struct DSigCtxDeleter {
  void operator()(xmlSecDSigCtx* context) const noexcept;
};
using SignatureContextPtr = std::unique_ptr<xmlSecDSigCtx, DSigCtxDeleter>;
// A new context without keys manager whose references may only point into the document
// or at caller bytes; XmlException 202 when it cannot be made.
SignatureContextPtr CreateSignatureContext(xmlSecKeysMngrPtr keysManager);

// Makes the Id attributes ("Id", "id", "ID") that the same-document references of the
// signature name known to libxml2 as IDs, so the engine resolves "#x" to the element a
// reader of the document sees. An Id carried by more than one element, or registered for
// another element than the one carrying it, gives XmlException 317.
void RegisterReferencedIds(xmlNodePtr signature);

// Builds a plain XML-DSig signature with the signature engine and signs it. The XAdES
// signer reuses its placement, context, reference and signing steps.
class SignerDSig : public Signer {
 public:
  using NamespacePair = std::pair<CXmlString, CXmlString>;

  SignerDSig();
  ~SignerDSig() override;

  // The default KeyInfo content (X509Data with X509Certificate).
  static int SignerDefaultValue() { return 0x14; }

  int CreateSignature(SignedXml& document) override;
  void ReadyToSign() override;
  virtual void AddSignatureNode();
  virtual void AddKeyInfoNode(const CXmlString& keyName);
  virtual void SignDocument();

  void AddReferenceNodes();
  void CreateSignCtx();
  // A new engine HMAC key over the bytes; XmlException 101 when it cannot be made.
  static xmlSecKeyPtr CreateHmacKey(const unsigned char* bytes, int size);
  void GetElementToBeSigned(unsigned index, xmlNodePtr* element, CXmlString& uri, int* flag);
  void AddSignatureNodeEnveloping(unsigned index, const CXmlString& uri, xmlNodePtr element);
  void AddSignatureNodeEnveloped(xmlNodePtr element);
  void SetHMac(xmlSecBufferPtr key) { m_hmacKey = key; }

  NodeIDDatabase m_ids;
  CXmlString m_signatureId;
  CXmlString m_signatureValueId;
  CXmlNode m_signatureNode;
  std::vector<XmlReference> m_references;
  int m_keyInfoContent = 0x14;
  SignatureContextPtr m_dsigCtx;
  xmlSecBufferPtr m_hmacKey = nullptr;
  int m_signatureMethod = 1;
  int m_canonicalizationMethod = 1;
  CXmlString m_nsPrefix;
  CXmlString m_signatureLocation = CXmlString(".");
  CXmlNode::NamespaceList m_signatureLocationNamespaces;
  int m_envelopedPosition = 2;
  bool m_signKeyInfo = true;
  std::vector<NamespacePair> m_signatureNamespaces;  // {namespace URI, prefix}
  std::vector<NamespacePair> m_signatureAttributes;  // {name, value}

 protected:
  bool IsHmacMethod() const { return m_signatureMethod >= 5 && m_signatureMethod <= 9; }
  // The precondition checks shared with the XAdES signer: certificate (105) and private
  // key (106) of the CAdES signer.
  void RequireSigningKey() const;
  // Every caller text the signature element gets (Ids, prefix, attributes, namespaces,
  // references and their data object formats) is XML text: else XmlException 102.
  void RequireXmlTexts() const;
  // The inspection callback with a signature object of the new element.
  void RunInspectionCallback();
  // Takes the Ids of the references given so far in the document's set of Ids: an Id
  // already there gets the next free "-N" form, and the references the signer adds itself
  // later never take one of them.
  void ReserveReferenceIds();
  // Appends the KeyInfo reference (when asked) and returns it, or null.
  XmlReference* AddKeyInfoReference(const CXmlString& keyInfoId);
  // Appends a reference to the element with the Id ("#Id", a new reference Id, C14N) and
  // returns it.
  XmlReference& AddSameDocumentReference(const CXmlString& id);
  // Signs through the driver; 224 on failure, 323 for an engine crypto failure.
  void SignWithEngine();
  void PlaceSignature(unsigned index);

  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCryptXmlLib
