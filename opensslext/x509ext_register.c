/* Registration of the library's X.509v3 extension methods. */
#include "opensslext/x509ext_register.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <stdlib.h>
#include <string.h>

#include "opensslext/qor_obj.h"
#include "opensslext/qor_trace.h"

int QORint_X509Ext_Register(const X509V3_EXT_METHOD* method, const char* oid, int needObjects) {
  X509V3_EXT_METHOD record = *method;
  if ((needObjects || oid != NULL) && !QOR_Obj_IsRegistered() && QOR_Obj_AddAll() != 0) return -1;
  if (oid != NULL) {
    record.ext_nid = OBJ_txt2nid(oid);
    if (record.ext_nid == NID_undef) {
      QOR_TRACE_SSLERR();
      return -1;
    }
  }
  X509V3_EXT_METHOD* copy = OPENSSL_malloc(sizeof(*copy));
  if (copy == NULL) abort();
  memcpy(copy, &record, sizeof(*copy));
  if (!X509V3_EXT_add(copy)) {
    QOR_TRACE_SSLERR();
    OPENSSL_free(copy);
    return -1;
  }
  return 0;
}

int QORint_X509Ext_RegisterItem(int nid, ASN1_ITEM_EXP* item, X509V3_EXT_I2R i2r, X509V3_EXT_R2I r2i,
                                const char* oid) {
  X509V3_EXT_METHOD method;
  memset(&method, 0, sizeof(method));
  method.ext_nid = nid;
  method.ext_flags = X509V3_EXT_DYNAMIC | X509V3_EXT_MULTILINE;
  method.it = item;
  method.i2r = i2r;
  method.r2i = r2i;
  return QORint_X509Ext_Register(&method, oid, 0);
}

X509_EXTENSION* QORint_X509Ext_Create(int nid, const ASN1_ITEM* item, const void* value) {
  if (nid == NID_undef || value == NULL) return NULL;
  ASN1_OCTET_STRING* der = ASN1_item_pack((void*)value, item, NULL);
  if (der == NULL) return NULL;
  X509_EXTENSION* extension = X509_EXTENSION_create_by_NID(NULL, nid, 0, der);
  ASN1_OCTET_STRING_free(der);
  return extension;
}

char* QORint_X509Ext_DupText(const ASN1_STRING* string) {
  int length = string != NULL ? ASN1_STRING_length(string) : 0;
  char* text = calloc(1, (size_t)length + 1);
  if (text == NULL) abort();
  if (length > 0) memcpy(text, ASN1_STRING_get0_data(string), (size_t)length);
  return text;
}
