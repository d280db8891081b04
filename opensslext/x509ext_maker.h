/* The maker's certificate extensions, Common PKI CertHash and expiredCertsOnCRL: ASN.1
   types, print callbacks and the registration of their extension methods. */
#ifndef X509EXT_MAKER_H
#define X509EXT_MAKER_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gives the OIDs, value types, print callbacks and registration entries through which OpenSSL can
   handle these extensions. A registration entry installs a method; OpenSSL then decodes the
   extension data and passes the result to the print callback as void*, so callback and decoder
   must agree on the type. The expiredCertsOnCRL value has no type of its own here because it is a
   plain ASN1_GENERALIZEDTIME. */
#define QOR_OID_COMMON_PKI_CERTHASH "1.3.36.8.3.13"
#define QOR_OID_EXPIRED_CERTS_ON_CRL "2.5.29.60"
#define QOR_OID_CERT_INTERCONNECTION "1.3.6.1.4.1.80417.4.7"
#define QOR_OID_QOR_STATEMENTS "1.3.6.1.4.1.80417.5"
#define QOR_OID_MOBILE_SIGNATURE "1.3.6.1.4.1.80417.4.5"
#define QOR_OID_TWIN_ID "1.3.6.1.4.1.80417.4.3"

/* 1.3.6.1.4.1.80417.4.7 */
typedef struct QOR_CERT_INTERCONNECTION_st {
  ASN1_UTF8STRING* id;
  ASN1_INTEGER* certCount;
  /* An int held in the structure itself, not a pointer like its neighbours, so it cannot be tested
     against NULL. */
  ASN1_BOOLEAN masterCert;
  /* NULL when absent, so check it before use. */
  ASN1_UTF8STRING* productName; /* optional */
} QOR_CERT_INTERCONNECTION;

/* 1.3.6.1.4.1.80417.5: SEQUENCE OF DisplayText */
typedef STACK_OF(ASN1_STRING) QOR_STATEMENTS;

typedef struct QOR_MOBILE_SIGN_INFO_st {
  ASN1_STRING* appName; /* DisplayText */
} QOR_MOBILE_SIGN_INFO;
DEFINE_STACK_OF(QOR_MOBILE_SIGN_INFO)

/* 1.3.6.1.4.1.80417.4.5: SET OF QOR_MOBILE_SIGN_INFO */
typedef STACK_OF(QOR_MOBILE_SIGN_INFO) QOR_MOBILE_SIGN;

/* 1.3.36.8.3.13 */
typedef struct COMMON_PKI_CERT_HASH_st {
  /* Names the digest that produced certificateHash; the octets alone do not tell it. */
  X509_ALGOR* hashAlgorithm;
  ASN1_OCTET_STRING* certificateHash;
} COMMON_PKI_CERT_HASH;

/* Each line declares the new, free, d2i and i2d functions and the ASN.1 item of its type. */
DECLARE_ASN1_FUNCTIONS(QOR_CERT_INTERCONNECTION)
DECLARE_ASN1_FUNCTIONS(QOR_STATEMENTS)
DECLARE_ASN1_FUNCTIONS(QOR_MOBILE_SIGN_INFO)
DECLARE_ASN1_FUNCTIONS(QOR_MOBILE_SIGN)
DECLARE_ASN1_FUNCTIONS(COMMON_PKI_CERT_HASH)

int QOR_STATEMENTS_num(const QOR_STATEMENTS* statements);
/* Valid indexes run from 0 to QOR_STATEMENTS_num minus 1. */
ASN1_STRING* QOR_STATEMENTS_value(const QOR_STATEMENTS* statements, int index);
int QOR_MOBILE_SIGN_num(const QOR_MOBILE_SIGN* sign);
QOR_MOBILE_SIGN_INFO* QOR_MOBILE_SIGN_value(const QOR_MOBILE_SIGN* sign, int index);

/* Print callbacks of the extension methods. */
int i2r_QOR_CERT_INTERCONNECTION(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent);
int i2r_QOR_STATEMENTS(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent);
int i2r_QOR_MOBILE_SIGN(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent);
/* Unlike the i2r callbacks, which write to the BIO themselves, an i2s callback returns a string
   that OpenSSL prints and then releases with OPENSSL_free. */
char* i2s_QOR_TWIN_ID(const X509V3_EXT_METHOD* method, void* value);
/* Returns 0 for a NULL value. */
int i2r_COMMON_PKI_CERT_HASH(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent);
int i2r_EXPIRED_CERTS_ON_CRL(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent);

/* Registration entries: 0 on success, -1 on failure. */
int QOR_X509Ext_CommonPkiCertHash_Add(void);
int QOR_X509Ext_ExpiredCertsOnCRL_Add(void);
int QOR_X509Ext_QorCertInterconnection_Add(void);
int QOR_X509Ext_QorStatements_Add(void);
int QOR_X509Ext_QorMobileSignature_Add(void);
int QOR_X509Ext_QorTwinId_Add(void);

#ifdef __cplusplus
}
#endif

#endif
