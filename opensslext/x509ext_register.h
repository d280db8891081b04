/* Registration of the library's X.509v3 extension methods (internal). */
#ifndef X509EXT_REGISTER_H
#define X509EXT_REGISTER_H

#include <openssl/x509v3.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Hands a copy of the method to OpenSSL, once per process: a method the library handed
   over before (the same NID, flags, template and functions) is not added again. With oid,
   the maker objects are made sure of first and the NID is looked up from the dotted text;
   with needObjects alone only the objects are made sure of. 0 on success, -1 on failure. */
int QORint_X509Ext_Register(const X509V3_EXT_METHOD* method, const char* oid, int needObjects);

/* The number of methods the library has handed to OpenSSL in this process (one handed
   over again after the host emptied OpenSSL's list counts again). */
size_t QORint_X509Ext_AddedCount(void);

/* Registers an item-based method with flags 5 (dynamic, multi-line) and the print and
   parse callbacks given; nid 0 means "look it up from oid". */
int QORint_X509Ext_RegisterItem(int nid, ASN1_ITEM_EXP* item, X509V3_EXT_I2R i2r, X509V3_EXT_R2I r2i,
                                const char* oid);

/* A new non-critical extension whose value is the DER of the value; NULL on failure. */
X509_EXTENSION* QORint_X509Ext_Create(int nid, const ASN1_ITEM* item, const void* value);

/* The string's bytes as a new NUL-terminated text (calloc; "" for NULL). */
char* QORint_X509Ext_DupText(const ASN1_STRING* string);

#ifdef __cplusplus
}
#endif

#endif
