/* OpenSSL's error queue as call-trace extension text. */
#include <openssl/err.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/bt/qor_bt.h"
#include "opensslext/qor_obj.h"
#include "opensslext/qor_trace.h"

/* Drains OpenSSL's error queue into one heap string: ERR_print_errors_cb calls AppendLine for each
   queued error, and ErrText carries the growing buffer between calls. With an empty queue the
   result is NULL. */
typedef struct {
  char* text;
  size_t length;
} ErrText;

static int AppendLine(const char* line, size_t length, void* user) {
  ErrText* out = (ErrText*)user;
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  /* The two extra bytes are for the separating newline and the terminating NUL. */
  char* grown = realloc(out->text, out->length + length + 2);
  if (grown == NULL) abort();
  out->text = grown;
  if (out->length > 0) out->text[out->length++] = '\n';
  memcpy(out->text + out->length, line, length);
  out->length += length;
  out->text[out->length] = '\0';
  /* Zero or less would stop the walk through the queue. */
  return 1;
}

char* QOR_OpenSSL_ErrorText(const char* indent) {
  (void)indent;
  ErrText out = {NULL, 0};
  ERR_print_errors_cb(AppendLine, &out);
  return out.text;
}

void QOR_OpenSSL_RegisterTraceExtension(void) {
  qor_bt_register_extension(QOR_TRACE_EXT_OPENSSL, "OpenSSL", QOR_OpenSSL_ErrorText, NULL);
}
