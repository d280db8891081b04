/* A PKCS#7 SignedData model of the library's own (RFC 2315, 9.1): plain structures
   that can be read and written field by field. */
#ifndef QOR_PKCS7_ASN1_H
#define QOR_PKCS7_ASN1_H

#include <openssl/asn1.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MY_PKCS7_SIGNER_INFO_st {
  ASN1_INTEGER* version;
  PKCS7_ISSUER_AND_SERIAL* issuer_and_serial;
  X509_ALGOR* digest_alg;
  STACK_OF(X509_ATTRIBUTE) * auth_attr; /* [0] IMPLICIT, optional */
  X509_ALGOR* digest_enc_alg;
  ASN1_OCTET_STRING* enc_digest;
  STACK_OF(X509_ATTRIBUTE) * unauth_attr; /* [1] IMPLICIT, optional */
  EVP_PKEY* pkey;                         /* not encoded; freed with the value */
} MY_PKCS7_SIGNER_INFO;
DEFINE_STACK_OF(MY_PKCS7_SIGNER_INFO)

typedef struct MY_PKCS7_SIGNED_st {
  ASN1_INTEGER* version;
  STACK_OF(X509_ALGOR) * md_algs;
  PKCS7* contents;
  STACK_OF(X509) * cert;    /* [0] IMPLICIT, optional */
  STACK_OF(X509_CRL) * crl; /* [1] IMPLICIT, optional */
  STACK_OF(MY_PKCS7_SIGNER_INFO) * signer_info;
} MY_PKCS7_SIGNED;

typedef struct QOR_PKCS7_SIGNED_st {
  ASN1_OBJECT* type;
  union {
    MY_PKCS7_SIGNED* sign; /* [0] EXPLICIT, optional */
  } d;
} QOR_PKCS7_SIGNED;

DECLARE_ASN1_FUNCTIONS(MY_PKCS7_SIGNER_INFO)
DECLARE_ASN1_FUNCTIONS(MY_PKCS7_SIGNED)
DECLARE_ASN1_FUNCTIONS(QOR_PKCS7_SIGNED)
DECLARE_ASN1_DUP_FUNCTION(QOR_PKCS7_SIGNED)
int i2d_QOR_PKCS7_SIGNED_bio(BIO* bio, const QOR_PKCS7_SIGNED* value);

#ifdef __cplusplus
}
#endif

#endif
