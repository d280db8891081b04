/* Subject alternative e-mail names in a request body's extension request. */
#include <openssl/objects.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_text.h"
#include "opensslext/qor_trace.h"
#include "opensslext/qor_x509req.h"

/* "a,b" -> "email:a,email:b" (the conf form of X509V3_EXT_conf_nid). */
static char* EmailConfValue(const char* addresses) {
  char* replaced = QOR_Str_Replace(NULL, addresses, ",", ",email:");
  if (replaced == NULL) return NULL;
  /* The sizeof counts the terminating NUL: "a,b" becomes "a,email:b" with 9 characters, and 9 + 7
     = 16 holds the 15 characters of "email:a,email:b" and the NUL. */
  size_t size = strlen(replaced) + sizeof("email:");
  char* value = malloc(size);
  if (value == NULL) abort();
  snprintf(value, size, "email:%s", replaced);
  free(replaced);
  return value;
}

/* Moves the extension-request attribute of the auxiliary request into the body:
   the new attribute is added before the old one is removed, so a failure leaves
   the body as it was. */
static int CarryExtensionRequest(X509_REQ* body, const X509_REQ* auxiliary) {
  int source = X509_REQ_get_attr_by_NID(auxiliary, NID_ext_req, -1);
  /* Looked up before the add, so the index denotes the earlier attribute and not the new one; it
     stays valid because attributes are appended. */
  int old = X509_REQ_get_attr_by_NID(body, NID_ext_req, -1);
  if (source < 0 || !X509_REQ_add1_attr(body, X509_REQ_get_attr(auxiliary, source))) return 0;
  if (old >= 0) X509_ATTRIBUTE_free(X509_REQ_delete_attr(body, old));
  return 1;
}

int QOR_X509Req_RequestInfo_AddSANEmail(X509_REQ* body, const char* addresses) {
  QOR_TRACE_ENTER();
  if (body == NULL || addresses == NULL || *addresses == '\0') {
    QOR_TRACE_ERR("chybne vstupni parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  /* All editing happens on a copy, and the body is touched only in the last step, once the
     complete extension list has been encoded. */
  X509_REQ* auxiliary = QOR_X509Req_RequestInfo_Dup(body);
  STACK_OF(X509_EXTENSION)* extensions = auxiliary ? X509_REQ_get_extensions(auxiliary) : NULL;
  if (extensions == NULL) extensions = sk_X509_EXTENSION_new_null();
  char* value = EmailConfValue(addresses);
  X509_EXTENSION* san = value ? X509V3_EXT_conf_nid(NULL, NULL, NID_subject_alt_name, value) : NULL;
  free(value);
  int rc = -1;
  if (auxiliary == NULL || extensions == NULL || san == NULL) {
    QOR_TRACE_ERR("chyba vytvoreni SAN Email rozsireni");
    QOR_TRACE_SSLMSG();
  } else {
    /* The old attribute goes first because the list already holds its decoded extensions and is
       written back as a whole. */
    int old = X509_REQ_get_attr_by_NID(auxiliary, NID_ext_req, -1);
    if (old >= 0) X509_ATTRIBUTE_free(X509_REQ_delete_attr(auxiliary, old));
    /* After the push the stack owns the extension; clearing san prevents a second free below and
       also marks the push as successful. */
    if (sk_X509_EXTENSION_push(extensions, san)) san = NULL;
    if (san == NULL && X509_REQ_add_extensions(auxiliary, extensions) &&
        CarryExtensionRequest(body, auxiliary)) {
      QOR_TRACE_MSG("SAN Email='%s'", addresses);
      rc = 0;
    } else {
      QOR_TRACE_ERR("chyba pridani SAN Email rozsireni do pomocne zadosti");
      QOR_TRACE_SSLMSG();
    }
  }
  /* The free functions accept NULL, so this cleanup serves the failure paths too. */
  X509_EXTENSION_free(san);
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  X509_REQ_free(auxiliary);
  QOR_TRACE_LEAVE();
  return rc;
}
