/* QOR_PARAM: where an input comes from or an output goes to (file, FILE, memory,
   BIO or a ready OpenSSL object), and the open/close pairs that turn it into an
   OpenSSL object and back. */
#ifndef QOR_PARAM_H
#define QOR_PARAM_H

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Caller-owned record; the library never allocates or frees it. */
typedef struct QOR_PARAM {
  void* data;     /* path, FILE*, bytes, BIO* or object, by kind */
  int32_t length; /* bytes of a memory parameter (negative: NUL-terminated text); 4 for handed-over objects */
  int32_t type;   /* kind (bits 0-3) | encoding (bits 4-7) */
} QOR_PARAM;

/* Kinds */
#define QOR_PARAM_FILE 1
#define QOR_PARAM_STREAM 2
#define QOR_PARAM_MEMORY 3
#define QOR_PARAM_BIO 4
#define QOR_PARAM_EVP_PKEY 5
#define QOR_PARAM_X509 6
#define QOR_PARAM_X509_STACK 7
#define QOR_PARAM_PKCS7 8
/* Encodings */
#define QOR_PARAM_PEM 0x10
#define QOR_PARAM_DER 0x20
#define QOR_PARAM_PKCS12 0x30

#define QOR_PARAM_KIND(type) ((type)&0x0F)
#define QOR_PARAM_ENCODING(type) ((type)&0xF0)

/* Open modes: 1 read, 2 new empty object for output, 3 none. Close modes: 1 input
   (free only), any other value output (write or hand over). */
#define QOR_PARAM_READ 1
#define QOR_PARAM_WRITE 2
#define QOR_PARAM_NONE 3

BIO* QOR_Param_BioOpen(QOR_PARAM* param, int mode);
int QOR_Param_BioClose(QOR_PARAM* param, int mode, BIO* bio);
int QOR_Param_MemAddData(QOR_PARAM* param, const void* bytes, int count);
int QOR_Param_MemFree(QOR_PARAM* param);

EVP_PKEY* QOR_Param_EvpOpen(QOR_PARAM* param, int mode, pem_password_cb* callback, const char* password);
int QOR_Param_EvpClose(QOR_PARAM* param, int mode, pem_password_cb* callback, const char* password,
                       EVP_PKEY* key);
X509* QOR_Param_X509Open(QOR_PARAM* param, int mode);
int QOR_Param_X509Close(QOR_PARAM* param, int mode, X509* certificate);
STACK_OF(X509) * QOR_Param_X509StackOpen(QOR_PARAM* param, int mode);
int QOR_Param_X509StackClose(QOR_PARAM* param, int mode, STACK_OF(X509) * stack);
PKCS7* QOR_Param_Pkcs7Open(QOR_PARAM* param, int mode);
int QOR_Param_Pkcs7Close(QOR_PARAM* param, int mode, PKCS7* pkcs7);

#ifdef __cplusplus
}
#endif

#endif
