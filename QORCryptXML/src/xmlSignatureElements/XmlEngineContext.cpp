#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"

#include <xmlsec/openssl/crypto.h>

#include "QORCryptXML/src/xml/XmlAlgorithms.h"
#include "QORCryptXML/src/xml/XmlException.h"

namespace QORCryptXmlLib {

void LimitReferenceProcessing(xmlSecDSigCtxPtr context) {
  context->enabledReferenceUris =
      static_cast<xmlSecTransformUriType>(xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
  bool failed = false;
  for (int type = kTransformBase64; type <= kTransformExcC14NWithComments; ++type) {
    failed |= xmlSecDSigCtxEnableReferenceTransform(context, TransformTypeToTransformId(type)) < 0;
  }
  const xmlSecTransformId digests[] = {xmlSecOpenSSLTransformSha1Id, xmlSecOpenSSLTransformSha224Id,
                                       xmlSecOpenSSLTransformSha256Id, xmlSecOpenSSLTransformSha384Id,
                                       xmlSecOpenSSLTransformSha512Id};
  for (xmlSecTransformId digest : digests)
    failed |= xmlSecDSigCtxEnableReferenceTransform(context, digest) < 0;
  if (failed) ThrowXmlException(101, L"Failed to limit the reference transforms of a signature context.");
}

}  // namespace QORCryptXmlLib
