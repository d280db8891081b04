/* Creating and reading the maker's extensions, CertHash and expiredCertsOnCRL, and the
   registration of every extension method of the library. */
#ifndef QOR_X509EXT_MAKER_H
#define QOR_X509EXT_MAKER_H

#include <openssl/x509.h>

#ifdef __cplusplus
extern "C" {
#endif

/* New non-critical extensions (NULL on failure). */
X509_EXTENSION* QOR_X509Ext_QorCertInterconnection_Create(const char* id, int certCount, int masterCert,
                                                          const char* productName);
X509_EXTENSION* QOR_X509Ext_QORTwinId_Create(const char* text);
X509_EXTENSION* QOR_X509Ext_QORMobileSignature_Create(const char* applicationName);
X509_EXTENSION* QOR_X509Ext_CommonPkiCertHash_Create(X509* certificate, int hashNid);
X509_EXTENSION* QOR_X509Ext_ExpiredCertsOnCRL_Create(const ASN1_GENERALIZEDTIME* time);

/* Reads an interconnection extension (its method must be registered); each output may
   be NULL; texts are malloc'ed, productName NULL when absent. 0 / -1. */
int QOR_X509Ext_QorCertInterconnection_GetData(X509_EXTENSION* extension, char** id, int* certCount,
                                               int* masterCert, char** productName);
/* The twin identifier as a new text (calloc), or NULL. */
char* QOR_X509Ext_QORTwinId_GetData(const X509_EXTENSION* extension);

/* Registers the objects and every extension method (strict qcStatements reading);
   0 or the first failing registration's result. */
int QOR_X509Ext_AddAll(void);

#ifdef __cplusplus
}
#endif

#endif
