// Verification of fuzzed ds:Signature elements by the signature driver: without trust
// store (the end certificate is taken), with caller bytes for every external reference,
// plainly, split and with the SignatureMethod read as a digest.
#include <xmlsec/openssl/app.h>
#include <xmlsec/xmltree.h>

#include <cstddef>
#include <cstdint>

#include "QORCryptXML/src/xml/XmlDocumentParser.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlOwners.h"
#include "xmlsecext/mrv_xmldsig.h"

using namespace QORCryptXmlLib;

namespace {

// The first ds:Signature of the document is verified three times, each time with a new context but
// the same node and keys manager. The mode picks what the context carries: a record of external
// bytes, a list of split references, or the digest flag. Verification results are ignored.
constexpr const char* kDs = "http://www.w3.org/2000/09/xmldsig#";

void VerifyOnce(xmlNodePtr signature, xmlSecKeysMngrPtr keys, int mode) {
  xmlSecDSigCtx ctx;
  if (xmlSecDSigCtxInitialize(&ctx, keys) < 0) return;
  // Same-document and empty URIs are the only kinds enabled; mode 0 offers bytes for a Reference
  // through the record instead.
  ctx.enabledReferenceUris =
      static_cast<xmlSecTransformUriType>(xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
  ctx.keyInfoReadCtx.flags = 0x30001;
  mrvXmlSecSignExternalReferenceData* record = mrvXmlSecSignExternalReferenceDataCreate();
  // The null entry ends the list, as the context receives only a pointer to it.
  mrvXmlSecSignExternalReferenceData* records[2] = {record, nullptr};
  if (mode == 0 && record != nullptr) {
    xmlNodePtr reference = xmlSecFindNode(signature, BAD_CAST "Reference", BAD_CAST kDs);
    // The record bears the URI of the first Reference found, or null when there is none.
    record->uri = reference != nullptr ? xmlGetProp(reference, BAD_CAST "URI") : nullptr;
    record->data = xmlSecBufferCreate(0);
    xmlSecBufferSetData(record->data, BAD_CAST "fuzz", 4);
    ctx.flags |= MRV_XMLSEC_DSIG_FLAGS_EXTERNAL_REFERENCE_DATA;
    ctx.userData = records;
  } else if (mode == 1) {
    xmlSecPtrListPtr list = xmlSecPtrListCreate(mrvXmlSecSplitVerifyReferenceDataListId);
    xmlNodePtr reference = xmlSecFindNode(signature, BAD_CAST "Reference", BAD_CAST kDs);
    if (list != nullptr && reference != nullptr) {
      mrvXmlSecSplitVerifyReferenceData* item =
          mrvXmlSecSplitVerifyReferenceDataCreateFromReferenceNode(reference);
      // An item the list did not accept still belongs to this function and is destroyed here.
      if (item != nullptr && xmlSecPtrListAdd(list, item) < 0) mrvXmlSecSplitVerifyReferenceDataDestroy(item);
    }
    ctx.flags |= MRV_XMLSEC_DSIG_FLAGS_SPLIT_VERIFY;
    ctx.userData = list;
  } else {
    ctx.transformCtx.flags |= MRV_XMLSEC_TRANSFORMCTX_FLAGS_SIGNATURE_AS_DIGEST;
  }
  {
    // The inner block ends the scope object right after verification, before the context is
    // finalised.
    EngineCallScope scope;
    (void)mrvXmlSecDSigCtxVerify(&ctx, signature);
  }
  // In mode 0 userData points at the local array, whose record is destroyed below, so it is
  // detached before finalising; in mode 1 the list stays attached.
  if (mode == 0) ctx.userData = nullptr;
  mrvXmlSecDSigCtxFinalize(&ctx);
  mrvXmlSecSignExternalReferenceDataDestroy(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int started = Initialize(1, L"", 5);
  // The manager is created once and kept for the life of the process.
  static xmlSecKeysMngrPtr keys = [] {
    xmlSecKeysMngrPtr manager = xmlSecKeysMngrCreate();
    if (manager != nullptr) xmlSecOpenSSLAppDefaultKeysMngrInit(manager);
    return manager;
  }();
  if (started != 1 || keys == nullptr) return 0;
  XmlDocPtr document = ParseDocumentSafely(reinterpret_cast<const char*>(data), size);
  if (!document) return 0;
  xmlNodePtr root = xmlDocGetRootElement(document.get());
  xmlNodePtr signature = xmlSecCheckNodeName(root, BAD_CAST "Signature", BAD_CAST kDs)
                             ? root
                             : xmlSecFindNode(root, BAD_CAST "Signature", BAD_CAST kDs);
  if (signature == nullptr) return 0;
  for (int mode = 0; mode < 3; ++mode) VerifyOnce(signature, keys, mode);
  return 0;
}
