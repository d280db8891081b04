/* CMS (RFC 5652) helpers: PEM/DER conversion, attribute-certificate removal and
   verification against a digest supplied by the caller. */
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

/* A copy of a SignedData without its v1 and v2 attribute certificates; the argument is
   not changed. NULL on failure. */
CMS_ContentInfo* QOR_CMS_SignedData_RemoveAttributeCertificates(CMS_ContentInfo* cms);

/* Verifies a SignedData whose content digest is read from digestBio (one read of up to
   64 bytes per signer). Flags: CMS_NO_CONTENT_VERIFY, CMS_NO_ATTR_VERIFY,
   CMS_NO_SIGNER_CERT_VERIFY, CMS_NOCRL. 1 verified, 0 not. */
int QOR_CMS_VerifyByHash(CMS_ContentInfo* cms, STACK_OF(X509) * certs, X509_STORE* store, BIO* digestBio,
                         unsigned int flags);

#ifdef __cplusplus
}
#endif

#endif
