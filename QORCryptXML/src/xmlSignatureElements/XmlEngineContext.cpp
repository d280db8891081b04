/*
 * Narrows what an xmlsec signature context accepts in its references, and turns a template
 * builder's null result into a log record and an exception.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"

#include <xmlsec/openssl/crypto.h>

#include "QORCryptXML/src/xml/XmlAlgorithms.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "foundation/logging/CallbackLogger.h"

namespace QORCryptXmlLib {

void LimitReferenceProcessing(xmlSecDSigCtxPtr context) {
  context->enabledReferenceUris =
      static_cast<xmlSecTransformUriType>(xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
  bool failed = false;
  // Walks the enum by number, so the values between the two bounds must stay contiguous and each
  // map to a transform id.
  for (int type = kTransformBase64; type <= kTransformExcC14NWithComments; ++type) {
    failed |= xmlSecDSigCtxEnableReferenceTransform(context, TransformTypeToTransformId(type)) < 0;
  }
  // xmlsec treats a digest as a transform too. Once its enabled list holds an entry, unlisted ones
  // are refused, so without these the reference digests would fail.
  const xmlSecTransformId digests[] = {xmlSecOpenSSLTransformSha1Id, xmlSecOpenSSLTransformSha224Id,
                                       xmlSecOpenSSLTransformSha256Id, xmlSecOpenSSLTransformSha384Id,
                                       xmlSecOpenSSLTransformSha512Id};
  for (xmlSecTransformId digest : digests)
    failed |= xmlSecDSigCtxEnableReferenceTransform(context, digest) < 0;
  if (failed) ThrowXmlException(101, L"Failed to limit the reference transforms of a signature context.");
}

xmlNodePtr RequireTemplateElement(xmlNodePtr element, const CallbackLogger& log, const wchar_t* logText,
                                  const wchar_t* message) {
  if (element == nullptr) {
    log.LogError(logText);
    ThrowXmlException(203, message);
  }
  return element;
}

xmlNodePtr AddTemplateElement(const std::function<xmlNodePtr()>& builder, const CallbackLogger& log,
                              const wchar_t* logText, const wchar_t* message) {
  xmlNodePtr element = nullptr;
  {
    // The inner block ends the scope before the result is checked, so logging and throwing happen
    // outside it.
    EngineCallScope scope;
    element = builder();
  }
  return RequireTemplateElement(element, log, logText, message);
}

}  // namespace QORCryptXmlLib
