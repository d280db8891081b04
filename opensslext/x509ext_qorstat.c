/* The maker's statements extension (1.3.6.1.4.1.80417.5): SEQUENCE OF DisplayText. */
#include <openssl/asn1t.h>
#include <openssl/x509v3.h>

#include "opensslext/qor_trace.h"
#include "opensslext/x509ext_maker.h"
#include "opensslext/x509ext_register.h"

/* The elements are bare DisplayTexts with no SEQUENCE around each, so the decoded list is a stack
   of ASN1_STRING. */
ASN1_ITEM_TEMPLATE(QOR_STATEMENTS) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, QorStatements,
                                                           DISPLAYTEXT) ASN1_ITEM_TEMPLATE_END(QOR_STATEMENTS)

    IMPLEMENT_ASN1_FUNCTIONS(QOR_STATEMENTS)

        int QOR_STATEMENTS_num(const QOR_STATEMENTS* statements) {
  return sk_ASN1_STRING_num(statements);
}

/* Returns NULL for an index outside the list; otherwise the string stays owned by statements. */
ASN1_STRING* QOR_STATEMENTS_value(const QOR_STATEMENTS* statements, int index) {
  return sk_ASN1_STRING_value(statements, index);
}

int i2r_QOR_STATEMENTS(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent) {
  (void)method;
  const QOR_STATEMENTS* statements = value;
  /* An empty list, or a NULL one counted as -1, prints nothing and still returns 1. */
  for (int i = 0; i < sk_ASN1_STRING_num(statements); ++i) {
    if (i > 0) BIO_printf(out, "\n");
    BIO_printf(out, "%*s", indent, "");
    ASN1_STRING_print(out, sk_ASN1_STRING_value(statements, i));
  }
  return 1;
}

int QOR_X509Ext_QorStatements_Add(void) {
  QOR_TRACE_ENTER();
  /* No parse callback is given, so OpenSSL can print this extension but not build it from
     configuration text. */
  int rc = QORint_X509Ext_RegisterItem(0, ASN1_ITEM_ref(QOR_STATEMENTS), i2r_QOR_STATEMENTS, NULL,
                                       QOR_OID_QOR_STATEMENTS);
  qor_bt_leave(qor_trace_rec_, 0);
  return rc;
}
