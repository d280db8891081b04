/* PKCS#10 request helpers. A request body (version, subject, public key, attributes)
   is held as an unsigned X509_REQ: build it with QOR_X509Req_RequestInfo_*, have its
   to-be-signed bytes signed elsewhere, then make the request with QOR_X509Req_Create. */
#ifndef QOR_X509REQ_H
#define QOR_X509REQ_H

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#ifdef __cplusplus
extern "C" {
#endif

/* PEM ("CERTIFICATE REQUEST") text, strdup'ed. 0 / -1. */
int QOR_X509Req_Int2PEM(const X509_REQ* request, char** pem);
int QOR_X509Req_DER2PEM(const unsigned char* der, long length, char** pem, X509_REQ** request);
/* DER in a zeroed malloc buffer of length + 1. */
int QOR_X509Req_PEM2DER(const char* pem, unsigned char** der, long* length, X509_REQ** request);

/* Key bits, SHA-1 of the RSA modulus (20 bytes, malloc; NULL for other keys), key
   algorithm OID and signature algorithm OID (strdup). Every output optional. 0 / -1. */
int QOR_X509Req_GetItems(X509_REQ* request, int* bits, unsigned char** modulusSha1, char** keyAlgorithmOid,
                         char** signatureAlgorithmOid);
/* Upper-case hex SHA-1 of the public key bits (RFC 5280, 4.2.1.2 method 1), strdup'ed.
   0 done, 1 no public key or digest failure, -1 error. Works on requests and bodies. */
int QOR_X509Req_GetSKID(const X509_REQ* request, char** hex);
/* First attribute with the OID; its first value must have the ASN.1 type and is
   decoded with the item into *value (free with ASN1_item_free). 0 found, 1 absent, -1 error. */
int QOR_X509Req_GetAttribute(const X509_REQ* request, const char* oid, const char* description, int asn1Type,
                             const ASN1_ITEM* item, void** value);

/* New request body with version 0 and the key's public key. */
X509_REQ* QOR_X509Req_RequestInfo_New(EVP_PKEY* key);
/* Appends a subject entry (numeric OID only) as its own relative name. 0 / -1. */
int QOR_X509Req_RequestInfo_AddSubjectComponent(X509_REQ* body, const char* oid, const char* value);
/* Adds the addresses (separated by ",") as a subjectAltName to the body's extension
   request. 0 / -1; the body is unchanged on failure. */
int QOR_X509Req_RequestInfo_AddSANEmail(X509_REQ* body, const char* addresses);
/* Copy of a body (version, subject, public key, attributes). */
X509_REQ* QOR_X509Req_RequestInfo_Dup(const X509_REQ* body);
/* DER of the body's to-be-signed part (OPENSSL_malloc'ed); its length or -1. */
int QOR_X509Req_RequestInfo_GetTbs(X509_REQ* body, unsigned char** der);

/* New request from a copy of the body with the signature algorithm and, when a BIO is
   given, its whole content as signature bits. */
X509_REQ* QOR_X509Req_Create(const X509_REQ* body, int signatureNid, BIO* signature);

#ifdef __cplusplus
}
#endif

#endif
