/* The library's subjectAltName method: otherNames of known types print with their
   content, one name per line. OpenSSL 3.0 finds its built-in subjectAltName method
   before an added one, so print extensions through QOR_X509Ext_Print. */
#ifndef X509EXT_GENNAME_H
#define X509EXT_GENNAME_H

#include <openssl/bio.h>
#include <openssl/x509v3.h>

#ifdef __cplusplus
extern "C" {
#endif

int QOR_X509Ext_SubjectAltName_Add(void);

STACK_OF(CONF_VALUE) *
    i2v_QOR_GENERAL_NAMES(const X509V3_EXT_METHOD* method, GENERAL_NAMES* names, STACK_OF(CONF_VALUE) * list);

/* X509V3_EXT_print with the library's subjectAltName printing. */
int QOR_X509Ext_Print(BIO* out, X509_EXTENSION* extension, unsigned long flag, int indent);
/* X509V3_extensions_print with the library's subjectAltName printing. */
int QOR_X509Ext_PrintAll(BIO* out, const char* title, const STACK_OF(X509_EXTENSION) * extensions,
                         unsigned long flag, int indent);

#ifdef __cplusplus
}
#endif

#endif
