/* Helpers for standard X.509v3 extensions: subject alternative names, certificate
   policies, CRL distribution points, extended key usage. Functions that add to an
   extension never change it: they return a new non-critical extension (caller frees). */
#ifndef QOR_X509EXT_H
#define QOR_X509EXT_H

#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Index of the policy (exact OID text), -1 when absent. The regular-expression flag
   is not supported on this platform and makes the call fail. 0 / -1. */
int QOR_X509Ext_CertificatePolicies_FindPolicy(const X509_EXTENSION* extension, const char* policyOid,
                                               int regex, int* index);
/* Number of unpaired names (0 = same names), -1 on error; errors (optional, freed with
   free) receives the entries of QOR_OpenSSL_SetError_Compare. */
int QOR_X509Ext_SubjectAltName_Compare(const X509_EXTENSION* extension1, const X509_EXTENSION* extension2,
                                       uint64_t** errors);
X509_EXTENSION* QOR_X509Ext_SubjectAltName_AddOtherName(const X509_EXTENSION* extension, const char* typeOid,
                                                        const char* value);
X509_EXTENSION* QOR_X509Ext_SubjectAltName_AddEmail(const X509_EXTENSION* extension, const char* address);
/* Takes the general name over (freed on every path). */
X509_EXTENSION* SAN_AddGeneralName(const X509_EXTENSION* extension, GENERAL_NAME* name);
/* NULL-terminated array (calloc) of the values of one general-name type (0 otherName
   of the given type-id or any, 1 email, 2 dns, 6 uri, 7 ip); caller frees each text
   and the array with free. NULL on error. */
char** QOR_X509Ext_SubjectAltName_GetData(const X509_EXTENSION* extension, int type,
                                          const char* otherNameOid);
/* Copy of the first directoryName, NULL when none. */
X509_NAME* QOR_X509Ext_SubjectAltName_GetDirectoryName(const X509_EXTENSION* extension);
X509_EXTENSION* QOR_X509Ext_CRLDistributionPoints_AddURI(const X509_EXTENSION* extension, const char* uri);
/* 1 present, 0 absent, -1 error; the purpose by OID text, else by NID. */
int QOR_X509Ext_ExtendedKeyUsage_IsSet(const X509_EXTENSION* extension, const char* purposeOid,
                                       int purposeNid);

/* Trace name of a general-name type ("othername", "email", ... "unknown"). */
const char* QOR_X509Ext_GeneralNameTypeName(int type);

#ifdef __cplusplus
}
#endif

#endif
