/* Verification of a CMS SignedData against a content digest supplied by the caller. */
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string.h>

#include "opensslext/qor_cms.h"
#include "opensslext/qor_trace.h"

/* Checks the signers of a SignedData against digests read from a BIO instead of hashing the
   content. QOR_CMS_VerifyByHash tests the arguments, then VerifyAll goes through signer
   certificates, path validation, signatures over signed attributes and content digests, and stops
   at the first failure. Flags can skip the last three stages. The digest stage does one BIO_read
   per signer in SignerInfo order, so each read must return exactly the digest meant for that
   signer. */
#define QOR_CMS_MAX_DIGEST 64

/* Path validation of every signer's certificate (RFC 5652, 5.6 leaves it to the
   application; S/MIME signing purpose as OpenSSL's CMS_verify uses). */
static int VerifySignerCertificates(CMS_ContentInfo* cms, STACK_OF(CMS_SignerInfo) * signers,
                                    X509_STORE* store, unsigned int flags) {
  int ok = 1;
  /* Both get1 calls return stacks the caller owns, or NULL if there is nothing; they are released
     with their elements after the loop. */
  STACK_OF(X509)* cmsCerts = CMS_get1_certs(cms);
  STACK_OF(X509_CRL)* crls = (flags & CMS_NOCRL) ? NULL : CMS_get1_crls(cms);
  for (int i = 0; ok && i < sk_CMS_SignerInfo_num(signers); ++i) {
    X509* signer = NULL;
    /* VerifyAll has already made sure that each signer has a certificate, so signer is not NULL
       here. */
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, i), NULL, &signer, NULL, NULL);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    if (ctx == NULL) {
      ERR_raise(ERR_LIB_CMS, ERR_R_MALLOC_FAILURE);
      ok = 0;
    } else if (!X509_STORE_CTX_init(ctx, store, signer, cmsCerts)) {
      ERR_raise(ERR_LIB_CMS, CMS_R_STORE_INIT_ERROR);
      ok = 0;
    } else {
      X509_STORE_CTX_set_default(ctx, "smime_sign");
      /* The context only borrows the CRLs, which is why they outlive the loop. They are consulted
         only if the store's parameters turn CRL checking on. */
      if (crls != NULL) X509_STORE_CTX_set0_crls(ctx, crls);
      /* A negative result is an internal error and counts as a failed validation, like 0. */
      if (X509_verify_cert(ctx) <= 0) {
        int error = X509_STORE_CTX_get_error(ctx);
        ERR_raise(ERR_LIB_CMS, CMS_R_CERTIFICATE_VERIFY_ERROR);
        ERR_add_error_data(2, "Verify error:", X509_verify_cert_error_string(error));
        ok = 0;
      }
    }
    X509_STORE_CTX_free(ctx);
  }
  sk_X509_pop_free(cmsCerts, X509_free);
  sk_X509_CRL_pop_free(crls, X509_CRL_free);
  return ok;
}

/* The hash of an MGF1 mask generation function (RFC 4055, 2.2); NULL for others. */
static const EVP_MD* Mgf1Hash(const X509_ALGOR* maskGen) {
  if (OBJ_obj2nid(maskGen->algorithm) != NID_mgf1) return NULL;
  const ASN1_STRING* encoded = NULL;
  int type = V_ASN1_UNDEF;
  X509_ALGOR_get0(NULL, &type, (const void**)&encoded, maskGen);
  if (type != V_ASN1_SEQUENCE || encoded == NULL) return NULL;
  /* The parameter of MGF1 is itself an encoded AlgorithmIdentifier that names the hash. The EVP_MD
     found does not belong to hashAlg and stays valid after it is freed. */
  X509_ALGOR* hashAlg = ASN1_item_unpack((ASN1_STRING*)encoded, ASN1_ITEM_rptr(X509_ALGOR));
  const EVP_MD* md = hashAlg != NULL ? EVP_get_digestbyobj(hashAlg->algorithm) : NULL;
  X509_ALGOR_free(hashAlg);
  return md;
}

/* Sets RSASSA-PSS padding from the signature algorithm's parameters (RFC 4055, 3.1). */
static int SetPssParameters(EVP_PKEY_CTX* ctx, const X509_ALGOR* sigAlg, const EVP_MD* md) {
  const ASN1_STRING* encoded = NULL;
  int paramType = V_ASN1_UNDEF;
  X509_ALGOR_get0(NULL, &paramType, (const void**)&encoded, sigAlg);
  RSA_PSS_PARAMS* params = NULL;
  if (paramType == V_ASN1_SEQUENCE && encoded != NULL) {
    params = (RSA_PSS_PARAMS*)ASN1_item_unpack((ASN1_STRING*)encoded, ASN1_ITEM_rptr(RSA_PSS_PARAMS));
    if (params == NULL) return 0;
  }
  /* Defaults of RSASSA-PSS: SHA-1, MGF1 with SHA-1 and a 20-byte salt. DER leaves out fields that
     have their default value, so a missing field keeps the value set here. Parameters with
     SHA-256, MGF1 with SHA-256 and salt 32 replace all three. */
  const EVP_MD* hash = EVP_sha1();
  const EVP_MD* mgfHash = EVP_sha1();
  long saltLength = 20;
  if (params != NULL) {
    if (params->hashAlgorithm != NULL) hash = EVP_get_digestbyobj(params->hashAlgorithm->algorithm);
    if (params->maskGenAlgorithm != NULL) mgfHash = Mgf1Hash(params->maskGenAlgorithm);
    if (params->saltLength != NULL) saltLength = ASN1_INTEGER_get(params->saltLength);
  }
  RSA_PSS_PARAMS_free(params);
  /* The hash in the parameters must be the signer's digest algorithm, since the digest was made
     with that one. A negative salt length is refused because OpenSSL gives negative values special
     meanings; ASN1_INTEGER_get also returns -1 on error. */
  if (hash == NULL || mgfHash == NULL || saltLength < 0 || EVP_MD_get_type(hash) != EVP_MD_get_type(md))
    return 0;
  /* The padding is set first, as OpenSSL accepts the MGF1 hash and the salt length only in PSS
     mode. */
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) > 0 &&
         EVP_PKEY_CTX_set_signature_md(ctx, md) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, mgfHash) > 0 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, (int)saltLength) > 0;
}

/* A signer without signed attributes signed the content digest itself (RFC 5652, 5.4):
   check its signature value with the signer's public key over the given digest. */
static int VerifySignatureOverDigest(CMS_SignerInfo* si, const unsigned char* digest, int length) {
  EVP_PKEY* key = NULL;
  X509_ALGOR* digestAlg = NULL;
  X509_ALGOR* sigAlg = NULL;
  CMS_SignerInfo_get0_algs(si, &key, NULL, &digestAlg, &sigAlg);
  const EVP_MD* md = digestAlg != NULL ? EVP_get_digestbyobj(digestAlg->algorithm) : NULL;
  if (key == NULL || md == NULL) {
    ERR_raise(ERR_LIB_CMS, CMS_R_UNKNOWN_DIGEST_ALGORITHM);
    return 0;
  }
  /* The length must be that of the signer's digest algorithm, 32 bytes for SHA-256. An exhausted
     BIO, read as length 0, fails here. */
  if (length != EVP_MD_get_size(md)) {
    ERR_raise(ERR_LIB_CMS, CMS_R_MESSAGEDIGEST_WRONG_LENGTH);
    return 0;
  }
  const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, NULL);
  int ok = ctx != NULL && EVP_PKEY_verify_init(ctx) > 0;
  if (ok && sigAlg != NULL && OBJ_obj2nid(sigAlg->algorithm) == NID_rsassaPss) {
    ok = SetPssParameters(ctx, sigAlg, md);
  } else if (ok) {
    /* Other algorithms need only the hash; for an RSA key the context then keeps its default PKCS
       #1 v1.5 padding. */
    ok = EVP_PKEY_CTX_set_signature_md(ctx, md) > 0;
  }
  /* EVP_PKEY_verify takes the finished digest and hashes nothing itself. Only 1 means a valid
     signature, as errors can be negative. */
  ok = ok && EVP_PKEY_verify(ctx, ASN1_STRING_get0_data(signature), (size_t)ASN1_STRING_length(signature),
                             digest, (size_t)length) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) ERR_raise(ERR_LIB_CMS, CMS_R_VERIFICATION_FAILURE);
  return ok;
}

/* Compares one signer's messageDigest (or signature) with the next digest of the BIO. */
static int VerifyContentDigest(CMS_SignerInfo* si, BIO* digestBio) {
  unsigned char digest[QOR_CMS_MAX_DIGEST];
  /* The count is -1 when the signer has no signed attributes at all, so 0 or more means that the
     set is present. */
  int hasSignedAttributes = CMS_signed_get_attr_count(si) >= 0;
  const ASN1_OCTET_STRING* expected = NULL;
  if (hasSignedAttributes) {
    /* With -3 the lookup fails if the attribute occurs more than once or does not have exactly one
       value, so there is no doubt which digest is compared. */
    expected = CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING);
    if (expected == NULL) {
      ERR_raise(ERR_LIB_CMS, CMS_R_ERROR_READING_MESSAGEDIGEST_ATTRIBUTE);
      return 0;
    }
  }
  int length = BIO_read(digestBio, digest, (int)sizeof(digest));
  if (length < 0) length = 0; /* an exhausted BIO reads as an empty digest */
  if (!hasSignedAttributes) return VerifySignatureOverDigest(si, digest, length);
  /* Lengths are compared first, which keeps memcmp within both buffers: a 32-byte attribute
     against a 20-byte read ends here. */
  if (ASN1_STRING_length(expected) != length) {
    ERR_raise(ERR_LIB_CMS, CMS_R_MESSAGEDIGEST_ATTRIBUTE_WRONG_LENGTH);
    return 0;
  }
  if (memcmp(ASN1_STRING_get0_data(expected), digest, (size_t)length) != 0) {
    ERR_raise(ERR_LIB_CMS, CMS_R_VERIFICATION_FAILURE);
    return 0;
  }
  return 1;
}

static int HasContent(CMS_ContentInfo* cms) {
  ASN1_OCTET_STRING** content = CMS_get0_content(cms);
  return content != NULL && *content != NULL;
}

static int VerifyAll(CMS_ContentInfo* cms, STACK_OF(X509) * certs, X509_STORE* store, BIO* digestBio,
                     unsigned int flags) {
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  if (signers == NULL || sk_CMS_SignerInfo_num(signers) <= 0) {
    ERR_raise(ERR_LIB_CMS, CMS_R_NO_SIGNERS);
    return 0;
  }
  /* Returns the number of signers matched, or a negative value on error. Finding none is no error
     to it, so the loop below requires a certificate for each signer. */
  if (CMS_set1_signers_certs(cms, certs, flags) < 0) return 0;
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
    X509* signer = NULL;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, i), NULL, &signer, NULL, NULL);
    if (signer == NULL) {
      ERR_raise(ERR_LIB_CMS, CMS_R_SIGNER_CERTIFICATE_NOT_FOUND);
      return 0;
    }
  }
  if (!(flags & CMS_NO_SIGNER_CERT_VERIFY) && !VerifySignerCertificates(cms, signers, store, flags)) return 0;
  if (!(flags & CMS_NO_ATTR_VERIFY)) {
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
      CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, i);
      /* This checks the signature over the signed attributes, which cover the messageDigest
         compared later. Signers without them are left to VerifyContentDigest, where the signature
         is checked over the digest itself. */
      if (CMS_signed_get_attr_count(si) >= 0 && CMS_SignerInfo_verify(si) <= 0) return 0;
    }
  }
  /* Returns before the BIO is touched, which is why digestBio may be NULL with this flag. */
  if (flags & CMS_NO_CONTENT_VERIFY) return 1;
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
    if (!VerifyContentDigest(sk_CMS_SignerInfo_value(signers, i), digestBio)) {
      ERR_raise(ERR_LIB_CMS, CMS_R_CONTENT_VERIFY_ERROR);
      return 0;
    }
  }
  return 1;
}

int QOR_CMS_VerifyByHash(CMS_ContentInfo* cms, STACK_OF(X509) * certs, X509_STORE* store, BIO* digestBio,
                         unsigned int flags) {
  QOR_TRACE_ENTER();
  int bad = cms == NULL;
  /* HasContent is reached only with a cms that is not NULL. Without a BIO the message must carry
     its content, even if the flags skip the content check. */
  if (!bad && digestBio == NULL && !HasContent(cms)) {
    ERR_raise(ERR_LIB_CMS, CMS_R_NO_CONTENT);
    bad = 1;
  }
  /* The store is needed only for path validation and the BIO only for the digest stage, so each
     may be NULL when its stage is skipped. */
  if (store == NULL && !(flags & CMS_NO_SIGNER_CERT_VERIFY)) bad = 1;
  if (digestBio == NULL && !(flags & CMS_NO_CONTENT_VERIFY)) bad = 1;
  if (bad) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return 0;
  }
  int result = VerifyAll(cms, certs, store, digestBio, flags);
  if (!result) QOR_TRACE_SSLERR();
  QOR_TRACE_LEAVE();
  return result;
}
