// Signature elements over arbitrary XML: every element of a parsed document is read by
// the element class of its local name (with the XML-DSig and XAdES parsers). Only the
// library's exceptions may come out; references are also asked for their bytes, with
// caller bytes for outside URIs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCryptXML/src/xml/XmlDocumentParser.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlDateTime.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlKeyInfo.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlProductionPlace.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlQualifyingProperties.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlRenewedDigests.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignaturePolicy.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedDataObjectProperties.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedInfo.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSigningCertificate.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlValidationValues.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlXadesTimeStamp.h"
#include "foundation/qorstd/QORException.h"

using namespace QORCryptXmlLib;

namespace {

// The walk visits the document's elements in order, looks each local name up in a table of readers
// and runs the reader found once with each of the two parsers. Most entries only parse into a
// fresh element, while others go on to digests, canonical forms or checks that need the document's
// root. This limit counts elements, known or not, and so bounds the work on one input.
constexpr std::size_t kMaxElements = 2000;

// Gives the plain table entries one shape: a new element for each call, so nothing read from one
// node or with one parser carries over to the next.
template <typename Element>
void Read(xmlNodePtr node, const XmlParser& parser) {
  Element element;
  element.Parse(node, parser);
}

// The caller's bytes of outside documents, by their decoded URIs (the XAdES-A seeds name
// them escaped: "%61.xml", "smlouva%20k%20podpisu.pdf", "p%C5%99%C3%ADloha%5B1%5D.txt").
qorstd::QORVector<ExternalReferenceData> CallerItems() {
  qorstd::QORVector<ExternalReferenceData> items;
  items.push_back({CXmlString("a.xml"), qorstd::QORByteArray{'<', 'a', '/', '>'}});
  items.push_back({CXmlString("smlouva k podpisu.pdf"), qorstd::QORByteArray{'%', 'P', 'D', 'F'}});
  // The bytes are UTF-8 and match the escaped name once decoded: %C5%99 is C5 99, %C3%AD is C3 AD,
  // %5B1%5D is [1]. The last hex escape ends at the 'l', which is not a hexadecimal digit.
  items.push_back({CXmlString("p\xC5\x99\xC3\xADloha[1].txt"), qorstd::QORByteArray{'t', 'e', 'x', 't'}});
  return items;
}

using Reader = std::function<void(xmlNodePtr, const XmlParser&)>;

// The table is built on the first call and then shared; callers get a reference, so find and end
// work on the same map.
const std::map<std::string, Reader>& Readers() {
  static const std::map<std::string, Reader> readers = {
      {"Reference",
       [](xmlNodePtr node, const XmlParser& parser) {
         XmlReference reference;
         reference.Parse(node, parser);
         // The item takes its URI from the reference just parsed, so the caller bytes are offered
         // under the very name the reference asks for.
         ExternalReferenceData item{reference.GetUri(), qorstd::QORByteArray{'<', 'a', '/', '>'}};
         (void)reference.GetReferencedBytes(&item);
       }},
      {"SignedInfo", Read<XmlSignedInfo>},
      {"Manifest", Read<XmlManifest>},
      {"SignatureProperties", Read<XmlSignatureProperties>},
      {"SignatureValue",
       [](xmlNodePtr node, const XmlParser& parser) {
         XmlSignatureValue().ParseSignatureValue(node, parser);
       }},
      {"DataObjectFormat", Read<XmlDataObjectFormat>},
      {"ObjectIdentifier", Read<XmlObjectIdentifier>},
      {"SigningCertificate", Read<XmlSigningCertificate>},
      {"SigningCertificateV2", Read<XmlSigningCertificateV2>},
      {"IssuerSerialV2", Read<XmlIssuerSerialV2>},
      {"CertDigest", Read<XmlDigestAlgAndValue>},
      {"SigningTime", Read<XmlSigningTime>},
      {"SignaturePolicyIdentifier", Read<XmlSignaturePolicyIdentifier>},
      {"SigPolicyQualifiers",
       [](xmlNodePtr node, const XmlParser&) { XmlSigPolicyQualifiers().Parse(node); }},
      {"SignatureProductionPlace", Read<XmlSignatureProductionPlace>},
      {"SignatureProductionPlaceV2", Read<XmlSignatureProductionPlaceV2>},
      {"SignerRole", Read<XmlSignerRole>},
      {"SignerRoleV2", Read<XmlSignerRoleV2>},
      {"CertificateValues", Read<XmlCertificateValues>},
      {"RevocationValues", Read<XmlRevocationValues>},
      {"TimeStampValidationData", Read<XmlValidationData>},
      {"CompleteCertificateRefs", Read<XmlCompleteCertificateRefs>},
      // Time stamps also canonicalise the root's SignatureValue by their own method.
      {"SignatureTimeStamp",
       [](xmlNodePtr node, const XmlParser& parser) {
         XmlXadesTimeStamp stamp;
         // Parse comes first; the canonical form is then made from the document's root, not from
         // the time stamp's own node.
         stamp.Parse(node, parser);
         (void)stamp.GetCanonicalizedSignatureValueNode(CXmlNode(xmlDocGetRootElement(node->doc)));
       }},
      {"AllDataObjectsTimeStamp", Read<XmlAllDataObjectsTimeStamp>},
      {"KeyInfo",
       [](xmlNodePtr node, const XmlParser& parser) {
         XmlKeyInfo keyInfo;
         keyInfo.Parse(node, parser);
         // Runs only if Parse did not throw, as the exception leaves the reader at once.
         keyInfo.VerifyX509Data();
       }},
      {"KeyValue", Read<XmlKeyValue>},
      {"SignedDataObjectProperties", Read<XmlSignedDataObjectProperties>},
      // Renewed digests are recomputed over the references of the root's SignedInfo, outside
      // ones served from caller bytes, then checked.
      {"RenewedDigests",
       [](xmlNodePtr node, const XmlParser& parser) {
         XmlRenewedDigests renewed;
         renewed.Parse(node, parser);
         const CXmlNode root(xmlDocGetRootElement(node->doc));
         const qorstd::QORVector<ExternalReferenceData> items = CallerItems();
         // Each value is recomputed with the digest algorithm of the enclosing element and the
         // same caller items. A throw for one value also skips the remaining ones and Verify.
         for (const XmlRecomputedDigestValue& value : renewed.GetValues())
           (void)value.ComputeDigestValue(root, renewed.GetDigestAlgorithm(), &items);
         renewed.Verify(root);
       }},
      {"QualifyingProperties", Read<XmlQualifyingProperties>},
      {"SignedProperties", Read<XmlSignedProperties>},
      {"SignedSignatureProperties", Read<XmlSignedSignatureProperties>},
      {"UnsignedProperties", Read<XmlUnsignedProperties>},
      // Archive time stamps also give proof of existence to the properties before them.
      {"UnsignedSignatureProperties",
       [](xmlNodePtr node, const XmlParser& parser) {
         XmlUnsignedSignatureProperties properties;
         properties.Parse(node, parser);
         QORCrypt2Lib::ValidationDataStore store;
         // The stamps are elements of the same properties object they are applied to, and all of
         // them add to one store that lives for this call only.
         for (const XmlXadesArchiveTimeStamp& stamp : properties.GetArchiveTimeStamps141())
           stamp.AddPOEToPrecedingProperties(properties, &store, 1);
       }},
      // Archive time stamps compute their input over the root signature, outside
      // references served from caller bytes.
      {"ArchiveTimeStamp",
       [](xmlNodePtr node, const XmlParser& parser) {
         XmlXadesArchiveTimeStamp stamp;
         stamp.Parse(node, parser);
         // The items are a named local because their address is passed on and must hold until
         // ComputeDigest returns.
         const qorstd::QORVector<ExternalReferenceData> items = CallerItems();
         (void)stamp.ComputeDigest(CXmlNode(xmlDocGetRootElement(node->doc)), &items);
       }},
  };
  return readers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The library is started once; if that failed, every input returns early.
  static const bool started = Initialize(1, L"", 5) == 1;
  if (!started) return 0;
  XmlDocPtr document = ParseDocumentSafely(reinterpret_cast<const char*>(data), size);
  if (!document) return 0;
  XmlParser dsig = CreateDSigParser();
  XmlParser xades = CreateXadesParser();
  // An explicit stack takes the place of recursion, so deeply nested input does not use up the
  // call stack here.
  std::vector<xmlNodePtr> pending{xmlDocGetRootElement(document.get())};
  std::size_t visited = 0;
  while (!pending.empty() && visited < kMaxElements) {
    xmlNodePtr node = pending.back();
    pending.pop_back();
    // Null links are pushed without a test and dropped here: a last sibling, an element with no
    // children, or a missing root.
    if (node == nullptr) continue;
    // The sibling goes in before the children, so the children come out first. For
    // <a><b/><c/></a>, a pushes null and b, b pushes c and null, and the visits run a, b, c. It
    // also precedes the type test, so a text node does not hide the elements after it.
    pending.push_back(node->next);
    if (node->type != XML_ELEMENT_NODE) continue;
    ++visited;
    pending.push_back(node->children);
    // libxml2 keeps the prefix out of the name, so ds:Reference and Reference find the same
    // reader; the namespace is not compared here.
    auto reader = Readers().find(reinterpret_cast<const char*>(node->name));
    if (reader == Readers().end()) continue;
    for (const XmlParser* parser : {&dsig, &xades}) {
      // The try sits inside the loop so that a refusal with the first parser still leaves the
      // second one its turn.
      try {
        reader->second(node, *parser);
      } catch (const qorstd::QORException&) {
      }
    }
  }
  return 0;
}
