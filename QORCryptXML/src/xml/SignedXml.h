#pragma once

#include <memory>
#include <vector>

#include "QORCryptXML/src/xml/CXmlDocument.h"
#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/Signature.h"

class CallbackLogger;

namespace QORCryptXmlLib {

class Signer;

// A signed document: its ds:Signature elements in document order (a signature inside
// another is never seen), turned into signature objects on first demand.
class SignedXml : public CXmlDocument {
 public:
  SignedXml();
  ~SignedXml() override;

  void LoadXml(const CXmlString& text) override;
  void LoadData(const qorstd::QORByteArray& data) override;

  CXmlNode GetRootNode() const;
  // XmlException 314 "GetImpl() == NULL" without a document.
  int GetSignatureCount() const;
  // The index-th ds:Signature (from 0); an empty node past the end.
  CXmlNode GetSignatureNode(int index) const;
  // Built on first demand; XmlException 314 "GetImpl() = NULL" without a document.
  const std::vector<std::unique_ptr<Signature>>& GetSignatures();
  // Runs the signer on this document; the list is rebuilt on the next demand.
  int Sign(Signer& signer);

 private:
  void Reset();

  std::vector<std::unique_ptr<Signature>> signatures_;
  bool enumerated_ = false;
  int classificationMode_ = 1;
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCryptXmlLib
