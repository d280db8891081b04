/* The maker's mobile-signature extension (1.3.6.1.4.1.80417.4.5). */
#include <openssl/asn1t.h>
#include <openssl/x509v3.h>

#include "opensslext/qor_trace.h"
#include "opensslext/x509ext_maker.h"
#include "opensslext/x509ext_register.h"

/* Each element is a SEQUENCE around a single DisplayText, which allows several string types, so
   the name is printed through the generic ASN1_STRING call. */
ASN1_SEQUENCE(QOR_MOBILE_SIGN_INFO) =
    {
        ASN1_SIMPLE(QOR_MOBILE_SIGN_INFO, appName, DISPLAYTEXT),
} ASN1_SEQUENCE_END(QOR_MOBILE_SIGN_INFO)

    /* SET OF: DER sorts the encoded elements. */
    ASN1_ITEM_TEMPLATE(QOR_MOBILE_SIGN) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_OF, 0, QorMobileSign,
                                                                QOR_MOBILE_SIGN_INFO)
        ASN1_ITEM_TEMPLATE_END(QOR_MOBILE_SIGN)

            IMPLEMENT_ASN1_FUNCTIONS(QOR_MOBILE_SIGN_INFO) IMPLEMENT_ASN1_FUNCTIONS(QOR_MOBILE_SIGN)

                int QOR_MOBILE_SIGN_num(const QOR_MOBILE_SIGN* sign) {
  return sk_QOR_MOBILE_SIGN_INFO_num(sign);
}

/* The element returned still belongs to sign, so the caller must not free it; an index outside the
   list gives NULL. */
QOR_MOBILE_SIGN_INFO* QOR_MOBILE_SIGN_value(const QOR_MOBILE_SIGN* sign, int index) {
  return sk_QOR_MOBILE_SIGN_INFO_value(sign, index);
}

int i2r_QOR_MOBILE_SIGN(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent) {
  (void)method;
  const QOR_MOBILE_SIGN* sign = value;
  /* OpenSSL counts a NULL stack as -1, so the loop then prints nothing and the result is still 1. */
  for (int i = 0; i < sk_QOR_MOBILE_SIGN_INFO_num(sign); ++i) {
    /* The newline goes between elements: two names give two lines and no trailing newline. */
    if (i > 0) BIO_printf(out, "\n");
    BIO_printf(out, "%*sAppName: ", indent, "");
    ASN1_STRING_print(out, sk_QOR_MOBILE_SIGN_INFO_value(sign, i)->appName);
  }
  return 1;
}

int QOR_X509Ext_QorMobileSignature_Add(void) {
  QOR_TRACE_ENTER();
  int rc = QORint_X509Ext_RegisterItem(0, ASN1_ITEM_ref(QOR_MOBILE_SIGN), i2r_QOR_MOBILE_SIGN, NULL,
                                       QOR_OID_MOBILE_SIGNATURE);
  qor_bt_leave(qor_trace_rec_, 0);
  return rc;
}
