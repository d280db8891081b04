/* Shared converters, BIO reader, digests and copy helpers. */
#include "opensslext/qor_int.h"

#include <limits.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <string.h>

#include "opensslext/qor_trace.h"

/* Converts ASN.1 objects between their in-memory form, DER and PEM, reads a BIO into memory,
   hashes blocks and copies ASN.1 strings and OIDs out of OpenSSL structures. The converters work
   for whatever type the ASN1_ITEM describes: decoding builds an object, which is then encoded
   again, handed to the caller or freed. Bytes and texts given out are copies from the C allocator,
   so OpenSSL's own buffers can be released before the return. Failed allocations of these copies
   abort the process, while bad arguments and OpenSSL failures come back as return codes. */
#define QOR_READ_CHUNK 4096

/* A zero size still asks for one byte, because calloc may answer a zero-byte request with NULL.
   Callers rely on the zero fill: one byte added to the size is already the terminator of a copied
   text. */
static void* AllocOrAbort(size_t size) {
  void* block = calloc(1, size ? size : 1);
  if (block == NULL) abort();
  return block;
}

/* Never lets OpenSSL prompt on a terminal for an encrypted PEM block. */
static int NoPassword(char* buffer, int size, int rwflag, void* user) {
  (void)buffer;
  (void)size;
  (void)rwflag;
  (void)user;
  /* A negative length makes OpenSSL give up on the block, so an encrypted PEM counts as
     unreadable. */
  return -1;
}

static int WritePem(const ASN1_ITEM* item, const char* label, const void* object, char** pem) {
  unsigned char* der = NULL;
  /* As der starts out NULL, the encoder allocates the buffer itself, which is why it goes back
     through OPENSSL_free. */
  int der_length = ASN1_item_i2d((const ASN1_VALUE*)object, &der, item);
  if (der_length <= 0) return -1;
  BIO* bio = BIO_new(BIO_s_mem());
  int ok = bio != NULL && PEM_write_bio(bio, label, "", der, der_length) > 0;
  OPENSSL_free(der);
  char* data = NULL;
  /* This only lends a pointer into the BIO's memory, without a terminator, so the text must be
     copied before BIO_free. */
  long length = ok ? BIO_get_mem_data(bio, &data) : 0;
  if (ok && length > 0) {
    *pem = AllocOrAbort((size_t)length + 1);
    memcpy(*pem, data, (size_t)length);
  } else {
    ok = 0;
  }
  BIO_free(bio);
  return ok ? 0 : -1;
}

int QORint_Int2Pem(const ASN1_ITEM* item, const char* label, const void* object, char** pem) {
  QOR_TRACE_ENTER();
  if (item == NULL || label == NULL || object == NULL || pem == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  int rc = WritePem(item, label, object, pem);
  if (rc == 0)
    QOR_TRACE_MSG("delka PEM: %u", (unsigned)strlen(*pem));
  else
    QOR_TRACE_SSLERR();
  QOR_TRACE_LEAVE();
  return rc;
}

int QORint_Der2Pem(const ASN1_ITEM* item, const char* label, const unsigned char* der, long length,
                   char** pem, void** object) {
  QOR_TRACE_ENTER();
  if (item == NULL || label == NULL || der == NULL || length <= 0) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  QOR_TRACE_MSG("delka DER: %li", length);
  const unsigned char* p = der;
  ASN1_VALUE* value = ASN1_item_d2i(NULL, &p, length, item);
  int rc = value != NULL ? 0 : -1;
  if (rc != 0) QOR_TRACE_SSLERR();
  /* The PEM is written from the decoded object, not from the input bytes. If that fails, the
     object is freed below and *object stays untouched. */
  if (rc == 0 && pem != NULL) rc = QORint_Int2Pem(item, label, value, pem);
  if (rc == 0 && object != NULL)
    *object = value;
  else
    ASN1_item_free(value, item);
  QOR_TRACE_LEAVE();
  return rc;
}

int QORint_Pem2Der(const ASN1_ITEM* item, const char* label, const char* pem, unsigned char** der,
                   long* length, void** object) {
  QOR_TRACE_ENTER();
  if (item == NULL || label == NULL || pem == NULL || (der != NULL && length == NULL)) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  QOR_TRACE_MSG("delka PEM: %u", (unsigned)strlen(pem));
  ASN1_VALUE* value = NULL;
  unsigned char* data = NULL;
  long data_length = 0;
  BIO* bio = BIO_new_mem_buf(pem, -1);
  /* Blocks with other labels are skipped until one matches. */
  if (bio != NULL && PEM_bytes_read_bio(&data, &data_length, NULL, label, bio, NoPassword, NULL) > 0) {
    /* The decoder advances p past the object, while data must keep the start of the block for
       OPENSSL_free. */
    const unsigned char* p = data;
    value = ASN1_item_d2i(NULL, &p, data_length, item);
  }
  OPENSSL_free(data);
  BIO_free(bio);
  int rc = value != NULL ? 0 : -1;
  /* The DER given out is a fresh encoding of the parsed object. A failure here also drops the
     object, so the caller gets all requested results or none. */
  if (rc == 0 && der != NULL) {
    unsigned char* encoded = NULL;
    int encoded_length = ASN1_item_i2d(value, &encoded, item);
    if (encoded_length > 0) {
      *der = AllocOrAbort((size_t)encoded_length + 1);
      memcpy(*der, encoded, (size_t)encoded_length);
      *length = encoded_length;
      QOR_TRACE_MSG("delka DER: %li", *length);
    } else {
      rc = -1;
    }
    OPENSSL_free(encoded);
  }
  if (rc != 0) QOR_TRACE_SSLERR();
  if (rc == 0 && object != NULL)
    *object = value;
  else
    ASN1_item_free(value, item);
  QOR_TRACE_LEAVE();
  return rc;
}

int QORint_ReadBio(BIO* bio, unsigned char** out) {
  if (out) *out = NULL;
  if (bio == NULL) return -1;
  unsigned char chunk[QOR_READ_CHUNK];
  unsigned char* buffer = NULL;
  size_t size = 0, total = 0;
  for (;;) {
    int n = BIO_read(bio, chunk, sizeof(chunk));
    if (n < 0) {
      /* An empty writable memory BIO answers -1 with the retry flag at its end. */
      if (BIO_eof(bio))
        n = 0;
      else {
        free(buffer);
        return -1;
      }
    }
    /* The total is returned as an int, so larger inputs are refused before anything more is
       copied. */
    if (total + (size_t)n > INT_MAX) {
      free(buffer);
      return -1;
    }
    if (out != NULL && n > 0) {
      /* The buffer starts at one chunk and doubles. For 10000 bytes the reads give 4096, 4096 and
         1808, and the size goes 4096, 8192, 16384. */
      if (buffer == NULL) {
        size = QOR_READ_CHUNK;
        buffer = AllocOrAbort(size);
      }
      while (total + (size_t)n > size) size *= 2;
      unsigned char* grown = realloc(buffer, size);
      if (grown == NULL) abort();
      buffer = grown;
      memcpy(buffer + total, chunk, (size_t)n);
    }
    total += (size_t)n;
    /* A read shorter than a chunk ends the loop. Input of exactly 4096 bytes needs a second read,
       which gives 0. */
    if (n < QOR_READ_CHUNK) break;
  }
  if (out)
    *out = buffer;
  else
    free(buffer);
  return (int)total;
}

int QORint_Hash(const unsigned char* data, int length, int nid, unsigned char** digest) {
  QOR_TRACE_ENTER();
  if (data == NULL || length <= 0 || digest == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  const EVP_MD* md = NULL;
  switch (nid) {
    case NID_sha1:
      md = EVP_sha1();
      break;
    case NID_sha256:
      md = EVP_sha256();
      break;
    case NID_sha384:
      md = EVP_sha384();
      break;
    case NID_sha512:
      md = EVP_sha512();
      break;
    default: {
      const char* name = OBJ_nid2sn(nid);
      QOR_TRACE_ERR("nepodporovany hash algoritmus '%s'", name ? name : "UNDEF");
      QOR_TRACE_LEAVE();
      return -1;
    }
  }
  /* Sized for the largest digest; EVP_Digest reports the real length, such as 32 for SHA-256, and
     only that much is copied. */
  unsigned char md_value[EVP_MAX_MD_SIZE];
  unsigned int md_length = 0;
  if (!EVP_Digest(data, (size_t)length, md_value, &md_length, md, NULL)) {
    QOR_TRACE_SSLERR();
    QOR_TRACE_LEAVE();
    return -1;
  }
  *digest = AllocOrAbort(md_length);
  memcpy(*digest, md_value, md_length);
  QOR_TRACE_LEAVE();
  return (int)md_length;
}

int QORint_ReqExMatch(const char* text, const char* pattern) {
  (void)text;
  (void)pattern;
  QOR_TRACE_ENTER();
  QOR_TRACE_ERR("WIN32 neni podporovan");
  QOR_TRACE_MSG("rc=%i", -1);
  QOR_TRACE_LEAVE();
  return -1;
}

int QORint_Asn1StringBytes(const ASN1_STRING* string, unsigned char** out) {
  if (out == NULL) return 0;
  *out = NULL;
  /* NULL and empty strings end alike, with *out NULL and a length of 0. */
  int length = string ? ASN1_STRING_length(string) : 0;
  if (length <= 0) return 0;
  *out = AllocOrAbort((size_t)length);
  memcpy(*out, ASN1_STRING_get0_data(string), (size_t)length);
  return length;
}

int QORint_Asn1StringText(const ASN1_STRING* string, char** out) {
  if (out == NULL) return 0;
  *out = NULL;
  int length = string ? ASN1_STRING_length(string) : 0;
  if (length <= 0) return 0;
  *out = AllocOrAbort((size_t)length + 1);
  /* The length counts copied bytes, so a string with zero bytes inside has a shorter strlen than
     the value returned. */
  memcpy(*out, ASN1_STRING_get0_data(string), (size_t)length);
  return length;
}

int QORint_ObjectOid(const ASN1_OBJECT* object, char** out) {
  if (out == NULL) return 0;
  *out = NULL;
  char text[256];
  int length = object ? OBJ_obj2txt(text, sizeof(text), object, 1) : 0;
  /* OBJ_obj2txt returns the length of the full text even when it had to cut it, so anything above
     255 means text is incomplete. */
  if (length <= 0 || length > 255) return 0;
  *out = AllocOrAbort((size_t)length + 1);
  memcpy(*out, text, (size_t)length);
  return length;
}
