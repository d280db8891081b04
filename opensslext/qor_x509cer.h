/* Certificate helpers: conversions, validity, path verification, identifiers,
   self-signed certificates, and the split of a certificate list. */
#ifndef QOR_X509CER_H
#define QOR_X509CER_H

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stddef.h>
#include <stdint.h>

#include "opensslext/qor_param.h"
#include "opensslext/qor_x509name.h"

#ifdef __cplusplus
extern "C" {
#endif

/* PEM ("CERTIFICATE") text, strdup'ed. 0 / -1. */
int QOR_X509Cer_Int2PEM(const X509* certificate, char** pem);
int QOR_X509Cer_DER2PEM(const unsigned char* der, long length, char** pem, X509** certificate);
/* DER in a zeroed malloc buffer of length + 1. */
int QOR_X509Cer_PEM2DER(const char* pem, unsigned char** der, long* length, X509** certificate);

/* 0 valid, 1 outside the validity period, -1 error; time 0 = now. */
int QOR_X509Cer_CheckValidity(const X509* certificate, int64_t time);
/* Path verification (strict, checking self-signed signatures); time 0 now, -1 the
   certificate's notBefore. 0 / -1. */
int QOR_X509Cer_Verify(X509* certificate, STACK_OF(X509) * trusted, STACK_OF(X509) * intermediate,
                       int64_t time);
int QOR_X509Cer_Verify_QorPar(QOR_PARAM* certificate, QOR_PARAM* trusted, QOR_PARAM* intermediate);
/* SHA-256 of user id + AKID hex + SKID hex + customId into the first 32 bytes of
   output. 0 done, 1 a part is missing, -1 error. */
int QOR_X509Cer_SHA256_UidAkidSkid(const X509* certificate, const char* customId, unsigned char* output,
                                   size_t size);
/* Self-signed v3 certificate (SHA-256, RSA or EC key) with the subject components
   (ended by a record whose oid is NULL), valid for days (0 = 365). */
X509* QOR_X509Cer_CreateSelfSigned(EVP_PKEY* key, const char* serial, const QOR_X509NAME_ITEM* components,
                                   int days);
/* Pushes each certificate (shared, not copied) onto selfSigned or others. On failure
   both output stacks are freed (holders only) and must not be used again. 0 / -1. */
int QOR_X509Cer_SplitCaCerts(STACK_OF(X509) * input, STACK_OF(X509) * selfSigned, STACK_OF(X509) * others);

#ifdef __cplusplus
}
#endif

#endif
