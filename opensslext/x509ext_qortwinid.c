/* The maker's twin-identifier extension (1.3.6.1.4.1.80417.4.3): a VisibleString. */
#include <openssl/crypto.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <string.h>

#include "opensslext/qor_trace.h"
#include "opensslext/x509ext_maker.h"
#include "opensslext/x509ext_register.h"

/* Returns a new text to be released with OPENSSL_free, which is what OpenSSL itself calls on it
   after printing an extension, so it must come from OPENSSL_malloc. */
char* i2s_QOR_TWIN_ID(const X509V3_EXT_METHOD* method, void* value) {
  (void)method;
  const ASN1_STRING* id = value;
  if (id == NULL) return NULL;
  int length = ASN1_STRING_length(id);
  char* text = OPENSSL_malloc((size_t)length + 1);
  if (text == NULL) abort();
  /* An empty string may have no data pointer, so the copy is skipped and the result is "". */
  if (length > 0) memcpy(text, ASN1_STRING_get0_data(id), (size_t)length);
  text[length] = '\0';
  return text;
}

/* These wrappers give the typed OpenSSL functions the void pointer signatures that the method
   table expects. */
static void* TwinIdNew(void) { return ASN1_VISIBLESTRING_new(); }
static void TwinIdFree(void* value) { ASN1_VISIBLESTRING_free(value); }
static void* TwinIdD2i(void* value, const unsigned char** in, long length) {
  return d2i_ASN1_VISIBLESTRING((ASN1_VISIBLESTRING**)value, in, length);
}
static int TwinIdI2d(const void* value, unsigned char** out) { return i2d_ASN1_VISIBLESTRING(value, out); }

int QOR_X509Ext_QorTwinId_Add(void) {
  QOR_TRACE_ENTER();
  /* The item slot is NULL, so OpenSSL creates, frees, decodes and encodes through the four
     wrappers. The NID stays 0 here because the register fills it into its own copy. */
  static const X509V3_EXT_METHOD kMethod = {0,          X509V3_EXT_DYNAMIC,
                                            NULL,       TwinIdNew,
                                            TwinIdFree, TwinIdD2i,
                                            TwinIdI2d,  i2s_QOR_TWIN_ID,
                                            NULL,       NULL,
                                            NULL,       NULL,
                                            NULL,       NULL};
  int rc = QORint_X509Ext_Register(&kMethod, QOR_OID_TWIN_ID, 1);
  qor_bt_leave(qor_trace_rec_, 0);
  return rc;
}
