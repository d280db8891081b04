/* QOR_PARAM open/close pairs for keys, certificates, certificate stacks and PKCS#7. */
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <string.h>

#include "opensslext/qor_param.h"
#include "opensslext/qor_trace.h"

/* Converts between QOR_PARAM records and OpenSSL keys, certificates, certificate stacks and PKCS#7
   objects. The public open and close functions pick one of four constant ObjectType tables and
   pass it to OpenObject or CloseObject, which hold the shared rules on modes, ownership and
   tracing. Reading opens a BIO, runs the table's decode and closes the BIO; writing starts from an
   empty object that the caller fills, and close encodes and frees it. A parameter that already
   holds the right kind of object bypasses the BIO both ways. PKCS#12 can be read but not written. */
typedef struct {
  pem_password_cb* callback;
  const char* password;
} Passphrase;

/* Operations for one kind of object, untyped so that OpenObject and CloseObject serve all four.
   decode returns a new object or NULL; encode returns nonzero on success and leaves the object to
   its caller. */
typedef struct {
  /* Parameter kind whose data pointer already is such an object, so nothing is decoded or encoded. */
  int ready_kind;
  void* (*create)(void);
  void* (*decode)(BIO* bio, int encoding, const Passphrase* pass);
  int (*encode)(BIO* bio, int encoding, void* object, const Passphrase* pass);
  void (*destroy)(void* object);
} ObjectType;

/* Never lets OpenSSL prompt on a terminal when no password was given. */
static int NoPassword(char* buffer, int size, int rwflag, void* user) {
  (void)buffer;
  (void)size;
  (void)rwflag;
  (void)user;
  /* A negative length makes the PEM reader fail on encrypted data. */
  return -1;
}

/* PKCS#12 data parsed with the caller's password; the parts asked for. */
static int ReadPkcs12(BIO* bio, const Passphrase* pass, EVP_PKEY** key, X509** cert, STACK_OF(X509) * *ca) {
  char buffer[256] = {0};
  const char* password = NULL;
  if (pass != NULL && pass->callback != NULL) {
    /* The password travels as the callback's user pointer, as in OpenSSL's own PEM calls; 0 means
       reading. */
    int n = pass->callback(buffer, sizeof(buffer), 0, (void*)pass->password);
    /* An answer outside the buffer counts as no password. */
    if (n >= 0 && n < (int)sizeof(buffer)) {
      /* n is at most 255 here, so the terminator stays inside the buffer. */
      buffer[n] = '\0';
      password = buffer;
    }
  } else if (pass != NULL && pass->password != NULL) {
    /* At most 255 bytes are copied, so the zeroed last byte still ends the string. */
    strncpy(buffer, pass->password, sizeof(buffer) - 1);
    password = buffer;
  }
  PKCS12* p12 = d2i_PKCS12_bio(bio, NULL);
  EVP_PKEY* parsed_key = NULL;
  X509* parsed_cert = NULL;
  STACK_OF(X509)* parsed_ca = NULL;
  /* The three results start as NULL, so they are defined even when p12 is NULL and the parse is
     skipped. */
  int ok = p12 != NULL && PKCS12_parse(p12, password, &parsed_key, &parsed_cert, &parsed_ca) == 1;
  /* Has to follow the parse, because password may point into buffer. Unlike a plain memset, this
     call is not optimised away. */
  OPENSSL_cleanse(buffer, sizeof(buffer));
  PKCS12_free(p12);
  /* Each parsed part is either handed to the caller, who then owns it, or freed here because it
     was not asked for. */
  if (key)
    *key = parsed_key;
  else
    EVP_PKEY_free(parsed_key);
  if (cert)
    *cert = parsed_cert;
  else
    X509_free(parsed_cert);
  if (ca)
    *ca = parsed_ca;
  else
    sk_X509_pop_free(parsed_ca, X509_free);
  return ok ? 0 : -1;
}

/* Keys */
static void* KeyCreate(void) { return EVP_PKEY_new(); }
static void KeyDestroy(void* object) { EVP_PKEY_free(object); }

/* pass must not be NULL here, though both its fields may be. */
static void* KeyDecode(BIO* bio, int encoding, const Passphrase* pass) {
  EVP_PKEY* key = NULL;
  if (encoding == QOR_PARAM_PEM) {
    pem_password_cb* callback = pass->callback;
    /* With a NULL callback OpenSSL takes the user pointer as the passphrase, and prompts if that
       is NULL too; only this last case needs NoPassword. */
    if (callback == NULL && pass->password == NULL) callback = NoPassword;
    key = PEM_read_bio_PrivateKey(bio, NULL, callback, (void*)pass->password);
  } else if (encoding == QOR_PARAM_DER) {
    key = d2i_PrivateKey_bio(bio, NULL);
  } else if (encoding == QOR_PARAM_PKCS12) {
    /* The result can be ignored: on failure key is NULL, which is what the caller tests. */
    ReadPkcs12(bio, pass, &key, NULL, NULL);
  }
  return key;
}

/* Returns 0 for encodings other than PEM and DER, which CloseObject reports as a failure. */
static int KeyEncode(BIO* bio, int encoding, void* object, const Passphrase* pass) {
  if (encoding == QOR_PARAM_PEM) {
    if (pass->callback == NULL && pass->password == NULL)
      return PEM_write_bio_PrivateKey(bio, object, NULL, NULL, 0, NULL, NULL) == 1;
    /* Encrypted PKCS#8 with AES-256-CBC: read back by the PEM key reader with the
       same password. */
    return PEM_write_bio_PKCS8PrivateKey(bio, object, EVP_aes_256_cbc(), NULL, 0, pass->callback,
                                         (void*)pass->password) == 1;
  }
  if (encoding == QOR_PARAM_DER) return i2d_PrivateKey_bio(bio, object) == 1;
  return 0;
}

/* Certificates */
static void* CertCreate(void) { return X509_new(); }
static void CertDestroy(void* object) { X509_free(object); }

static void* CertDecode(BIO* bio, int encoding, const Passphrase* pass) {
  (void)pass;
  X509* cert = NULL;
  if (encoding == QOR_PARAM_PEM) {
    cert = PEM_read_bio_X509(bio, NULL, NoPassword, NULL);
  } else if (encoding == QOR_PARAM_DER) {
    cert = d2i_X509_bio(bio, NULL);
  } else if (encoding == QOR_PARAM_PKCS12) {
    /* Without password: the key's certificate, else the first other certificate. */
    STACK_OF(X509)* ca = NULL;
    /* sk_X509_num gives -1 for a NULL stack, so absent extra certificates need no test of their
       own. The shift takes the certificate out of ca, so the release below does not free the one
       returned. */
    if (ReadPkcs12(bio, NULL, NULL, &cert, &ca) == 0 && cert == NULL && sk_X509_num(ca) > 0)
      cert = sk_X509_shift(ca);
    sk_X509_pop_free(ca, X509_free);
  }
  return cert;
}

static int CertEncode(BIO* bio, int encoding, void* object, const Passphrase* pass) {
  (void)pass;
  if (encoding == QOR_PARAM_PEM) return PEM_write_bio_X509(bio, object) == 1;
  if (encoding == QOR_PARAM_DER) return i2d_X509_bio(bio, object) == 1;
  return 0;
}

/* Certificate stacks */
static void* StackCreate(void) { return sk_X509_new_null(); }
/* Frees the certificates together with the stack that holds them. */
static void StackDestroy(void* object) { sk_X509_pop_free(object, X509_free); }

/* Input without a readable certificate gives an empty stack rather than NULL; NULL means an
   unsupported encoding or a failed allocation. */
static void* StackDecode(BIO* bio, int encoding, const Passphrase* pass) {
  STACK_OF(X509)* stack = NULL;
  if (encoding == QOR_PARAM_PKCS12) {
    /* Every certificate of the PKCS#12 data, the key's first. */
    X509* cert = NULL;
    STACK_OF(X509)* ca = NULL;
    stack = sk_X509_new_null();
    if (stack != NULL && ReadPkcs12(bio, NULL, NULL, &cert, &ca) == 0) {
      /* A successful push hands the certificate to stack; after a failed one it is still ours to
         free. */
      if (cert != NULL && !sk_X509_push(stack, cert)) X509_free(cert);
      /* Taking from the front keeps the order of ca, and emptying it leaves only the bare stack to
         release. */
      while (sk_X509_num(ca) > 0) {
        X509* next = sk_X509_shift(ca);
        if (!sk_X509_push(stack, next)) X509_free(next);
      }
    }
    sk_X509_pop_free(ca, X509_free);
    return stack;
  }
  if (encoding != QOR_PARAM_PEM && encoding != QOR_PARAM_DER) return NULL;
  stack = sk_X509_new_null();
  if (stack == NULL) return NULL;
  X509* cert;
  /* PEM or DER certificates simply follow one another. With three in the input, the fourth attempt
     fails and ends the loop; a certificate that cannot be decoded ends it as well. */
  while ((cert = CertDecode(bio, encoding, pass)) != NULL) {
    if (!sk_X509_push(stack, cert)) {
      X509_free(cert);
      break;
    }
  }
  ERR_get_error(); /* the end-of-input error of the last attempt */
  return stack;
}

/* Writes the certificates back to back with no outer structure, the form StackDecode reads one by
   one. */
static int StackEncode(BIO* bio, int encoding, void* object, const Passphrase* pass) {
  STACK_OF(X509)* stack = object;
  for (int i = 0; i < sk_X509_num(stack); ++i)
    if (!CertEncode(bio, encoding, sk_X509_value(stack, i), pass)) return 0;
  /* Decides the result for an empty stack, where the loop never runs: PEM and DER succeed with
     nothing written, other encodings fail. */
  return encoding == QOR_PARAM_PEM || encoding == QOR_PARAM_DER;
}

/* PKCS#7 */
static void* Pkcs7Create(void) { return PKCS7_new(); }
static void Pkcs7Destroy(void* object) { PKCS7_free(object); }

static void* Pkcs7Decode(BIO* bio, int encoding, const Passphrase* pass) {
  (void)pass;
  if (encoding == QOR_PARAM_PEM) return PEM_read_bio_PKCS7(bio, NULL, NoPassword, NULL);
  if (encoding == QOR_PARAM_DER) return d2i_PKCS7_bio(bio, NULL);
  return NULL;
}

static int Pkcs7Encode(BIO* bio, int encoding, void* object, const Passphrase* pass) {
  (void)pass;
  if (encoding == QOR_PARAM_PEM) return PEM_write_bio_PKCS7(bio, object) == 1;
  if (encoding == QOR_PARAM_DER) return i2d_PKCS7_bio(bio, object) == 1;
  return 0;
}

/* The initialisers follow the field order of ObjectType. Objects pass as void*, so the compiler
   cannot notice a function that belongs to another kind. */
static const ObjectType kKey = {QOR_PARAM_EVP_PKEY, KeyCreate, KeyDecode, KeyEncode, KeyDestroy};
static const ObjectType kCert = {QOR_PARAM_X509, CertCreate, CertDecode, CertEncode, CertDestroy};
static const ObjectType kStack = {QOR_PARAM_X509_STACK, StackCreate, StackDecode, StackEncode, StackDestroy};
static const ObjectType kPkcs7 = {QOR_PARAM_PKCS7, Pkcs7Create, Pkcs7Decode, Pkcs7Encode, Pkcs7Destroy};

static void* OpenObject(const ObjectType* type, QOR_PARAM* param, int mode, const Passphrase* pass,
                        const char* function) {
  QOR_TRACE_ENTER_IF_SWITCH();
  void* object = NULL;
  if (param == NULL) {
    QOR_TRACE_ERR("%s: parametry funkce", function);
  } else if (mode == QOR_PARAM_READ) {
    if (QOR_PARAM_KIND(param->type) == type->ready_kind) {
      /* Borrowed, not copied: the object stays with the parameter, and CloseObject in read mode
         leaves it alone. */
      object = param->data;
    } else {
      /* An object kind other than the table's own gets no BIO: a certificate parameter (6) given
         to the key functions (5) ends as NULL. */
      BIO* bio = QOR_Param_BioOpen(param, QOR_PARAM_READ);
      if (bio != NULL) {
        object = type->decode(bio, QOR_PARAM_ENCODING(param->type), pass);
        QOR_Param_BioClose(param, QOR_PARAM_READ, bio);
      }
      if (object == NULL) QOR_TRACE_SSLERR();
    }
  } else if (mode == QOR_PARAM_WRITE) {
    /* The parameter itself is not touched until CloseObject stores the result in it. */
    object = type->create();
    if (object == NULL) QOR_TRACE_SSLERR();
  } else if (mode != QOR_PARAM_NONE) {
    QOR_TRACE_ERR("%s: nepodporovana hodnota parametru: flag=%i", function, mode);
  }
  QOR_TRACE_LEAVE();
  return object;
}

static int CloseObject(const ObjectType* type, QOR_PARAM* param, int mode, void* object,
                       const Passphrase* pass, const char* function) {
  QOR_TRACE_ENTER_IF_SWITCH();
  int rc = 0;
  int ready = param != NULL && QOR_PARAM_KIND(param->type) == type->ready_kind;
  if (param == NULL || object == NULL) {
    QOR_TRACE_ERR("%s: parametry funkce", function);
    rc = -1;
  } else if (mode == QOR_PARAM_READ) {
    /* Frees what decode made; a ready object still belongs to the parameter. */
    if (!ready) type->destroy(object);
  } else if (ready) {
    /* The object itself is handed over, so the caller must not free it separately while the
       parameter refers to it. */
    param->data = object;
    param->length = 4;
  } else {
    BIO* bio = QOR_Param_BioOpen(param, QOR_PARAM_WRITE);
    int encoded = bio != NULL && type->encode(bio, QOR_PARAM_ENCODING(param->type), object, pass);
    /* Freed whether or not encoding worked, so the caller must not use the object after an output
       close, even one that returned -1. */
    type->destroy(object);
    /* Kept apart from the encoding result so that the BIO is closed after a failed encode too. */
    int closed = bio != NULL && QOR_Param_BioClose(param, QOR_PARAM_WRITE, bio) == 0;
    if (!encoded || !closed) {
      QOR_TRACE_SSLERR();
      rc = -1;
    }
  }
  QOR_TRACE_LEAVE();
  return rc;
}

EVP_PKEY* QOR_Param_EvpOpen(QOR_PARAM* param, int mode, pem_password_cb* callback, const char* password) {
  Passphrase pass = {callback, password};
  /* pass can live on the stack because it is used only during the call. __func__ makes trace
     messages name the public function. */
  return OpenObject(&kKey, param, mode, &pass, __func__);
}

int QOR_Param_EvpClose(QOR_PARAM* param, int mode, pem_password_cb* callback, const char* password,
                       EVP_PKEY* key) {
  Passphrase pass = {callback, password};
  return CloseObject(&kKey, param, mode, key, &pass, __func__);
}

/* For kinds that take no password; decode and encode still receive a valid pointer. */
static const Passphrase kNoPass = {NULL, NULL};

X509* QOR_Param_X509Open(QOR_PARAM* param, int mode) {
  return OpenObject(&kCert, param, mode, &kNoPass, __func__);
}

int QOR_Param_X509Close(QOR_PARAM* param, int mode, X509* certificate) {
  return CloseObject(&kCert, param, mode, certificate, &kNoPass, __func__);
}

STACK_OF(X509) * QOR_Param_X509StackOpen(QOR_PARAM* param, int mode) {
  return OpenObject(&kStack, param, mode, &kNoPass, __func__);
}

int QOR_Param_X509StackClose(QOR_PARAM* param, int mode, STACK_OF(X509) * stack) {
  return CloseObject(&kStack, param, mode, stack, &kNoPass, __func__);
}

PKCS7* QOR_Param_Pkcs7Open(QOR_PARAM* param, int mode) {
  return OpenObject(&kPkcs7, param, mode, &kNoPass, __func__);
}

int QOR_Param_Pkcs7Close(QOR_PARAM* param, int mode, PKCS7* pkcs7) {
  return CloseObject(&kPkcs7, param, mode, pkcs7, &kNoPass, __func__);
}
