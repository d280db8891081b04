/* The CAdES signature-policy-identifier attribute value (RFC 5126, 5.8.1). */
#include "opensslext/att_sigpolicyid.h"

#include <openssl/asn1t.h>
#include <openssl/objects.h>
#include <string.h>

#include "opensslext/qor_trace.h"

/* Builds a signature policy identifier and tells OpenSSL how to encode, decode and free it. Nested
   templates, from hash and qualifier up to the outer CHOICE, drive the generated new, free, d2i
   and i2d functions. QOR_Attr_SignaturePolicyIdentifier_Create checks its arguments, has
   CreatePolicyId fill in the OID, the hash and any qualifiers, then wraps the result as the first
   alternative of the CHOICE. */
ASN1_SEQUENCE(ESI_OTHER_HASH_ALG_AND_VALUE) =
    {
        ASN1_SIMPLE(ESI_OTHER_HASH_ALG_AND_VALUE, hashAlgorithm, X509_ALGOR),
        ASN1_SIMPLE(ESI_OTHER_HASH_ALG_AND_VALUE, hashValue, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(ESI_OTHER_HASH_ALG_AND_VALUE)

        ASN1_ADB_TEMPLATE(sigqualifier_default) = ASN1_SIMPLE(ESI_SIG_POLICY_QUALIFIER_INFO,
                                                              sigQualifier.other, ASN1_ANY);

/* The OID in sigPolicyQualifierId picks the type of sigQualifier: the URI OID an IA5String, the
   notice OID a USERNOTICE, and any other OID the default template, whose ASN1_ANY lets unknown
   qualifiers still decode. */
ASN1_ADB(ESI_SIG_POLICY_QUALIFIER_INFO) = {
    ADB_ENTRY(NID_id_smime_spq_ets_sqt_uri,
              ASN1_SIMPLE(ESI_SIG_POLICY_QUALIFIER_INFO, sigQualifier.spUri, ASN1_IA5STRING)),
    ADB_ENTRY(NID_id_smime_spq_ets_sqt_unotice,
              ASN1_SIMPLE(ESI_SIG_POLICY_QUALIFIER_INFO, sigQualifier.spUserNotice, USERNOTICE)),
} ASN1_ADB_END(ESI_SIG_POLICY_QUALIFIER_INFO, 0, sigPolicyQualifierId, 0, &sigqualifier_default_tt, NULL);

/* The OID has to come first, since decoding needs it to choose the template of the next field. */
ASN1_SEQUENCE(ESI_SIG_POLICY_QUALIFIER_INFO) =
    {
        ASN1_SIMPLE(ESI_SIG_POLICY_QUALIFIER_INFO, sigPolicyQualifierId, ASN1_OBJECT),
        ASN1_ADB_OBJECT(ESI_SIG_POLICY_QUALIFIER_INFO),
} ASN1_SEQUENCE_END(ESI_SIG_POLICY_QUALIFIER_INFO)

        ASN1_SEQUENCE(ESI_SIGNATURE_POLICY_ID) =
            {
                ASN1_SIMPLE(ESI_SIGNATURE_POLICY_ID, sigPolicyId, ASN1_OBJECT),
                ASN1_SIMPLE(ESI_SIGNATURE_POLICY_ID, sigPolicyHash, ESI_OTHER_HASH_ALG_AND_VALUE),
                ASN1_SEQUENCE_OF_OPT(ESI_SIGNATURE_POLICY_ID, sigPolicyQualifiers,
                                     ESI_SIG_POLICY_QUALIFIER_INFO),
} ASN1_SEQUENCE_END(ESI_SIGNATURE_POLICY_ID)

                ASN1_CHOICE(ESI_SIGNATURE_POLICY_IDENTIFIER) =
                    {
                        ASN1_SIMPLE(ESI_SIGNATURE_POLICY_IDENTIFIER, value.signaturePolicyId,
                                    ESI_SIGNATURE_POLICY_ID),
                        ASN1_SIMPLE(ESI_SIGNATURE_POLICY_IDENTIFIER, value.signaturePolicyImplied, ASN1_NULL),
} ASN1_CHOICE_END(ESI_SIGNATURE_POLICY_IDENTIFIER)

                        IMPLEMENT_ASN1_FUNCTIONS(ESI_OTHER_HASH_ALG_AND_VALUE)
                            IMPLEMENT_ASN1_FUNCTIONS(ESI_SIG_POLICY_QUALIFIER_INFO)
                                IMPLEMENT_ASN1_FUNCTIONS(ESI_SIGNATURE_POLICY_ID)
                                    IMPLEMENT_ASN1_FUNCTIONS(ESI_SIGNATURE_POLICY_IDENTIFIER)

    /* Appends a qualifier of the given kind that takes over the value; 0 on failure. */
    static int AppendQualifier(ESI_SIGNATURE_POLICY_ID * id, int nid, void* value) {
  ESI_SIG_POLICY_QUALIFIER_INFO* info = ESI_SIG_POLICY_QUALIFIER_INFO_new();
  if (info == NULL) return 0;
  /* OBJ_nid2obj returns an entry of OpenSSL's built-in table, not a fresh copy. The OID must agree
     with the union member set below, because encoding and freeing go by it. */
  info->sigPolicyQualifierId = OBJ_nid2obj(nid);
  /* Any nid but the URI one is taken as a user notice, so a third kind needs its own branch here
     and its own ADB entry. */
  if (nid == NID_id_smime_spq_ets_sqt_uri) {
    info->sigQualifier.spUri = value;
  } else {
    info->sigQualifier.spUserNotice = value;
  }
  if (!sk_ESI_SIG_POLICY_QUALIFIER_INFO_push(id->sigPolicyQualifiers, info)) {
    ESI_SIG_POLICY_QUALIFIER_INFO_free(info);
    return 0;
  }
  return 1;
}

static int AddQualifiers(ESI_SIGNATURE_POLICY_ID* id, const char* spUri, const char* userNotice) {
  /* A new id has NULL here, which encodes as an absent field. An empty stack would be written as
     an empty SEQUENCE, so the caller comes here only with at least one text. */
  id->sigPolicyQualifiers = sk_ESI_SIG_POLICY_QUALIFIER_INFO_new_null();
  if (id->sigPolicyQualifiers == NULL) return 0;
  if (spUri != NULL) {
    ASN1_IA5STRING* uri = ASN1_IA5STRING_new();
    if (uri == NULL || !ASN1_STRING_set(uri, spUri, -1) ||
        !AppendQualifier(id, NID_id_smime_spq_ets_sqt_uri, uri)) {
      ASN1_IA5STRING_free(uri);
      return 0;
    }
  }
  if (userNotice != NULL) {
    USERNOTICE* notice = USERNOTICE_new();
    ASN1_UTF8STRING* text = ASN1_UTF8STRING_new();
    /* Length -1 makes ASN1_STRING_set measure the text with strlen and copy it; whether the bytes
       are UTF-8 is not checked. */
    if (notice == NULL || text == NULL || !ASN1_STRING_set(text, userNotice, -1)) {
      USERNOTICE_free(notice);
      ASN1_UTF8STRING_free(text);
      return 0;
    }
    notice->exptext = text;
    if (!AppendQualifier(id, NID_id_smime_spq_ets_sqt_unotice, notice)) {
      USERNOTICE_free(notice);
      return 0;
    }
  }
  return 1;
}

static ESI_SIGNATURE_POLICY_ID* CreatePolicyId(const char* policyOid, const EVP_MD* md,
                                               const unsigned char* hash, const char* spUri,
                                               const char* userNotice) {
  ESI_SIGNATURE_POLICY_ID* id = ESI_SIGNATURE_POLICY_ID_new();
  if (id == NULL) return NULL;
  /* The 1 accepts dotted numbers only: "1.2.3" passes, a name such as "sha256" gives NULL. */
  ASN1_OBJECT* oid = OBJ_txt2obj(policyOid, 1);
  int size = EVP_MD_get_size(md);
  int ok = oid != NULL && size > 0;
  if (ok) {
    ASN1_OBJECT_free(id->sigPolicyId);
    id->sigPolicyId = oid;
    /* id owns the OID now, so the free below must see NULL; an OID parsed before a failed size
       check is still released there. */
    oid = NULL;
    X509_ALGOR_set_md(id->sigPolicyHash->hashAlgorithm, md);
    /* Copies size bytes, 32 for SHA-256, so hash must hold at least that many. */
    ok = ASN1_OCTET_STRING_set(id->sigPolicyHash->hashValue, hash, size);
  }
  if (ok && (spUri != NULL || userNotice != NULL)) ok = AddQualifiers(id, spUri, userNotice);
  ASN1_OBJECT_free(oid);
  if (!ok) {
    ESI_SIGNATURE_POLICY_ID_free(id);
    return NULL;
  }
  return id;
}

ESI_SIGNATURE_POLICY_IDENTIFIER* QOR_Attr_SignaturePolicyIdentifier_Create(const char* policyOid,
                                                                           const EVP_MD* md,
                                                                           const unsigned char* hash,
                                                                           const char* spUri,
                                                                           const char* userNotice) {
  QOR_TRACE_ENTER();
  if (policyOid == NULL || md == NULL || hash == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  ESI_SIGNATURE_POLICY_IDENTIFIER* identifier = NULL;
  ESI_SIGNATURE_POLICY_ID* id = CreatePolicyId(policyOid, md, hash, spUri, userNotice);
  if (id != NULL) {
    identifier = ESI_SIGNATURE_POLICY_IDENTIFIER_new();
    if (identifier == NULL) {
      ESI_SIGNATURE_POLICY_ID_free(id);
    } else {
      /* A new CHOICE has type -1, which selects nothing; 0 is the index of signaturePolicyId in
         the template, so type and value must be set together. */
      identifier->type = 0;
      identifier->value.signaturePolicyId = id;
    }
  }
  if (identifier == NULL) QOR_TRACE_SSLERR();
  QOR_TRACE_LEAVE();
  return identifier;
}
