/* CMS (RFC 5652) helpers: PEM/DER conversion, attribute-certificate removal, the
   SignedData version and verification against a digest supplied by the caller. */
#ifndef QOR_CMS_H
#define QOR_CMS_H

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#ifdef __cplusplus
extern "C" {
#endif

/* PEM text of the structure (free with free); 0 or -1. */
int QOR_CMS_Int2PEM(CMS_ContentInfo* cms, char** pem);
/* DER to PEM text and/or structure (each output may be NULL); 0 or -1. */
int QOR_CMS_DER2PEM(const unsigned char* der, long length, char** pem, CMS_ContentInfo** cms);
/* PEM to DER bytes (free with free) and/or structure; 0 or -1. */
int QOR_CMS_PEM2DER(const char* pem, unsigned char** der, long* length, CMS_ContentInfo** cms);

/* A copy of a SignedData without its v1 and v2 attribute certificates, its version set
   as QOR_CMS_SignedData_UpdateVersion sets it; the argument is not changed. NULL on
   failure. */
CMS_ContentInfo* QOR_CMS_SignedData_RemoveAttributeCertificates(CMS_ContentInfo* cms);

/* Sets the version of a SignedData to the one RFC 5652, 5.1 asks for by its
   certificates, crls, SignerInfo versions and eContentType: 5 with an "other"
   certificate or revocation choice, else 4 with a v2 attribute certificate, else 3 with
   a v1 attribute certificate, a version 3 SignerInfo or content other than id-data, else
   1. The version may drop as well as rise; no signature covers it. Returns the version
   now set, or 0 (structure unchanged, an entry on the error queue) when cms is no
   SignedData or its fields cannot be read. */
int QOR_CMS_SignedData_UpdateVersion(CMS_ContentInfo* cms);

/* DER of the ContentInfo with the encapsulated content left out (eContent is OPTIONAL),
   for reading the other fields without copying a large content; the structure itself is
   unchanged. The length as i2d_CMS_ContentInfo gives it, -1 for NULL arguments. */
int QOR_CMS_i2d_WithoutContent(CMS_ContentInfo* cms, unsigned char** der);

/* Verifies a SignedData whose content digest is read from digestBio (one read of up to
   64 bytes per signer). Flags: CMS_NO_CONTENT_VERIFY, CMS_NO_ATTR_VERIFY,
   CMS_NO_SIGNER_CERT_VERIFY, CMS_NOCRL. 1 verified, 0 not. */
int QOR_CMS_VerifyByHash(CMS_ContentInfo* cms, STACK_OF(X509) * certs, X509_STORE* store, BIO* digestBio,
                         unsigned int flags);

#ifdef __cplusplus
}
#endif

#endif
