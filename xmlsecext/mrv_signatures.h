/* Signature transforms beside the engine's OpenSSL family, and the digest of a
   signature algorithm. */
#ifndef MRV_XMLSEC_SIGNATURES_H
#define MRV_XMLSEC_SIGNATURES_H

#include <xmlsec/transforms.h>
#include <xmlsec/xmlsec.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MRV_XMLSEC_HREF_RSA_PSS_SHA256 "http://www.w3.org/2007/05/xmldsig-more#sha256-rsa-MGF1"

/* RSASSA-PSS with SHA-256 (RFC 6931), verification only: MGF1 with SHA-256 and the salt
   length taken from the signature. Register it with xmlSecTransformIdsRegister after
   each engine start. */
xmlSecTransformId mrvXmlSecOpenSSLTransformRsaPssSha256GetKlass(void);
#define mrvXmlSecOpenSSLTransformRsaPssSha256Id mrvXmlSecOpenSSLTransformRsaPssSha256GetKlass()

/* The verification step: 0 with the status succeeded or failed, -1 on error. */
int mrvXmlSecOpenSSLEvpPSSSignatureVerify(xmlSecTransformPtr transform, const xmlSecByte* data,
                                          xmlSecSize dataSize, xmlSecTransformCtxPtr transformCtx);

/* The digest algorithm URI of a signature algorithm URI (a constant text), or NULL. */
const xmlChar* mrvXmlSecGetDigestHrefFromSignatureHref(const xmlChar* href);

#ifdef __cplusplus
}
#endif

#endif
