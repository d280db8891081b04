// Signed XML documents over arbitrary bytes: loading, the count and walk of ds:Signature
// elements, form classification and the Id database. Only XML library errors may come out.
#include <cstddef>
#include <cstdint>

#include "QORCryptXML/src/xml/NodeIDDatabase.h"
#include "QORCryptXML/src/xml/Signature.h"
#include "QORCryptXML/src/xml/SignedXml.h"
#include "QORCryptXML/src/xml/XmlException.h"

using namespace QORCryptXmlLib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SignedXml document;
  try {
    document.LoadData(qorstd::QORByteArray(data, data + size));
  } catch (const XmlException&) {
    return 0;
  }
  try {
    int count = document.GetSignatureCount();
    for (int i = 0; i <= count; ++i) (void)GetSignatureProfile(document.GetSignatureNode(i), 1);
    for (const auto& signature : document.GetSignatures()) (void)signature->GetFlags();
    NodeIDDatabase ids;
    ids.CreateIDsDatabase(document.GetDoc());
    (void)ids.GenerateUnusedID(CXmlString("Signature"));
    (void)ids.GenerateUnusedID(CXmlString("Signature"));
  } catch (const XmlException&) {
  }
  return 0;
}
