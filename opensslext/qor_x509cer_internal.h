/* Internal helpers of the certificate sources. */
#ifndef QOR_X509CER_INTERNAL_H
#define QOR_X509CER_INTERNAL_H

#include <openssl/x509.h>

/* One-line subject (X509_NAME_oneline form), malloc'ed. */
char* QORint_OneLineSubject(const X509* certificate);

#endif
