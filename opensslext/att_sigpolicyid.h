/* The CAdES signature-policy-identifier attribute (RFC 5126, 5.8.1). */
#ifndef ATT_SIGPOLICYID_H
#define ATT_SIGPOLICYID_H

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lays out the C structures that the ASN.1 templates fill: an identifier holds either a policy id
   or the implied NULL, and a policy id holds an OID, a hash with its algorithm and an optional
   stack of qualifiers. Member names must match those in the templates, which reach the fields by
   offset. */
typedef struct ESI_OTHER_HASH_ALG_AND_VALUE_st {
  X509_ALGOR* hashAlgorithm;
  ASN1_OCTET_STRING* hashValue;
} ESI_OTHER_HASH_ALG_AND_VALUE;

/* sigPolicyQualifierId tells which union member is valid; other holds the value under an OID that
   is neither of the two named ones. */
typedef struct ESI_SIG_POLICY_QUALIFIER_INFO_st {
  ASN1_OBJECT* sigPolicyQualifierId;
  union {
    ASN1_IA5STRING* spUri;    /* id-spq-ets-uri */
    USERNOTICE* spUserNotice; /* id-spq-ets-unotice */
    ASN1_TYPE* other;
  } sigQualifier;
} ESI_SIG_POLICY_QUALIFIER_INFO;

DEFINE_STACK_OF(ESI_SIG_POLICY_QUALIFIER_INFO)

typedef struct ESI_SIGNATURE_POLICY_ID_st {
  ASN1_OBJECT* sigPolicyId;
  ESI_OTHER_HASH_ALG_AND_VALUE* sigPolicyHash;
  /* NULL when the field is absent, so test it before walking the stack. */
  STACK_OF(ESI_SIG_POLICY_QUALIFIER_INFO) * sigPolicyQualifiers; /* optional */
} ESI_SIGNATURE_POLICY_ID;

typedef struct ESI_SIGNATURE_POLICY_IDENTIFIER_st {
  /* Read this before touching value; the numbers follow the order of the alternatives in the
     CHOICE template. */
  int type; /* 0 signaturePolicyId, 1 signaturePolicyImplied */
  union {
    ESI_SIGNATURE_POLICY_ID* signaturePolicyId;
    ASN1_NULL* signaturePolicyImplied;
  } value;
} ESI_SIGNATURE_POLICY_IDENTIFIER;

DECLARE_ASN1_FUNCTIONS(ESI_OTHER_HASH_ALG_AND_VALUE)
DECLARE_ASN1_FUNCTIONS(ESI_SIG_POLICY_QUALIFIER_INFO)
DECLARE_ASN1_FUNCTIONS(ESI_SIGNATURE_POLICY_ID)
DECLARE_ASN1_FUNCTIONS(ESI_SIGNATURE_POLICY_IDENTIFIER)

/* A signaturePolicyId for the dotted policy OID, the policy hash (EVP_MD_size(md) bytes
   are taken) and the optional SPuri and user-notice texts. NULL on failure. */
ESI_SIGNATURE_POLICY_IDENTIFIER* QOR_Attr_SignaturePolicyIdentifier_Create(const char* policyOid,
                                                                           const EVP_MD* md,
                                                                           const unsigned char* hash,
                                                                           const char* spUri,
                                                                           const char* userNotice);

#ifdef __cplusplus
}
#endif

#endif
