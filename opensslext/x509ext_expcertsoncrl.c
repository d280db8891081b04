/* expiredCertsOnCRL (2.5.29.60, X.509 CRL extension): a GeneralizedTime. */
#include <openssl/x509v3.h>

#include "opensslext/qor_trace.h"
#include "opensslext/x509ext_maker.h"
#include "opensslext/x509ext_register.h"

/* Prints and registers an extension whose whole value is one OpenSSL time object, so no ASN.1
   template is needed. The wrappers below adapt OpenSSL's GeneralizedTime functions to the method
   record, and this callback receives what TimeD2i decoded; value must not be NULL. */
int i2r_EXPIRED_CERTS_ON_CRL(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent) {
  (void)method;
  BIO_printf(out, "%*s", indent, "");
  /* The encoded time 20240131120000Z, for example, prints as Jan 31 12:00:00 2024 GMT. */
  ASN1_GENERALIZEDTIME_print(out, value);
  return 1;
}

static void* TimeNew(void) { return ASN1_GENERALIZEDTIME_new(); }
static void TimeFree(void* value) { ASN1_GENERALIZEDTIME_free(value); }
static void* TimeD2i(void* value, const unsigned char** in, long length) {
  return d2i_ASN1_GENERALIZEDTIME((ASN1_GENERALIZEDTIME**)value, in, length);
}
static int TimeI2d(const void* value, unsigned char** out) { return i2d_ASN1_GENERALIZEDTIME(value, out); }

int QOR_X509Ext_ExpiredCertsOnCRL_Add(void) {
  QOR_TRACE_ENTER();
  /* The item slot is NULL, so decoding and freeing go through the wrappers. */
  static const X509V3_EXT_METHOD kMethod = {
      0,    X509V3_EXT_DYNAMIC,       NULL, TimeNew, TimeFree, TimeD2i, TimeI2d, NULL, NULL, NULL,
      NULL, i2r_EXPIRED_CERTS_ON_CRL, NULL, NULL};
  int rc = QORint_X509Ext_Register(&kMethod, QOR_OID_EXPIRED_CERTS_ON_CRL, 1);
  qor_bt_leave(qor_trace_rec_, 0);
  return rc;
}
