/* QOR_PARAM as a BIO, and memory parameters. */
#include "opensslext/qor_param.h"

#include <limits.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <string.h>

#include "opensslext/qor_trace.h"

/* Presents a file, a FILE, memory or an existing BIO as one BIO, so callers read and write all
   four alike, and grows or frees memory parameters in place. An opened BIO goes back through
   QOR_Param_BioClose with the same mode; for memory output, that call moves the written bytes into
   the parameter. Buffers grown or freed here must come from OpenSSL's allocator. */
BIO* QOR_Param_BioOpen(QOR_PARAM* param, int mode) {
  QOR_TRACE_ENTER_IF_SWITCH();
  if (param == NULL) {
    QOR_TRACE_ERR("%s: parametry funkce", __func__);
    QOR_TRACE_LEAVE();
    return NULL;
  }
  BIO* bio = NULL;
  int kind = QOR_PARAM_KIND(param->type);
  if (mode == QOR_PARAM_READ || mode == QOR_PARAM_WRITE) {
    int read = mode == QOR_PARAM_READ;
    switch (kind) {
      case QOR_PARAM_FILE:
        if (param->data != NULL) bio = BIO_new_file((const char*)param->data, read ? "rb" : "wb");
        break;
      case QOR_PARAM_STREAM:
        if (param->data != NULL) bio = BIO_new_fp((FILE*)param->data, BIO_CLOSE);
        break;
      case QOR_PARAM_MEMORY:
        /* Output collects in an empty memory BIO and param stays untouched until close. Input is
           not copied, so param->data must outlive the BIO. A length of -5 is passed on as -1,
           which makes OpenSSL measure the text with strlen; length 0 still gives a BIO, already at
           its end. */
        if (!read)
          bio = BIO_new(BIO_s_mem());
        else if (param->data != NULL && param->length != 0)
          bio = BIO_new_mem_buf(param->data, param->length < 0 ? -1 : param->length);
        else
          bio = BIO_new_mem_buf("", 0);
        break;
      case QOR_PARAM_BIO:
        /* Passed through without a new reference; the close function leaves it open for the
           caller. */
        bio = (BIO*)param->data;
        break;
      default:
        break;
    }
  } else if (mode != QOR_PARAM_NONE) {
    QOR_TRACE_ERR("%s: nepodporovana hodnota parametru: flag=%i", __func__, mode);
  }
  QOR_TRACE_LEAVE();
  return bio;
}

int QOR_Param_BioClose(QOR_PARAM* param, int mode, BIO* bio) {
  QOR_TRACE_ENTER_IF_SWITCH();
  int rc = 0;
  int kind = param ? QOR_PARAM_KIND(param->type) : 0;
  if (param == NULL || bio == NULL) {
    QOR_TRACE_ERR("%s: parametry funkce", __func__);
    rc = -1;
  } else if (kind < QOR_PARAM_FILE || kind > QOR_PARAM_BIO) {
    QOR_TRACE_ERR("%s: nepodporovany typ vstupu/vystupu", __func__);
    rc = -1;
  } else if (kind == QOR_PARAM_MEMORY && mode != QOR_PARAM_READ) {
    BUF_MEM* memory = NULL;
    if (BIO_get_mem_ptr(bio, &memory) <= 0 || memory == NULL || memory->length > INT_MAX) {
      QOR_TRACE_SSLERR();
      rc = -1;
    } else {
      /* Take the buffer out of the BIO; it stays the crypto library's allocation. */
      param->data = memory->data;
      param->length = (int32_t)memory->length;
      /* With data cleared, BIO_free releases the BUF_MEM but not the bytes param now holds. */
      memory->data = NULL;
      memory->length = memory->max = 0;
      BIO_free(bio);
    }
  } else if (kind != QOR_PARAM_BIO) {
    BIO_free(bio);
  }
  QOR_TRACE_LEAVE();
  return rc;
}

static int RequireMemory(const QOR_PARAM* param, const char* function) {
  if (QOR_PARAM_KIND(param->type) != QOR_PARAM_MEMORY) {
    QOR_TRACE_ERR("%s: typ vstupu/vystupu neni pamet", function);
    return -1;
  }
  return 0;
}

int QOR_Param_MemAddData(QOR_PARAM* param, const void* bytes, int count) {
  QOR_TRACE_ENTER_IF_SWITCH();
  int rc = 0;
  /* A negative length marks NUL-terminated text, which has no byte count to append at. */
  if (param == NULL || bytes == NULL || count <= 0 || param->length < 0) {
    QOR_TRACE_ERR("%s: parametry funkce", __func__);
    rc = -1;
  } else if (RequireMemory(param, __func__) != 0) {
    rc = -1;
  } else if (param->length > INT_MAX - count) {
    QOR_TRACE_ERR("%s: parametry funkce", __func__);
    rc = -1;
  } else {
    /* NULL data with length 0 makes this a first allocation. The block may move, so bytes must not
       point into param->data. */
    unsigned char* grown = OPENSSL_realloc(param->data, (size_t)param->length + (size_t)count);
    if (grown == NULL) abort();
    memcpy(grown + param->length, bytes, (size_t)count);
    param->data = grown;
    param->length += count;
  }
  QOR_TRACE_LEAVE();
  return rc;
}

int QOR_Param_MemFree(QOR_PARAM* param) {
  QOR_TRACE_ENTER_IF_SWITCH();
  int rc = 0;
  if (param == NULL) {
    QOR_TRACE_ERR("%s: parametry funkce", __func__);
    rc = -1;
  } else if (RequireMemory(param, __func__) != 0) {
    rc = -1;
  } else {
    OPENSSL_free(param->data);
    /* Leaves an empty memory parameter that can be filled or freed again. */
    param->data = NULL;
    param->length = 0;
  }
  QOR_TRACE_LEAVE();
  return rc;
}
