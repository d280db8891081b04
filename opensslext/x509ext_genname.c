/* subjectAltName printing with the content of the known otherName types. */
#include "opensslext/x509ext_genname.h"

#include <openssl/objects.h>
#include <string.h>

#include "opensslext/qor_obj.h"
#include "opensslext/qor_trace.h"
#include "opensslext/x509ext_register.h"

/* Turns subjectAltName entries into name/value pairs and prints extensions with them.
   OtherNameText renders an otherName into a fixed buffer of this size, while i2v_QOR_GENERAL_NAMES
   leaves other name forms to OpenSSL. QOR_X509Ext_PrintAll walks a list and calls
   QOR_X509Ext_Print for each extension, which uses the conversion here for subjectAltName and
   X509V3_EXT_print for the rest. */
#define QOR_OTHERNAME_BUFFER 256

static int IsPrintedOtherName(int nid) {
  /* Runs parallel to kOids: entry i of both arrays means the same type, so extend them together. */
  static const int kLogicalIds[] = {QOR_OBJ_ID_USER_ID, QOR_OBJ_ID_MPSV_IK, QOR_OBJ_ID_MPSV_IDS};
  static const char* const kOids[] = {"1.3.6.1.4.1.80417.4.6", "1.3.6.1.4.1.11801.2.1",
                                      "1.3.6.1.4.1.11801.2.3"};
  /* Without this test an unknown type would match a listed type that has no NID yet, since both
     would be NID_undef. */
  if (nid == NID_undef) return 0;
  if (nid == NID_ms_upn) return 1;
  for (size_t i = 0; i < sizeof(kLogicalIds) / sizeof(kLogicalIds[0]); ++i) {
    int known = QOR_Obj_Nid(kLogicalIds[i]);
    /* When the logical identifier has no NID, the dotted form may still be known to OpenSSL's own
       object table. */
    if (known == NID_undef) known = OBJ_txt2nid(kOids[i]);
    if (nid == known) return 1;
  }
  return 0;
}

/* Value text of one otherName: "type name:content", or a marker. */
static void OtherNameText(const OTHERNAME* other, char* buffer) {
  /* buffer must hold QOR_OTHERNAME_BUFFER bytes. Zeroing all of it provides the terminator for the
     byte-by-byte copy at the end. */
  memset(buffer, 0, QOR_OTHERNAME_BUFFER);
  if (!IsPrintedOtherName(OBJ_obj2nid(other->type_id))) {
    strcpy(buffer, ":<unsupported>");
    return;
  }
  i2t_ASN1_OBJECT(buffer, QOR_OTHERNAME_BUFFER - 1, other->type_id);
  size_t used = strlen(buffer);
  if (other->value == NULL) {
    strncat(buffer, ":<no data>", QOR_OTHERNAME_BUFFER - 1 - used);
    return;
  }
  /* Only string values carry text; other types have no bytes to show. */
  const ASN1_STRING* value = other->value->type == V_ASN1_BOOLEAN || other->value->type == V_ASN1_NULL ||
                                     other->value->type == V_ASN1_OBJECT
                                 ? NULL
                                 : other->value->value.asn1_string;
  int length = value != NULL ? ASN1_STRING_length(value) : 0;
  /* Leaves room for the colon and the final zero. With a type name of 29 characters, 225 bytes
     still fit (29 + 1 + 225 = 255), while 226 give the marker. The memset drops the type name
     already written. */
  if ((size_t)length >= QOR_OTHERNAME_BUFFER - 1 - used) {
    memset(buffer, 0, QOR_OTHERNAME_BUFFER);
    strcpy(buffer, ":<too long>");
    return;
  }
  buffer[used++] = ':';
  const unsigned char* bytes = value != NULL ? ASN1_STRING_get0_data(value) : NULL;
  /* Bytes are copied without character set conversion, and the first zero byte ends the text. */
  for (int i = 0; i < length && bytes[i] != 0; ++i) buffer[used++] = (char)bytes[i];
}

/* Appends to list, or starts a new stack when list is NULL; the returned stack then belongs to the
   caller. */
STACK_OF(CONF_VALUE) * i2v_QOR_GENERAL_NAMES(const X509V3_EXT_METHOD* method, GENERAL_NAMES* names,
                                             STACK_OF(CONF_VALUE) * list) {
  char buffer[QOR_OTHERNAME_BUFFER];
  STACK_OF(CONF_VALUE)* result = list;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_OTHERNAME) {
      OtherNameText(name->d.otherName, buffer);
      if (!X509V3_add_value("othername", buffer, &result)) goto fail;
    } else {
      STACK_OF(CONF_VALUE)* grown = i2v_GENERAL_NAME((X509V3_EXT_METHOD*)method, name, result);
      if (grown == NULL) goto fail;
      result = grown;
    }
  }
  /* No names and no list still give an empty stack, so that NULL can stand for failure. */
  return result != NULL ? result : sk_CONF_VALUE_new_null();
fail:
  /* A stack passed in stays with the caller, even if entries were already added to it; one created
     here is freed. */
  if (list == NULL) sk_CONF_VALUE_pop_free(result, X509V3_conf_free);
  return NULL;
}

int QOR_X509Ext_SubjectAltName_Add(void) {
  QOR_TRACE_ENTER();
  /* The item supplies decoding and freeing. Parsing of configuration text stays with OpenSSL's
     v2i_GENERAL_NAMES, and just the i2v step is replaced. */
  X509V3_EXT_METHOD method = {NID_subject_alt_name,
                              X509V3_EXT_DYNAMIC | X509V3_EXT_MULTILINE,
                              ASN1_ITEM_ref(GENERAL_NAMES),
                              NULL,
                              NULL,
                              NULL,
                              NULL,
                              NULL,
                              NULL,
                              (X509V3_EXT_I2V)i2v_QOR_GENERAL_NAMES,
                              (X509V3_EXT_V2I)v2i_GENERAL_NAMES,
                              NULL,
                              NULL,
                              NULL};
  int rc = QORint_X509Ext_Register(&method, NULL, 1);
  qor_bt_leave(qor_trace_rec_, 0);
  return rc;
}

int QOR_X509Ext_Print(BIO* out, X509_EXTENSION* extension, unsigned long flag, int indent) {
  if (out == NULL || extension == NULL) return 0;
  if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) != NID_subject_alt_name)
    return X509V3_EXT_print(out, extension, flag, indent);
  GENERAL_NAMES* names = X509V3_EXT_d2i(extension);
  /* Data that does not decode goes to OpenSSL, where flag decides how it is shown. */
  if (names == NULL) return X509V3_EXT_print(out, extension, flag, indent);
  STACK_OF(CONF_VALUE)* values = i2v_QOR_GENERAL_NAMES(NULL, names, NULL);
  /* The pairs hold their own copies of the text, so the names can go before printing. */
  GENERAL_NAMES_free(names);
  if (values == NULL) return 0;
  X509V3_EXT_val_prn(out, values, indent, 1);
  sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
  return 1;
}

int QOR_X509Ext_PrintAll(BIO* out, const char* title, const STACK_OF(X509_EXTENSION) * extensions,
                         unsigned long flag, int indent) {
  if (out == NULL || sk_X509_EXTENSION_num(extensions) <= 0) return 1;
  if (title != NULL) {
    BIO_printf(out, "%*s%s:\n", indent, "", title);
    /* With a title and indent 8, the title starts at column 8, the extension names at 12 and their
       contents at 16. */
    indent += 4;
  }
  for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i) {
    X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions, i);
    /* A zero width would make BIO_printf return 0, which the comparison would take for a write
       error; hence the test of indent first. */
    if (indent > 0 && BIO_printf(out, "%*s", indent, "") <= 0) return 0;
    i2a_ASN1_OBJECT(out, X509_EXTENSION_get_object(extension));
    if (BIO_printf(out, ": %s\n", X509_EXTENSION_get_critical(extension) ? "critical" : "") <= 0) return 0;
    /* If the extension cannot be printed in decoded form, its raw octets are written instead. */
    if (!QOR_X509Ext_Print(out, extension, flag, indent + 4)) {
      BIO_printf(out, "%*s", indent + 4, "");
      ASN1_STRING_print(out, X509_EXTENSION_get_data(extension));
    }
    if (BIO_write(out, "\n", 1) <= 0) return 0;
  }
  return 1;
}
