/* The maker's certificates-interconnection extension (1.3.6.1.4.1.80417.4.7). */
#include <openssl/asn1t.h>
#include <openssl/x509v3.h>

#include "opensslext/qor_trace.h"
#include "opensslext/x509ext_maker.h"
#include "opensslext/x509ext_register.h"

/* Fields are encoded in this order. Only productName may be left out, and it is then NULL after
   decoding, so readers must test it. */
ASN1_SEQUENCE(QOR_CERT_INTERCONNECTION) =
    {
        ASN1_SIMPLE(QOR_CERT_INTERCONNECTION, id, ASN1_UTF8STRING),
        ASN1_SIMPLE(QOR_CERT_INTERCONNECTION, certCount, ASN1_INTEGER),
        ASN1_SIMPLE(QOR_CERT_INTERCONNECTION, masterCert, ASN1_BOOLEAN),
        ASN1_OPT(QOR_CERT_INTERCONNECTION, productName, ASN1_UTF8STRING),
} ASN1_SEQUENCE_END(QOR_CERT_INTERCONNECTION)

        IMPLEMENT_ASN1_FUNCTIONS(QOR_CERT_INTERCONNECTION)

            int i2r_QOR_CERT_INTERCONNECTION(const X509V3_EXT_METHOD* method, void* value, BIO* out,
                                             int indent) {
  (void)method;
  const QOR_CERT_INTERCONNECTION* ic = value;
  BIO_printf(out, "%*sID: ", indent, "");
  ASN1_STRING_print(out, ic->id);
  /* An ASN1_BOOLEAN can hold -1 for "not set", so a plain truth test would print an unset flag as
     master. */
  if (ic->masterCert > 0) BIO_printf(out, " (master)");
  /* Each further line brings its own leading newline, so the output ends without one whether or
     not productName follows. */
  BIO_printf(out, "\n%*sCertCount: %li", indent, "", ASN1_INTEGER_get(ic->certCount));
  if (ic->productName != NULL) {
    BIO_printf(out, "\n%*sProductName: ", indent, "");
    ASN1_STRING_print(out, ic->productName);
  }
  return 1;
}

int QOR_X509Ext_QorCertInterconnection_Add(void) {
  QOR_TRACE_ENTER();
  /* The 0 is replaced by the NID found for the OID before the method is handed over. */
  int rc = QORint_X509Ext_RegisterItem(0, ASN1_ITEM_ref(QOR_CERT_INTERCONNECTION),
                                       i2r_QOR_CERT_INTERCONNECTION, NULL, QOR_OID_CERT_INTERCONNECTION);
  qor_bt_leave(qor_trace_rec_, 0);
  return rc;
}
