/* Certificate path verification against caller-supplied trusted and intermediate certificates. */
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include "opensslext/qor_obj.h"
#include "opensslext/qor_trace.h"
#include "opensslext/qor_x509cer.h"
#include "opensslext/qor_x509cer_internal.h"

/* Keeps OpenSSL's outcome; a failed step leaves its reason on the error queue. */
static int VerifyCallback(int ok, X509_STORE_CTX* ctx) {
  /* Runs while X509_verify_cert walks the chain. The reason text is queued here, so the
     QOR_TRACE_SSLERR in QOR_X509Cer_Verify has something to print when the check fails. */
  if (!ok) {
    ERR_new();
    ERR_set_debug(__FILE__, __LINE__, "verify_cb");
    ERR_set_error(ERR_LIB_X509, 0, "funkce='verify_cb' chyba='%s'",
                  X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
  }
  /* Passing ok through keeps a failed check fatal; returning 1 for it would let OpenSSL continue
     as if the check had passed. */
  return ok;
}

/* The format must take exactly one string. The subject is built before the filter because the
   filter decides on its text, and it is freed whether or not it was traced. */
static void TraceListed(int mode, const char* format, X509* certificate) {
  char* subject = QORint_OneLineSubject(certificate);
  if (QOR_OpenSSL_IsListed(mode, subject)) QOR_TRACE_MSG(format, subject);
  free(subject);
}

/* The store with every trusted certificate; NULL on a NULL element or refusal. */
static X509_STORE* TrustedStore(STACK_OF(X509) * trusted, int mode) {
  X509_STORE* store = X509_STORE_new();
  QOR_TRACE_MSG("pocet duveryhodnych certifikatu: %d", sk_X509_num(trusted));
  for (int i = 0; store != NULL && i < sk_X509_num(trusted); ++i) {
    X509* certificate = sk_X509_value(trusted, i);
    /* X509_STORE_add_cert takes its own reference, so freeing the store here leaves the caller's
       stack and certificates intact. */
    if (certificate == NULL || !X509_STORE_add_cert(store, certificate)) {
      X509_STORE_free(store);
      return NULL;
    }
    TraceListed(mode, "duveryhodny certifikat: '%s'", certificate);
  }
  const X509_VERIFY_PARAM* defaults = X509_VERIFY_PARAM_lookup("default");
  /* The store gets its own copy of the defaults. This must happen before X509_STORE_CTX_init,
     which inherits the store's parameters. */
  if (store != NULL && (defaults == NULL || !X509_STORE_set1_param(store, defaults))) {
    X509_STORE_free(store);
    store = NULL;
  }
  return store;
}

/* Returns 0 for a valid path and -1 otherwise. A when of 0 checks against the current time, -1
   against the certificate's own notBefore, and other values are seconds since 1970. The
   intermediate stack may be NULL, the trusted one may not. */
int QOR_X509Cer_Verify(X509* certificate, STACK_OF(X509) * trusted, STACK_OF(X509) * intermediate,
                       int64_t when) {
  QOR_TRACE_ENTER();
  if (certificate == NULL || trusted == NULL) {
    QOR_TRACE_ERR("parametr funkce 'cert' nebo 'trusted_certs'");
    QOR_TRACE_LEAVE();
    return -1;
  }
  char* subject = QORint_OneLineSubject(certificate);
  QOR_TRACE_MSG("certifikat: '%s'", subject);
  free(subject);
  int mode = QOR_OpenSSL_ListingMode();
  QOR_OpenSSL_TraceListingFilter(mode);
  X509_STORE* store = TrustedStore(trusted, mode);
  X509_STORE_CTX* ctx = NULL;
  int ok = store != NULL;
  if (ok && intermediate != NULL) {
    QOR_TRACE_MSG("pocet mezilehlych certifikatu: %d", sk_X509_num(intermediate));
    /* One NULL element fails the whole call before OpenSSL sees the stack. */
    for (int i = 0; ok && i < sk_X509_num(intermediate); ++i) {
      X509* element = sk_X509_value(intermediate, i);
      ok = element != NULL;
      if (ok) TraceListed(mode, "mezilehly certifikat: '%s'", element);
    }
  }
  if (ok) {
    ctx = X509_STORE_CTX_new();
    /* The intermediates go in as untrusted: they can link the chain but not end it. The context
       only borrows the store and certificates, so they must outlive it. */
    ok = ctx != NULL && X509_STORE_CTX_init(ctx, store, certificate, intermediate);
  }
  if (ok) {
    X509_STORE_CTX_set_verify_cb(ctx, VerifyCallback);
    /* The second flag also checks the signature of a self-signed root, which OpenSSL skips by
       default. */
    X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_X509_STRICT | X509_V_FLAG_CHECK_SS_SIGNATURE);
    if (when == -1) {
      when = QOR_OpenSSL_ASN1_TIME2time_t(X509_get0_notBefore(certificate));
      if (when < 0) {
        QOR_TRACE_ERR("funkce QOR_OpenSSL_ASN1_TIME2time_t");
        ok = 0;
      }
    }
    /* X509_STORE_CTX_set_time also sets X509_V_FLAG_USE_CHECK_TIME. */
    if (ok && when != 0) X509_STORE_CTX_set_time(ctx, 0, (time_t)when);
  }
  /* Reads as (ok && result > 0) ? 0 : -1, so both a rejected chain (0) and an internal error
     (negative) end as -1. */
  int rc = ok && X509_verify_cert(ctx) > 0 ? 0 : -1;
  if (rc != 0) QOR_TRACE_SSLERR();
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  QOR_TRACE_LEAVE();
  return rc;
}

/* Opens the parameters, verifies at the current time and closes what was opened. A NULL
   certificate or trusted parameter passes through as NULL and is refused by QOR_X509Cer_Verify. */
int QOR_X509Cer_Verify_QorPar(QOR_PARAM* certificate, QOR_PARAM* trusted, QOR_PARAM* intermediate) {
  QOR_TRACE_ENTER();
  X509* cert = certificate ? QOR_Param_X509Open(certificate, QOR_PARAM_READ) : NULL;
  STACK_OF(X509)* trusted_stack = NULL;
  STACK_OF(X509)* intermediate_stack = NULL;
  int rc = -1;
  if (certificate != NULL && cert == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_X509Open");
  } else if (trusted != NULL && (trusted_stack = QOR_Param_X509StackOpen(trusted, QOR_PARAM_READ)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_X509StackOpen");
  } else if (intermediate != NULL &&
             (intermediate_stack = QOR_Param_X509StackOpen(intermediate, QOR_PARAM_READ)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_X509StackOpen");
  } else {
    rc = QOR_X509Cer_Verify(cert, trusted_stack, intermediate_stack, 0);
  }
  /* Each handle is tested separately, because a failed open leaves the later ones NULL. */
  if (cert) QOR_Param_X509Close(certificate, QOR_PARAM_READ, cert);
  if (trusted_stack) QOR_Param_X509StackClose(trusted, QOR_PARAM_READ, trusted_stack);
  if (intermediate_stack) QOR_Param_X509StackClose(intermediate, QOR_PARAM_READ, intermediate_stack);
  QOR_TRACE_LEAVE();
  return rc;
}
