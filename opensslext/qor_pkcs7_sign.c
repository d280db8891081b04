/* PKCS#7 signing with extra attributes (OpenSSL's PKCS7_sign plus attributes and the
   option to skip the key check). */
#include <openssl/err.h>
#include <openssl/objects.h>

#include "opensslext/qor_pkcs7.h"
#include "opensslext/qor_pkcs7_smimecap.h"
#include "opensslext/qor_trace.h"

/* Builds a PKCS#7 SignedData with one signer, S/MIME capabilities and the caller's own attributes.
   A fresh structure gets its type and content first, then the signer with the standard attributes,
   then the caller's attributes and extra certificates, and only then is the content digested and
   signed. The order matters because the signature covers the signed attributes. A failing step
   passes 0 or NULL up the calls, and the outermost function frees the structure with what is
   attached to it. The capability list is also used by the size estimate. */
static int AddCipher(STACK_OF(X509_ALGOR) * caps, int nid, int keyBits) {
  /* An algorithm missing from OpenSSL's tables is skipped and counts as success. A key size of -1
     writes no parameter, while rc2 with 128 gets the integer 128. */
  return EVP_get_cipherbynid(nid) == NULL || PKCS7_simple_smimecap(caps, nid, keyBits);
}

static int AddDigest(STACK_OF(X509_ALGOR) * caps, int nid) {
  return EVP_get_digestbynid(nid) == NULL || PKCS7_simple_smimecap(caps, nid, -1);
}

STACK_OF(X509_ALGOR) * QORint_PKCS7_SmimeCapabilities(void) {
  STACK_OF(X509_ALGOR)* caps = sk_X509_ALGOR_new_null();
  if (caps == NULL) return NULL;
  if (AddCipher(caps, NID_aes_256_cbc, -1) && AddDigest(caps, NID_id_GostR3411_2012_256) &&
      AddDigest(caps, NID_id_GostR3411_2012_512) && AddDigest(caps, NID_id_GostR3411_94) &&
      AddCipher(caps, NID_id_Gost28147_89, -1) && AddCipher(caps, NID_aes_192_cbc, -1) &&
      AddCipher(caps, NID_aes_128_cbc, -1) && AddCipher(caps, NID_des_ede3_cbc, -1) &&
      AddCipher(caps, NID_rc2_cbc, 128) && AddCipher(caps, NID_rc2_cbc, 64) &&
      AddCipher(caps, NID_des_cbc, -1) && AddCipher(caps, NID_rc2_cbc, 40))
    return caps;
  sk_X509_ALGOR_pop_free(caps, X509_ALGOR_free);
  return NULL;
}

/* PKCS7_REUSE_DIGEST: the messageDigest of an earlier signer with the same digest. */
static int CopyExistingDigest(PKCS7* p7, PKCS7_SIGNER_INFO* si) {
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(signers); ++i) {
    PKCS7_SIGNER_INFO* other = sk_PKCS7_SIGNER_INFO_value(signers, i);
    /* PKCS7_add_signature has already put si in this list, so it has to be passed over. */
    if (other == si || OBJ_cmp(other->digest_alg->algorithm, si->digest_alg->algorithm) != 0) continue;
    ASN1_OCTET_STRING* digest = PKCS7_digest_from_attributes(other->auth_attr);
    if (digest != NULL) return PKCS7_add1_attrib_digest(si, digest->data, digest->length);
  }
  ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_MATCHING_DIGEST_TYPE_FOUND);
  return 0;
}

static PKCS7_SIGNER_INFO* AddSigner(PKCS7* p7, X509* signer, EVP_PKEY* key, const EVP_MD* md, int flags) {
  if (!(flags & QOR_PKCS7_NOKEYCHECK) && !X509_check_private_key(signer, key)) {
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
    return NULL;
  }
  PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7, signer, key, md);
  /* From here on p7 owns si, so the failures below return without freeing it. */
  if (si == NULL) return NULL;
  if (!(flags & PKCS7_NOCERTS) && !PKCS7_add_certificate(p7, signer)) return NULL;
  if (flags & PKCS7_NOATTR) return si;
  if (!PKCS7_add_attrib_content_type(si, NULL)) return NULL;
  if (!(flags & PKCS7_NOSMIMECAP)) {
    STACK_OF(X509_ALGOR)* caps = QORint_PKCS7_SmimeCapabilities();
    int ok = caps != NULL && PKCS7_add_attrib_smimecap(si, caps);
    /* The attribute holds its own encoding of the list, so the list is released on success as
       well. */
    sk_X509_ALGOR_pop_free(caps, X509_ALGOR_free);
    if (!ok) return NULL;
  }
  if (flags & PKCS7_REUSE_DIGEST) {
    if (!CopyExistingDigest(p7, si)) return NULL;
    if (!(flags & PKCS7_PARTIAL) && !PKCS7_SIGNER_INFO_sign(si)) return NULL;
  }
  return si;
}

static int AppendAttributes(STACK_OF(X509_ATTRIBUTE) * *target, STACK_OF(X509_ATTRIBUTE) * extra) {
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(extra); ++i) {
    /* The stack is made only when there is something to add. With PKCS7_NOATTR and no extra
       attributes auth_attr stays NULL, and the signature is made over the content itself. */
    if (*target == NULL && (*target = sk_X509_ATTRIBUTE_new_null()) == NULL) return 0;
    /* Duplicates are pushed, so the caller keeps its own attributes and still has to free them. */
    X509_ATTRIBUTE* copy = X509_ATTRIBUTE_dup(sk_X509_ATTRIBUTE_value(extra, i));
    if (copy == NULL || !sk_X509_ATTRIBUTE_push(*target, copy)) {
      X509_ATTRIBUTE_free(copy);
      return 0;
    }
  }
  return 1;
}

static int Build(PKCS7* p7, X509* signer, EVP_PKEY* key, STACK_OF(X509) * certs, BIO* data, int flags,
                 const EVP_MD* md, STACK_OF(X509_ATTRIBUTE) * signedAttributes,
                 STACK_OF(X509_ATTRIBUTE) * unsignedAttributes) {
  if (!PKCS7_set_type(p7, NID_pkcs7_signed) || !PKCS7_content_new(p7, NID_pkcs7_data)) return 0;
  PKCS7_SIGNER_INFO* si = AddSigner(p7, signer, key, md, flags);
  if (si == NULL || !AppendAttributes(&si->auth_attr, signedAttributes) ||
      !AppendAttributes(&si->unauth_attr, unsignedAttributes))
    return 0;
  if (!(flags & PKCS7_NOCERTS)) {
    for (int i = 0; i < sk_X509_num(certs); ++i)
      if (!PKCS7_add_certificate(p7, sk_X509_value(certs, i))) return 0;
  }
  if ((flags & PKCS7_DETACHED) && !PKCS7_set_detached(p7, 1)) return 0;
  /* For streaming or partial signing the structure is returned unfinished and data is not read;
     the caller has to complete it, for example with PKCS7_final. */
  if (flags & (PKCS7_STREAM | PKCS7_PARTIAL)) return 1;
  return PKCS7_final(p7, data, flags);
}

PKCS7* QOR_PKCS7_Sign(X509* signer, EVP_PKEY* key, STACK_OF(X509) * certs, BIO* data, int flags,
                      const EVP_MD* md, STACK_OF(X509_ATTRIBUTE) * signedAttributes,
                      STACK_OF(X509_ATTRIBUTE) * unsignedAttributes) {
  QOR_TRACE_ENTER();
  if (signer == NULL || key == NULL || data == NULL || md == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  /* Only an exact 0 is replaced. Other flags without PKCS7_BINARY make OpenSSL convert line
     endings to CRLF before digesting. */
  if (flags == 0) flags = PKCS7_BINARY;
  PKCS7* p7 = PKCS7_new();
  if (p7 == NULL || !Build(p7, signer, key, certs, data, flags, md, signedAttributes, unsignedAttributes)) {
    QOR_TRACE_SSLERR();
    PKCS7_free(p7);
    p7 = NULL;
  }
  QOR_TRACE_LEAVE();
  return p7;
}
