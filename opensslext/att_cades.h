/* CAdES attribute values: ESS signing certificates (RFC 2634, RFC 5035) and the
   certificate and revocation references and values of RFC 5126. libcrypto exports ESS
   items of its own with opaque structures, so the ESS items here carry our prefix. */
#ifndef ATT_CADES_H
#define ATT_CADES_H

#include <openssl/asn1.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "opensslext/att_sigpolicyid.h"

#ifdef __cplusplus
extern "C" {
#endif

/* IssuerSerial: also the issuer_serial of ESSCertID and ESSCertIDv2. */
typedef struct ESI_ISSUER_SERIAL_st {
  /* A list of GENERAL_NAME, not an X509_NAME: the issuer name of a certificate has to be wrapped
     as a directoryName entry before it can be stored here or compared with what is stored. */
  GENERAL_NAMES* issuer;
  ASN1_INTEGER* serial;
} ESI_ISSUER_SERIAL;

/* There is no algorithm field, since this first form of the identifier is tied to SHA-1; a hash
   made with another algorithm needs QOR_ESS_CERT_ID_V2. */
typedef struct QOR_ESS_CERT_ID_st {
  ASN1_OCTET_STRING* hash;
  ESI_ISSUER_SERIAL* issuer_serial; /* optional */
} QOR_ESS_CERT_ID;
/* Generates the typed stack functions, which code needs to walk or fill cert_ids below. */
DEFINE_STACK_OF(QOR_ESS_CERT_ID)

typedef struct QOR_ESS_SIGNING_CERT_st {
  STACK_OF(QOR_ESS_CERT_ID) * cert_ids;
  STACK_OF(POLICYINFO) * policy_info; /* optional */
} QOR_ESS_SIGNING_CERT;

typedef struct QOR_ESS_CERT_ID_V2_st {
  /* The default shows up as a NULL pointer, so test it before reading the algorithm's object
     identifier. */
  X509_ALGOR* hash_alg; /* optional, absent means SHA-256 */
  ASN1_OCTET_STRING* hash;
  ESI_ISSUER_SERIAL* issuer_serial; /* optional */
} QOR_ESS_CERT_ID_V2;
DEFINE_STACK_OF(QOR_ESS_CERT_ID_V2)

typedef struct QOR_ESS_SIGNING_CERT_V2_st {
  STACK_OF(QOR_ESS_CERT_ID_V2) * cert_ids;
  STACK_OF(POLICYINFO) * policy_info; /* optional */
} QOR_ESS_SIGNING_CERT_V2;

/* OtherHash: sha1Hash (type 0) or otherHash (type 1). */
typedef struct ESI_OTHER_HASH_st {
  /* Tells which union member is live. Set it together with the pointer: both members share the
     same storage, so a wrong type makes one structure be read as the other. */
  int type;
  union {
    ASN1_OCTET_STRING* sha1Hash;
    ESI_OTHER_HASH_ALG_AND_VALUE* otherHash;
  } value;
} ESI_OTHER_HASH;

typedef struct ESI_OTHER_CERT_ID_st {
  ESI_OTHER_HASH* otherCertHash;
  ESI_ISSUER_SERIAL* issuerSerial; /* optional */
} ESI_OTHER_CERT_ID;
DEFINE_STACK_OF(ESI_OTHER_CERT_ID)
typedef STACK_OF(ESI_OTHER_CERT_ID) ESI_COMPLETE_CERTIFICATE_REFS;

typedef struct ESI_CRL_IDENTIFIER_st {
  X509_NAME* crlIssuer;
  /* UTCTime carries a two-digit year, read as 1950 to 2049: 490101000000Z is in 2049,
     500101000000Z in 1950. */
  ASN1_UTCTIME* crlIssuedTime;
  ASN1_INTEGER* crlNumber; /* optional */
} ESI_CRL_IDENTIFIER;

typedef struct ESI_CRL_VALIDATED_ID_st {
  ESI_OTHER_HASH* crlHash;
  ESI_CRL_IDENTIFIER* crlIdentifier; /* optional */
} ESI_CRL_VALIDATED_ID;
DEFINE_STACK_OF(ESI_CRL_VALIDATED_ID)

typedef struct ESI_CRL_LIST_ID_st {
  STACK_OF(ESI_CRL_VALIDATED_ID) * crls;
} ESI_CRL_LIST_ID;

/* ResponderID: byName (type 0) or byKey (type 1). */
typedef struct ESI_OCSP_RESPID_st {
  /* Works as in ESI_OTHER_HASH: check it before touching either member of the union. */
  int type;
  union {
    X509_NAME* byName;
    ASN1_OCTET_STRING* byKey;
  } value;
} ESI_OCSP_RESPID;

typedef struct ESI_OCSP_IDENTIFIER_st {
  ESI_OCSP_RESPID* ocspReponderId;
  /* GeneralizedTime has a four-digit year, so it cannot be compared as text with the UTCTime in
     ESI_CRL_IDENTIFIER. */
  ASN1_GENERALIZEDTIME* producedAt;
} ESI_OCSP_IDENTIFIER;

typedef struct ESI_OCSP_RESPONSES_ID_st {
  ESI_OCSP_IDENTIFIER* ocspIdentifier;
  ESI_OTHER_HASH* ocspRepHash; /* optional */
} ESI_OCSP_RESPONSES_ID;
DEFINE_STACK_OF(ESI_OCSP_RESPONSES_ID)

typedef struct ESI_OCSP_LIST_ID_st {
  STACK_OF(ESI_OCSP_RESPONSES_ID) * ocspResponses;
} ESI_OCSP_LIST_ID;

typedef struct ESI_OTHER_REV_REFS_st {
  ASN1_OBJECT* otherRevRefType;
  /* Holds a value of any ASN.1 type; otherRevRefType is what tells a reader how to interpret it. */
  ASN1_TYPE* otherRevRefs;
} ESI_OTHER_REV_REFS;

/* The three parts are independent and more than one may be present, so test each pointer for NULL
   on its own. */
typedef struct ESI_CRL_OCSP_REF_st {
  ESI_CRL_LIST_ID* crlIds;      /* [0] optional */
  ESI_OCSP_LIST_ID* ocspIds;    /* [1] optional */
  ESI_OTHER_REV_REFS* otherRev; /* [2] optional */
} ESI_CRL_OCSP_REF;
DEFINE_STACK_OF(ESI_CRL_OCSP_REF)
typedef STACK_OF(ESI_CRL_OCSP_REF) ESI_COMPLETE_REVOCATION_REFS;

typedef STACK_OF(X509) ESI_CERTIFICATE_VALUES;
/* libcrypto declares no stack of BasicOCSPResponses. */
DEFINE_STACK_OF(OCSP_BASICRESP)

typedef struct ESI_OTHER_REV_VALS_st {
  ASN1_OBJECT* otherRevValType;
  ASN1_TYPE* otherRevVals;
} ESI_OTHER_REV_VALS;

/* Carries the complete CRLs and responses, where ESI_CRL_OCSP_REF holds just hashes and
   identifiers of them. */
typedef struct ESI_REVOCATION_VALUES_st {
  STACK_OF(X509_CRL) * crlVals;        /* [0] optional */
  STACK_OF(OCSP_BASICRESP) * ocspVals; /* [1] optional */
  ESI_OTHER_REV_VALS* otherRevVals;    /* [2] optional */
} ESI_REVOCATION_VALUES;

/* Each line declares the new, free, d2i and i2d functions and the item of a type. The types that
   are plain stacks are covered too, and their free function releases the elements along with the
   stack. */
DECLARE_ASN1_FUNCTIONS(ESI_ISSUER_SERIAL)
DECLARE_ASN1_FUNCTIONS(QOR_ESS_CERT_ID)
DECLARE_ASN1_FUNCTIONS(QOR_ESS_SIGNING_CERT)
DECLARE_ASN1_FUNCTIONS(QOR_ESS_CERT_ID_V2)
DECLARE_ASN1_FUNCTIONS(QOR_ESS_SIGNING_CERT_V2)
DECLARE_ASN1_FUNCTIONS(ESI_OTHER_HASH)
DECLARE_ASN1_FUNCTIONS(ESI_OTHER_CERT_ID)
DECLARE_ASN1_FUNCTIONS(ESI_COMPLETE_CERTIFICATE_REFS)
DECLARE_ASN1_FUNCTIONS(ESI_CRL_IDENTIFIER)
DECLARE_ASN1_FUNCTIONS(ESI_CRL_VALIDATED_ID)
DECLARE_ASN1_FUNCTIONS(ESI_CRL_LIST_ID)
DECLARE_ASN1_FUNCTIONS(ESI_OCSP_RESPID)
DECLARE_ASN1_FUNCTIONS(ESI_OCSP_IDENTIFIER)
DECLARE_ASN1_FUNCTIONS(ESI_OCSP_RESPONSES_ID)
DECLARE_ASN1_FUNCTIONS(ESI_OCSP_LIST_ID)
DECLARE_ASN1_FUNCTIONS(ESI_OTHER_REV_REFS)
DECLARE_ASN1_FUNCTIONS(ESI_CRL_OCSP_REF)
DECLARE_ASN1_FUNCTIONS(ESI_COMPLETE_REVOCATION_REFS)
DECLARE_ASN1_FUNCTIONS(ESI_CERTIFICATE_VALUES)
DECLARE_ASN1_FUNCTIONS(ESI_OTHER_REV_VALS)
DECLARE_ASN1_FUNCTIONS(ESI_REVOCATION_VALUES)

#ifdef __cplusplus
}
#endif

#endif
