/* Shared helpers of the OpenSSL extension library: object/PEM/DER converters, BIO
   reader, digests, public-key helpers and the comparison error-entry arrays. */
#ifndef QOR_INT_H
#define QOR_INT_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Object <-> PEM <-> DER for any ASN.1 type, given its item (X509_it, X509_REQ_it,
   PKCS7_it, CMS_ContentInfo_it, ...) and its PEM label ("CERTIFICATE", ...). */
/* PEM text of the object (strdup; the caller frees it). 0 / -1. */
int QORint_Int2Pem(const ASN1_ITEM* item, const char* label, const void* object, char** pem);
/* Decodes DER; gives the PEM text and/or the object when asked (otherwise frees it). */
int QORint_Der2Pem(const ASN1_ITEM* item, const char* label, const unsigned char* der, long length,
                   char** pem, void** object);
/* Reads the first object with the label from the PEM text; gives its DER (zeroed
   buffer of length + 1, malloc) and length and/or the object when asked. */
int QORint_Pem2Der(const ASN1_ITEM* item, const char* label, const char* pem, unsigned char** der,
                   long* length, void** object);

/* Drains a BIO; the bytes (malloc) when asked. Number of bytes, or -1. */
int QORint_ReadBio(BIO* bio, unsigned char** out);
/* Digest of a block by NID (SHA-1, SHA-256, SHA-384, SHA-512) into a new malloc
   block; its length or -1. */
int QORint_Hash(const unsigned char* data, int length, int nid, unsigned char** digest);
/* Regular expressions are not offered on this platform: always -1. */
int QORint_ReqExMatch(const char* text, const char* pattern);

/* Small copy helpers: bytes of an ASN.1 string (length; 0 for NULL or empty), the
   same as a NUL-terminated text, and an object's dotted OID (length; 0 when the text
   would exceed 255 characters). Results are malloc'ed. */
int QORint_Asn1StringBytes(const ASN1_STRING* string, unsigned char** out);
int QORint_Asn1StringText(const ASN1_STRING* string, char** out);
int QORint_ObjectOid(const ASN1_OBJECT* object, char** out);

/* Dotted OID of the key algorithm into buffer; the text length or -1. */
int QOR_X509PubKey_AlgorithmID(X509_PUBKEY* key, char* buffer, int size);
/* SHA-1 of the RSA modulus (unsigned big-endian, no leading zeros) into the first
   20 bytes of output; the modulus length in bytes or -1. */
int QOR_X509PubKey_SHA1_PublicModulus(EVP_PKEY* key, unsigned char* output, int size);

/* Comparison error entries: word 0 the count, then one 64-bit entry each
   (reason1 bits 48-55, index1 32-47, reason2 16-23, index2 0-15). */
#define QOR_ERR_REASON_TYPE 1
#define QOR_ERR_REASON_LENGTH 2
#define QOR_ERR_REASON_SYNTAX 3
#define QOR_ERR_REASON_UNEXPECTED 4
#define QOR_ERR_REASON_COUNT 5
#define QOR_ERR_REASON_CRITICAL 6
#define QOR_ERR_REASON_VALUE 7
#define QOR_ERR_FIELD_ANY 0xFFC7

/* Appends an entry (creating or growing the array); the new count, 0 for NULL. */
int QOR_OpenSSL_SetError_Compare(uint64_t** array, unsigned index1, unsigned reason1, unsigned index2,
                                 unsigned reason2);
/* Removes entry number 1..count; the new count or -1. */
int QOR_OpenSSL_RemoveError(uint64_t* array, int entry);
/* Texts of the entries ("%s: %s" per entry, joined by "\n" by default); malloc'ed. */
char* QOR_X509Name_PrintErrors(const X509_NAME* name, const uint64_t* array, const char* entryFormat,
                               const char* separator);
char* QOR_X509Ext_PrintErrors(const STACK_OF(X509_EXTENSION) * extensions, const uint64_t* array,
                              const char* entryFormat, const char* separator);

#ifdef __cplusplus
}
#endif

#endif
