/* PKCS#7 helpers: size estimate of a SignedData, signing and verifying with extra
   attributes, a SignedData around a signature made elsewhere, encryption, decryption,
   PEM/DER conversion and signer or recipient identities. */
#ifndef QOR_PKCS7_H
#define QOR_PKCS7_H

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "opensslext/qor_param.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag of our own: do not check that the private key belongs to the certificate. */
#define QOR_PKCS7_NOKEYCHECK 0x1000000

/* Encodings of the outputs of QOR_PKCS7_GetInfo_QorPar (bits 4 to 7 of the type). */
#define QOR_PKCS7_OUT_DER 0x20
#define QOR_PKCS7_OUT_TEXT 0x50
#define QOR_PKCS7_OUT_BYTES 0x60
#define QOR_PKCS7_OUT_DECIMAL 0x70

/* Estimated DER size of the whole ContentInfo (never below what QOR_PKCS7_Sign makes
   from the same inputs), or -1. Consumes the data BIO unless PKCS7_DETACHED. */
int QOR_PKCS7_GetSignSize(X509* signer, EVP_PKEY* key, STACK_OF(X509) * certs, BIO* data, int flags,
                          const EVP_MD* md, STACK_OF(X509_ATTRIBUTE) * signedAttributes,
                          STACK_OF(X509_ATTRIBUTE) * unsignedAttributes);

/* OpenSSL's PKCS#7 signing plus extra signed and unsigned attributes; flags 0 mean
   PKCS7_BINARY. New PKCS7 or NULL. */
PKCS7* QOR_PKCS7_Sign(X509* signer, EVP_PKEY* key, STACK_OF(X509) * certs, BIO* data, int flags,
                      const EVP_MD* md, STACK_OF(X509_ATTRIBUTE) * signedAttributes,
                      STACK_OF(X509_ATTRIBUTE) * unsignedAttributes);

int QOR_PKCS7_Sign_QorPar(QOR_PARAM* out, QOR_PARAM* data, QOR_PARAM* certificate, QOR_PARAM* key,
                          pem_password_cb* callback, const char* password, QOR_PARAM* certs, int flags,
                          const EVP_MD* md, STACK_OF(X509_ATTRIBUTE) * signedAttributes,
                          STACK_OF(X509_ATTRIBUTE) * unsignedAttributes);

/* 0 verified; -1 bad arguments or internal failure; -2 the signature does not verify;
   -3 it does not verify and a signer's chain does not either; -5 no trusted
   certificates without PKCS7_NOVERIFY. */
int QOR_PKCS7_Verify(BIO* out, STACK_OF(X509) * signers, PKCS7* p7, BIO* data, STACK_OF(X509) * trusted,
                     STACK_OF(X509) * certs, int flags, const char* verifyParamName);
int QORint_PKCS7_Verify_QorPar(QOR_PARAM* out, QOR_PARAM* signers, QOR_PARAM* p7, QOR_PARAM* data,
                               QOR_PARAM* trusted, QOR_PARAM* certs, int flags, const char* verifyParamName);
/* The codes of QORint_PKCS7_Verify_QorPar unchanged. */
int QOR_PKCS7_Verify_QorPar2(QOR_PARAM* out, QOR_PARAM* signers, QOR_PARAM* p7, QOR_PARAM* data,
                             QOR_PARAM* trusted, QOR_PARAM* certs, int flags, const char* verifyParamName);
/* 0 or -1 for any failure. */
int QOR_PKCS7_Verify_QorPar(QOR_PARAM* out, QOR_PARAM* signers, QOR_PARAM* p7, QOR_PARAM* data,
                            QOR_PARAM* trusted, QOR_PARAM* certs, int flags, const char* verifyParamName);
/* OpenSSL's named verification parameters, or NULL. */
const X509_VERIFY_PARAM* SetVerifySchema(const char* name);

/* A SignedData around a signature computed elsewhere (no signed attributes). */
PKCS7* QOR_PKCS7_Create_EncryptedDigest(X509* signer, STACK_OF(X509) * certs, int digestNid, BIO* data,
                                        int signatureNid, BIO* signature, int flags);
/* 1 valid, 0 invalid, negative on error. */
int QOR_PKCS7_Verify_EncyptedDigest(X509* signer, int digestNid, BIO* digest, BIO* signature);

int QOR_PKCS7_Encrypt_QorPar(QOR_PARAM* out, QOR_PARAM* data, QOR_PARAM* recipients, int flags);
int QOR_PKCS7_Decrypt_QorPar(QOR_PARAM* out, QOR_PARAM* p7, QOR_PARAM* certificate, QOR_PARAM* key,
                             pem_password_cb* callback, const char* password, int flags);
int QOR_PKCS7_GetInfo_QorPar(QOR_PARAM* p7, QOR_PARAM* issuer, QOR_PARAM* serial, QOR_PARAM* subject,
                             int* index, int* type);

int QOR_PKCS7_Int2PEM(PKCS7* p7, char** pem);
int QOR_PKCS7_PEM2DER(const char* pem, unsigned char** der, long* length, PKCS7** p7);

#ifdef __cplusplus
}
#endif

#endif
