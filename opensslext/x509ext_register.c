/* Registration of the library's X.509v3 extension methods. */
#include "opensslext/x509ext_register.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "opensslext/qor_obj.h"
#include "opensslext/qor_trace.h"

/* A method handed to OpenSSL stays in its extension list for the rest of the process:
   only X509V3_EXT_cleanup could take it back, and that drops the host's methods as well.
   The library keeps the methods it handed over, so that a start after a finalisation (or
   a second start) finds them there instead of adding copies. The library stays mapped
   once loaded (-z nodelete), so their functions and templates stay valid. */
#define QOR_MAX_EXT_METHODS 16

static pthread_mutex_t g_added_lock = PTHREAD_MUTEX_INITIALIZER;
/* Records of the methods handed over, kept here: OpenSSL's copies go if the host empties
   the list. */
static X509V3_EXT_METHOD g_added[QOR_MAX_EXT_METHODS];
static size_t g_added_count = 0;
static size_t g_handed_over = 0;

static int SameMethod(const X509V3_EXT_METHOD* a, const X509V3_EXT_METHOD* b) {
  return a->ext_nid == b->ext_nid && a->ext_flags == b->ext_flags && a->it == b->it &&
         a->ext_new == b->ext_new && a->ext_free == b->ext_free && a->d2i == b->d2i && a->i2d == b->i2d &&
         a->i2s == b->i2s && a->s2i == b->s2i && a->i2v == b->i2v && a->v2i == b->v2i && a->i2r == b->i2r &&
         a->r2i == b->r2i && a->usr_data == b->usr_data;
}

static int IsAdded(const X509V3_EXT_METHOD* record) {
  for (size_t i = 0; i < g_added_count; ++i)
    if (SameMethod(&g_added[i], record)) return 1;
  return 0;
}

static int Add(const X509V3_EXT_METHOD* record) {
  /* A host that emptied the list itself (X509V3_EXT_cleanup) gets the method again. */
  const int added = IsAdded(record);
  if (added && X509V3_EXT_get_nid(record->ext_nid) != NULL) return 0;
  if (!added && g_added_count == QOR_MAX_EXT_METHODS) {
    QOR_TRACE_ERR("too many extension methods (%d)", QOR_MAX_EXT_METHODS);
    return -1;
  }
  X509V3_EXT_METHOD* copy = OPENSSL_malloc(sizeof(*copy));
  if (copy == NULL) abort();
  memcpy(copy, record, sizeof(*copy));
  if (!X509V3_EXT_add(copy)) {
    QOR_TRACE_SSLERR();
    OPENSSL_free(copy);
    return -1;
  }
  if (!added) g_added[g_added_count++] = *record;
  ++g_handed_over;
  return 0;
}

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
  pthread_mutex_lock(&g_added_lock);
  int rc = Add(&record);
  pthread_mutex_unlock(&g_added_lock);
  return rc;
}

size_t QORint_X509Ext_AddedCount(void) {
  pthread_mutex_lock(&g_added_lock);
  size_t count = g_handed_over;
  pthread_mutex_unlock(&g_added_lock);
  return count;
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
