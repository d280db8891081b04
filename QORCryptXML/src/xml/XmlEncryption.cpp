// XML Encryption of CXmlDocument: the session key goes under the certificate's public key,
// named through a KeyName the template carries or one added for the call.

#include <openssl/crypto.h>
#include <xmlsec/keysdata.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmlenc.h>
#include <xmlsec/xmltree.h>

#include <string>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCryptXML/src/xml/CXmlDocument.h"
#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xml/XmlOwners.h"
#include "QORCryptXML/src/xml/XmlParser.h"

namespace QORCryptXmlLib {
namespace {

constexpr const char* kEncNamespace = "http://www.w3.org/2001/04/xmlenc#";
// Shared by the KeyName put into the template and the key in the manager, so that the engine can
// match them.
constexpr const char* kAutoKeyName = "autoNamedKey";
// 24 bytes, the three 8-byte keys of triple DES.
constexpr int kSessionKeyBits = 192;

int Fail(const wchar_t* message) {
  LibraryLogError(message);
  return -1;
}

// A secret copy that is wiped when released.
struct WipedBytes {
  qorstd::QORByteArray bytes;
  // Runs before the member itself is destroyed, so the buffer still exists while it is
  // overwritten.
  ~WipedBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

}  // namespace

// Fills templateNode in place and returns the engine's non-negative result. A failed step or a
// QORException is logged and gives -1, so neither reaches the caller as an exception.
int CXmlDocument::Encrypt(const QORCrypt2Lib::X509Certificate& certificate, xmlNodePtr templateNode,
                          xmlNodePtr node) {
  if (templateNode == nullptr || node == nullptr) return Fail(L"Template node or encrypting node is NULL!");
  EngineCallScope scope;
  try {
    CXmlNode found;
    CXmlString keyName(kAutoKeyName);
    bool addedKeyName = false;
    if (CXmlNode(templateNode).FindDescendant(found, "KeyName", kDSigNamespace, -1)) {
      // The certificate's key must carry the name the template already uses, or the engine could
      // not find it by that name.
      keyName = found.GetContent();
    } else {
      CXmlNode encryptedKey;
      if (!CXmlNode(templateNode).FindDescendant(encryptedKey, "EncryptedKey", kEncNamespace, -1)) {
        return Fail(L"EncryptedKey was not found in template.");
      }
      CXmlNode keyInfo;
      if (!encryptedKey.FindChildElement(keyInfo, "KeyInfo", kDSigNamespace)) {
        return Fail(L"KeyInfo node was not found in template.");
      }
      xmlNodePtr added = xmlSecTmplKeyInfoAddKeyName(keyInfo.GetNode(), BAD_CAST kAutoKeyName);
      if (added == nullptr) return Fail(L"Failed to insert KeyName node to template.");
      xmlNodePtr first = keyInfo.GetNode()->children;
      // Moves the new KeyName directly behind the first child: text, X509Data, KeyName becomes
      // text, KeyName, X509Data. Nothing moves when it is already first or second.
      if (first != nullptr && first != added && first->next != added) {
        xmlUnlinkNode(added);
        xmlAddNextSibling(first, added);
      }
      addedKeyName = true;
    }

    qorstd::QORByteArray publicKey = certificate.ExportPublicKeyInfo();
    XmlSecKeysMngrPtr manager(xmlSecKeysMngrCreate());
    if (!manager) return Fail(L"Failed to create keysManager.");
    if (xmlSecOpenSSLAppDefaultKeysMngrInit(manager.get()) < 0)
      return Fail(L"Filed to initialize keysManager.");
    XmlSecKeyPtr key(xmlSecOpenSSLAppKeyLoadMemory(publicKey.GetData(),
                                                   static_cast<xmlSecSize>(publicKey.size()),
                                                   xmlSecKeyDataFormatDer, nullptr, nullptr, nullptr));
    if (!key) return Fail(L"Failed to load RSA key.");
    if (xmlSecKeySetName(key.get(), keyName.Get()) < 0) return Fail(L"Faild to set KeyName to key.");
    // Until this succeeds, key still owns the object and frees it on the error return; afterwards
    // a missing release would free it twice.
    if (xmlSecOpenSSLAppDefaultKeysMngrAdoptKey(manager.get(), key.get()) < 0) {
      return Fail(L"Failed to add RSA key to keysManager.");
    }
    key.release();  // adopted by the manager

    XmlSecEncCtxPtr context(xmlSecEncCtxCreate(manager.get()));
    if (!context) return Fail(L"Failed to encrypt node.");
    // The context owns the session key and destroys it with itself. The public key is not set
    // here: the engine takes it from the manager when it reaches EncryptedKey.
    context->encKey = xmlSecKeyGenerate(xmlSecOpenSSLKeyDataDesId, kSessionKeyBits, xmlSecKeyDataTypeSession);
    int result = context->encKey != nullptr ? xmlSecEncCtxXmlEncrypt(context.get(), templateNode, node) : -1;
    if (result < 0) return Fail(L"Failed to encrypt node.");

    if (addedKeyName) {
      CXmlNode name;
      // The template had no KeyName before the call, so the one found now is the added one. A
      // KeyName the template brought along stays.
      if (!CXmlNode(templateNode).FindDescendant(name, "KeyName", kDSigNamespace, -1)) {
        return Fail(L"KeyName was not found in encrypted node.");
      }
      // xmlFreeNode does not detach the node, so without unlinking first the tree would keep
      // pointers to freed memory.
      xmlUnlinkNode(name.GetNode());
      xmlFreeNode(name.GetNode());
    }
    LibraryLogInfo(L"Node encryption was successful.");
    return result;
  } catch (const qorstd::QORException& e) {
    return Fail(e.GetFullDescription().c_str());
  }
}

// Works in two stages: the private key opens EncryptedKey, and the session key gained from it
// opens encryptedData. Returns 0, or -1 after logging the failure.
int CXmlDocument::Decrypt(const QORCrypt2Lib::X509Certificate& certificate, xmlNodePtr encryptedData) {
  EngineCallScope scope;
  try {
    WipedBytes privateKey{certificate.ExportPrivateKey()};
    CXmlNode encryptedKey;
    if (encryptedData == nullptr ||
        !CXmlNode(encryptedData).FindInSubtree(encryptedKey, "EncryptedKey", kEncNamespace, -1)) {
      return Fail(L"EncryptedKey node was not found.");
    }
    XmlSecEncCtxPtr keyContext(xmlSecEncCtxCreate(nullptr));
    if (!keyContext) return Fail(L"Failed to decrypt symetric key.");
    keyContext->encKey = xmlSecOpenSSLAppKeyLoadMemory(privateKey.bytes.GetData(),
                                                       static_cast<xmlSecSize>(privateKey.bytes.size()),
                                                       xmlSecKeyDataFormatDer, nullptr, nullptr, nullptr);
    // A new context expects EncryptedData; without this mode the engine would refuse the
    // EncryptedKey element.
    keyContext->mode = xmlEncCtxModeEncryptedKey;
    // The buffer belongs to keyContext, which therefore has to live until the key has been read
    // from it.
    xmlSecBufferPtr sessionKey = keyContext->encKey != nullptr
                                     ? xmlSecEncCtxDecryptToBuffer(keyContext.get(), encryptedKey.GetNode())
                                     : nullptr;
    // Reads the bytes as triple DES key data, the type Encrypt generates. A failure in any earlier
    // step arrives here as null and ends in the one check below.
    XmlSecKeyPtr key(sessionKey != nullptr ? xmlSecKeyReadBuffer(xmlSecOpenSSLKeyDataDesId, sessionKey)
                                           : nullptr);
    if (!key) return Fail(L"Failed to decrypt symetric key.");

    XmlSecEncCtxPtr context(xmlSecEncCtxCreate(nullptr));
    if (!context) return Fail(L"Failed to decrypt node.");
    // The context destroys its encKey, so key must give up ownership.
    context->encKey = key.release();
    // For content of Type Element or Content, xmlsec1 puts the decrypted nodes in place of
    // encryptedData, so the caller must not use that pointer after success.
    if (xmlSecEncCtxDecrypt(context.get(), encryptedData) < 0) return Fail(L"Failed to decrypt node.");
    LibraryLogInfo(L"Node was decrypted successfuly.");
    return 0;
  } catch (const qorstd::QORException& e) {
    return Fail(e.GetFullDescription().c_str());
  }
}

}  // namespace QORCryptXmlLib
