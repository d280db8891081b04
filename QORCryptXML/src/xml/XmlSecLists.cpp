/*
 * Reads and edits the xmlsec1 lists in place, without a copy or lock of its own. Lookups go
 * through ListsTransform, which checks the list first, and RegisterTransformOnce relies on it to
 * avoid a second entry.
 */
#include "QORCryptXML/src/xml/XmlSecLists.h"

#include <xmlsec/keysdata.h>
#include <xmlsec/list.h>
#include <xmlsec/openssl/crypto.h>

namespace QORCryptXmlLib {

bool XmlSecRunning() {
  xmlSecPtrListPtr transforms = xmlSecTransformIdsGet();
  return xmlSecPtrListIsValid(transforms) && xmlSecPtrListGetSize(transforms) > 0;
}

bool OpenSslBackEndRegistered() {
  xmlSecPtrListPtr keyData = xmlSecKeyDataIdsGet();
  return xmlSecPtrListIsValid(keyData) && xmlSecKeyDataIdListFind(keyData, xmlSecOpenSSLKeyDataRsaId) == 1 &&
         ListsTransform(xmlSecOpenSSLTransformRsaSha256Id);
}

bool ListsTransform(xmlSecTransformId id) {
  xmlSecPtrListPtr list = xmlSecTransformIdsGet();
  return xmlSecPtrListIsValid(list) && xmlSecTransformIdListFind(list, id) == 1;
}

int RegisterTransformOnce(xmlSecTransformId id) {
  if (ListsTransform(id)) return 0;
  return xmlSecTransformIdsRegister(id) < 0 ? -1 : 1;
}

bool UnregisterTransform(xmlSecTransformId id) {
  xmlSecPtrListPtr list = xmlSecTransformIdsGet();
  if (!xmlSecPtrListIsValid(list)) return false;
  const xmlSecSize size = xmlSecPtrListGetSize(list);
  // Searching from the end means that of two equal entries the later one goes. Taking B out of A,
  // B, C, D finds place 1, copies C to 1 and D to 2, then removes place 3, leaving A, C, D.
  for (xmlSecSize pos = size; pos-- > 0;) {
    if (xmlSecPtrListGetItem(list, pos) != id) continue;
    // The entries after it move up one place; the last place then goes.
    for (xmlSecSize next = pos + 1; next < size; ++next) {
      if (xmlSecPtrListSet(list, xmlSecPtrListGetItem(list, next), next - 1) < 0) return false;
    }
    return xmlSecPtrListRemove(list, size - 1) == 0;
  }
  return false;
}

}  // namespace QORCryptXmlLib
