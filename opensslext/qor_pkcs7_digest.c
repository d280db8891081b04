/* A SignedData around a signature computed elsewhere, and the check of a bare
   signature over a digest; PEM and DER conversion. */
#include <openssl/err.h>
#include <openssl/objects.h>
#include <stdlib.h>

#include "opensslext/qor_int.h"
#include "opensslext/qor_pkcs7.h"
#include "opensslext/qor_trace.h"

/* Builds a PKCS#7 SignedData around a finished signature, and checks a bare signature against a
   digest. For building, SignerInfo wraps the signature bytes with the signer's issuer and serial
   number, SetContent embeds the data or marks it detached, and QOR_PKCS7_Create_EncryptedDigest
   joins them and adds certificates. Input BIOs are read into temporary buffers that are freed
   before return. The PEM and DER conversions hand the PKCS7 template and label to shared helpers. */
static PKCS7_SIGNER_INFO* SignerInfo(X509* signer, int digestNid, int signatureNid, BIO* signature) {
  PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
  unsigned char* bytes = NULL;
  int length = QORint_ReadBio(signature, &bytes);
  ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(signer));
  /* The chain stops at the first failure, so a NULL si is never dereferenced. The setter copies
     the signature, which lets bytes be freed next. */
  int ok = si != NULL && length >= 0 && serial != NULL && ASN1_INTEGER_set(si->version, 1) &&
           X509_NAME_set(&si->issuer_and_serial->issuer, X509_get_issuer_name(signer)) &&
           X509_ALGOR_set0(si->digest_alg, OBJ_nid2obj(digestNid), V_ASN1_NULL, NULL) &&
           X509_ALGOR_set0(si->digest_enc_alg, OBJ_nid2obj(signatureNid), V_ASN1_NULL, NULL) &&
           ASN1_OCTET_STRING_set(si->enc_digest, bytes, length);
  free(bytes);
  if (ok) {
    /* Replaces the empty serial made by PKCS7_SIGNER_INFO_new. Done only after everything else
       succeeded, so the failure path below still owns serial and frees it once. */
    ASN1_INTEGER_free(si->issuer_and_serial->serial);
    si->issuer_and_serial->serial = serial;
    return si;
  }
  ASN1_INTEGER_free(serial);
  PKCS7_SIGNER_INFO_free(si);
  return NULL;
}

/* p7 must already have the signed type, since the inner content is attached to its SignedData. */
static int SetContent(PKCS7* p7, BIO* data, int flags) {
  if (!PKCS7_content_new(p7, NID_pkcs7_data)) return 0;
  /* PKCS7_set_detached returns the flag it stored, hence the comparison with 1. */
  if ((flags & PKCS7_DETACHED) || data == NULL) return PKCS7_set_detached(p7, 1) == 1;
  unsigned char* bytes = NULL;
  int length = QORint_ReadBio(data, &bytes);
  ASN1_OCTET_STRING* content = length >= 0 ? ASN1_OCTET_STRING_new() : NULL;
  int ok = content != NULL && ASN1_OCTET_STRING_set(content, bytes, length);
  free(bytes);
  if (!ok) {
    ASN1_OCTET_STRING_free(content);
    return 0;
  }
  PKCS7* inner = p7->d.sign->contents;
  /* PKCS7_content_new already put an empty octet string here; it is freed before content takes its
     place and passes to p7. */
  ASN1_OCTET_STRING_free(inner->d.data);
  inner->d.data = content;
  return 1;
}

PKCS7* QOR_PKCS7_Create_EncryptedDigest(X509* signer, STACK_OF(X509) * certs, int digestNid, BIO* data,
                                        int signatureNid, BIO* signature, int flags) {
  QOR_TRACE_ENTER();
  if (signer == NULL || digestNid == NID_undef || signatureNid == NID_undef || signature == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  PKCS7* p7 = PKCS7_new();
  PKCS7_SIGNER_INFO* si = NULL;
  /* The type has to be set first: it creates the SignedData that the signer, content and
     certificates go into. */
  int ok = p7 != NULL && PKCS7_set_type(p7, NID_pkcs7_signed) &&
           (si = SignerInfo(signer, digestNid, signatureNid, signature)) != NULL;
  /* Success passes si to p7 and lists its digest algorithm there; after a failure si is still
     ours. */
  if (ok && !PKCS7_add_signer(p7, si)) {
    PKCS7_SIGNER_INFO_free(si);
    ok = 0;
  }
  ok = ok && SetContent(p7, data, flags);
  if (ok && !(flags & PKCS7_NOCERTS)) {
    /* The certificates are added by reference, so the caller keeps its own. A NULL certs counts as
       -1 and skips the loop. */
    ok = PKCS7_add_certificate(p7, signer);
    for (int i = 0; ok && i < sk_X509_num(certs); ++i)
      ok = PKCS7_add_certificate(p7, sk_X509_value(certs, i));
  }
  if (!ok) {
    QOR_TRACE_SSLERR();
    PKCS7_free(p7);
    p7 = NULL;
  }
  QOR_TRACE_LEAVE();
  return p7;
}

int QOR_PKCS7_Verify_EncyptedDigest(X509* signer, int digestNid, BIO* digest, BIO* signature) {
  QOR_TRACE_ENTER();
  const EVP_MD* md = EVP_get_digestbynid(digestNid);
  if (signer == NULL || digest == NULL || signature == NULL || md == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  unsigned char* hash = NULL;
  unsigned char* value = NULL;
  int hashLength = QORint_ReadBio(digest, &hash);
  int valueLength = QORint_ReadBio(signature, &value);
  /* Borrowed from the certificate, so it is not freed below. */
  EVP_PKEY* key = X509_get0_pubkey(signer);
  EVP_PKEY_CTX* ctx = key != NULL ? EVP_PKEY_CTX_new(key, NULL) : NULL;
  int rc = -1;
  /* The digest is verified as given, without hashing it again; for SHA-256 it must be the 32 hash
     bytes. The digest type can be set only after the verify init. */
  if (ctx != NULL && hashLength >= 0 && valueLength >= 0 && EVP_PKEY_verify_init(ctx) > 0 &&
      EVP_PKEY_CTX_set_signature_md(ctx, md) > 0) {
    rc = EVP_PKEY_verify(ctx, value, (size_t)valueLength, hash, (size_t)hashLength);
  }
  if (rc < 0) QOR_TRACE_SSLERR();
  /* A mismatch is an ordinary answer here, so its errors must not linger for a later call to
     report. */
  if (rc == 0) ERR_clear_error();
  EVP_PKEY_CTX_free(ctx);
  free(hash);
  free(value);
  QOR_TRACE_LEAVE();
  return rc;
}

int QOR_PKCS7_Int2PEM(PKCS7* p7, char** pem) {
  QOR_TRACE_ENTER();
  int rc = QORint_Int2Pem(ASN1_ITEM_rptr(PKCS7), PEM_STRING_PKCS7, p7, pem);
  QOR_TRACE_LEAVE();
  return rc;
}

int QOR_PKCS7_PEM2DER(const char* pem, unsigned char** der, long* length, PKCS7** p7) {
  QOR_TRACE_ENTER();
  int rc = QORint_Pem2Der(ASN1_ITEM_rptr(PKCS7), PEM_STRING_PKCS7, pem, der, length, (void**)p7);
  QOR_TRACE_LEAVE();
  return rc;
}
