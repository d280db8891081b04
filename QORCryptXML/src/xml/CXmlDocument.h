#pragma once

#include <libxml/tree.h>

#include "QORCryptXML/src/xml/CXmlString.h"
#include "QORCryptXML/src/xml/XmlOwners.h"
#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {
class X509Certificate;
}

namespace QORCryptXmlLib {

// One owned libxml2 document, loaded from text or bytes.
class CXmlDocument {
 public:
  CXmlDocument();
  CXmlDocument(const CXmlDocument&) = delete;
  CXmlDocument& operator=(const CXmlDocument&) = delete;
  virtual ~CXmlDocument();

  // Parses the text; XmlException 200 when it is no document or has no root element (a
  // document without root stays held until the next load or close).
  virtual void LoadXml(const CXmlString& text);
  // The bytes up to their first zero byte, parsed as LoadXml does.
  virtual void LoadData(const qorstd::QORByteArray& data);
  // XML Encryption with a triple-DES session key sent under the certificate's key, after
  // an EncryptedData template (which takes the node's place): 0, or -1 after an error record.
  virtual int Encrypt(const QORCrypt2Lib::X509Certificate& certificate, xmlNodePtr templateNode,
                      xmlNodePtr node);
  // Decrypts an EncryptedData node in place with the certificate's private key: 0 or -1.
  virtual int Decrypt(const QORCrypt2Lib::X509Certificate& certificate, xmlNodePtr encryptedData);
  void Close();

  xmlDocPtr GetDoc() const { return document_.get(); }
  xmlNodePtr GetRootElement() const;

 private:
  void Load(const char* text, std::size_t length);
  XmlDocPtr document_;
};

}  // namespace QORCryptXmlLib
