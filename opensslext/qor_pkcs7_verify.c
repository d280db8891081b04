/* PKCS#7 verification with trusted certificates and a chain check of each signer. */
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "opensslext/qor_obj.h"
#include "opensslext/qor_pkcs7.h"
#include "opensslext/qor_trace.h"
#include "opensslext/qor_x509cer.h"

/* Verifies a PKCS#7 signature against a store built from the trusted certificates and, when that
   fails, tries to tell why. A named or default set of verify parameters is looked up first and put
   on the store, then PKCS7_verify does the check. On success, copies of the signer certificates
   can be handed to the caller. On failure each signer's chain is verified on its own, to separate
   a bad chain from other causes. Certificates and parameters are traced along the way. */
const X509_VERIFY_PARAM* SetVerifySchema(const char* name) {
  if (name == NULL) return NULL;
  QOR_TRACE_MSG("name=%s", name);
  return X509_VERIFY_PARAM_lookup(name);
}

static void TraceCertificate(const char* format, X509* certificate, int mode) {
  char* subject = X509_NAME_oneline(X509_get_subject_name(certificate), NULL, 0);
  char* serial = QOR_OpenSSL_ASN1_INTEGER2Dec(X509_get0_serialNumber(certificate));
  /* A subject that the listing mode filters out is not traced, and neither is a certificate whose
     name could not be formatted. */
  if (subject != NULL && QOR_OpenSSL_IsListed(mode, subject))
    QOR_TRACE_MSG(format, serial ? serial : "", subject);
  OPENSSL_free(serial);
  OPENSSL_free(subject);
}

static void TraceStack(const char* countFormat, const char* itemFormat, STACK_OF(X509) * certs) {
  int mode = QOR_OpenSSL_ListingMode();
  QOR_TRACE_MSG(countFormat, sk_X509_num(certs));
  QOR_OpenSSL_TraceListingFilter(mode);
  for (int i = 0; i < sk_X509_num(certs); ++i) TraceCertificate(itemFormat, sk_X509_value(certs, i), mode);
}

static void TraceParameters(const X509_VERIFY_PARAM* param, X509_STORE* store) {
  QOR_TRACE_MSG("VerifyParam:");
  QOR_TRACE_MSG("  name = %s", X509_VERIFY_PARAM_get0_name(param));
  /* Without trusted certificates there is no store to report on. */
  if (store == NULL) return;
  const X509_VERIFY_PARAM* own = X509_STORE_get0_param(store);
  const char* name = X509_VERIFY_PARAM_get0_name(own);
  QOR_TRACE_MSG("X509Store VerifyParam:");
  QOR_TRACE_MSG("  name = %s", name != NULL ? name : "");
  const char* peer = X509_VERIFY_PARAM_get0_peername((X509_VERIFY_PARAM*)own);
  QOR_TRACE_MSG("  peername = %s", peer != NULL ? peer : "");
  QOR_TRACE_MSG("  flags = %lu", X509_VERIFY_PARAM_get_flags(own));
  QOR_TRACE_MSG("  depth = %i", X509_VERIFY_PARAM_get_depth(own));
  QOR_TRACE_MSG("  time = %li", (long)X509_VERIFY_PARAM_get_time(own));
}

/* After a failed verification: -3 when a signer's own chain does not verify either. */
static int CheckSignerChains(PKCS7* p7, STACK_OF(X509) * trusted, STACK_OF(X509) * certs, int flags) {
  STACK_OF(X509)* roots = sk_X509_new_null();
  STACK_OF(X509)* intermediates = sk_X509_new_null();
  if (roots == NULL || intermediates == NULL) {
    sk_X509_free(roots);
    sk_X509_free(intermediates);
    return -1;
  }
  /* On failure the split has released both stacks. */
  if (QOR_X509Cer_SplitCaCerts(trusted, roots, intermediates) != 0) return -1;
  for (int i = 0; i < sk_X509_num(certs); ++i) sk_X509_push(intermediates, sk_X509_value(certs, i));
  /* Stays -2 when no signer chain fails, so the cause lies elsewhere, for example in the digest or
     the signature. One bad chain among several is enough for -3. */
  int rc = -2;
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7, certs, flags);
  for (int i = 0; i < sk_X509_num(signers); ++i)
    if (QOR_X509Cer_Verify(sk_X509_value(signers, i), roots, intermediates, 0) != 0) rc = -3;
  /* PKCS7_get0_signers only lends its certificates, so the stack is freed without them. */
  sk_X509_free(signers);
  sk_X509_free(roots);
  sk_X509_free(intermediates);
  /* The caller has already traced the PKCS7_verify errors; clearing keeps those of the extra chain
     checks out of the queue. */
  ERR_clear_error();
  return rc;
}

static int CopySigners(PKCS7* p7, STACK_OF(X509) * certs, int flags, STACK_OF(X509) * out) {
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7, certs, flags);
  int ok = signers != NULL;
  for (int i = 0; ok && i < sk_X509_num(signers); ++i) {
    /* Copies let out outlive p7 and certs. If a later one fails, those already pushed stay in out. */
    X509* copy = X509_dup(sk_X509_value(signers, i));
    TraceCertificate("podpisovy certifikat: SN=%s '%s'", sk_X509_value(signers, i), 2);
    ok = copy != NULL && sk_X509_push(out, copy);
    if (!ok) X509_free(copy);
  }
  sk_X509_free(signers);
  return ok;
}

static X509_STORE* TrustedStore(STACK_OF(X509) * trusted, const X509_VERIFY_PARAM* param) {
  X509_STORE* store = X509_STORE_new();
  if (store == NULL) return NULL;
  for (int i = 0; i < sk_X509_num(trusted); ++i) {
    X509* certificate = sk_X509_value(trusted, i);
    if (certificate == NULL || !X509_STORE_add_cert(store, certificate)) {
      X509_STORE_free(store);
      return NULL;
    }
  }
  X509_STORE_set1_param(store, param);
  TraceStack("pocet duveryhodnych certifikatu: %d", "duveryhodny certifikat: SN=%s '%s'", trusted);
  return store;
}

int QOR_PKCS7_Verify(BIO* out, STACK_OF(X509) * signers, PKCS7* p7, BIO* data, STACK_OF(X509) * trusted,
                     STACK_OF(X509) * certs, int flags, const char* verifyParamName) {
  QOR_TRACE_ENTER();
  if (flags == 0) flags = PKCS7_BINARY;
  /* A NULL name selects the "pkcs7" set of OpenSSL. A name that is not found gives NULL and ends
     in -1 below. */
  const X509_VERIFY_PARAM* param =
      verifyParamName != NULL ? SetVerifySchema(verifyParamName) : X509_VERIFY_PARAM_lookup("pkcs7");
  int rc = -1;
  X509_STORE* store = NULL;
  if (p7 == NULL || param == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    goto done;
  }
  if (trusted != NULL) {
    store = TrustedStore(trusted, param);
    if (store == NULL) {
      QOR_TRACE_SSLERR();
      goto done;
    }
  } else if (!(flags & PKCS7_NOVERIFY)) {
    QOR_TRACE_ERR("parametr funkce 'cacerts'");
    rc = -5;
    goto done;
  }
  TraceStack("pocet externich podpisovych certifikatu: %d", "externi podpisovy certifikat: SN=%s '%s'",
             certs);
  TraceParameters(param, store);
  QOR_TRACE_MSG("PKCS7_verify: flags=0x%X", flags | PKCS7_NOCRL);
  /* PKCS7_NOCRL leaves the CRLs carried in the structure unused. store is NULL only with
     PKCS7_NOVERIFY, when no chain is checked. */
  if (PKCS7_verify(p7, certs, store, data, out, flags | PKCS7_NOCRL) == 1) {
    rc = 0;
    /* A good signature whose signers cannot be copied is still reported as -1. */
    if (signers != NULL && !CopySigners(p7, certs, flags, signers)) rc = -1;
  } else {
    QOR_TRACE_SSLERR();
    /* With PKCS7_NOVERIFY the chains were not asked for, so they are not examined and the result
       is -2. Without it, the check above guarantees that trusted is not NULL here. */
    rc = (flags & PKCS7_NOVERIFY) ? -2 : CheckSignerChains(p7, trusted, certs, flags);
  }
done:
  X509_STORE_free(store);
  QOR_TRACE_LEAVE();
  return rc;
}
