/* Internal helpers shared by the name sources. */
#ifndef QOR_X509NAME_INTERNAL_H
#define QOR_X509NAME_INTERNAL_H

#include <openssl/x509.h>
#include <stddef.h>

/* Value of a UTF8String, PrintableString, IA5String or BMPString entry as UTF-8
   bytes (malloc); NULL for other types or undecodable values. */
unsigned char* QORint_NameValueToUtf8(const X509_NAME_ENTRY* entry, int* length);
/* Appends raw bytes of a string type as a relative name of its own; 1 / 0. */
int QORint_NameAddRaw(X509_NAME* name, const ASN1_OBJECT* object, int type, const unsigned char* bytes,
                      int length);
/* Copy of the name with the entries of the listed NIDs (all entries when nids is
   NULL) rebuilt as UTF8String; NULL on failure. */
X509_NAME* QORint_NameToUtf8(const X509_NAME* name, const int* nids, size_t nid_count);

#endif
