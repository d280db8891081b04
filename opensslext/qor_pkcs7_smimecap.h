/* The SMIMECapabilities list of the signer (internal). */
#ifndef QOR_PKCS7_SMIMECAP_H
#define QOR_PKCS7_SMIMECAP_H

#include <openssl/x509.h>

/* The algorithms OpenSSL offers, in OpenSSL's PKCS#7 signer order; NULL on failure. */
STACK_OF(X509_ALGOR) * QORint_PKCS7_SmimeCapabilities(void);

#endif
