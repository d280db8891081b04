/* Public-key helpers: key algorithm OID, SHA-1 of an RSA modulus. */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <stdlib.h>
#include <string.h>

#include "opensslext/qor_int.h"
#include "opensslext/qor_trace.h"

/* Writes a public key's algorithm as a dotted OID, and the SHA-1 digest of an RSA modulus, into
   buffers owned by the caller. Both functions answer -1 on failure and a length on success, and
   close their trace record before returning. They share no state and need no order of calls. */
int QOR_X509PubKey_AlgorithmID(X509_PUBKEY* key, char* buffer, int size) {
  QOR_TRACE_ENTER();
  if (key == NULL || buffer == NULL || size <= 0) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  ASN1_OBJECT* algorithm = NULL;
  char text[4096];
  int length = -1;
  if (X509_PUBKEY_get0_param(&algorithm, NULL, NULL, NULL, key) == 1 && algorithm != NULL)
    length = OBJ_obj2txt(text, sizeof(text), algorithm, 1);
  if (length <= 0 || length >= (int)sizeof(text)) {
    QOR_TRACE_SSLERR();
    QOR_TRACE_LEAVE();
    return -1;
  }
  /* The length leaves out the terminator: 20 characters need a size of 21. */
  if (length >= size) {
    QOR_TRACE_ERR("nedostatek mista pro vystup: je potreba %ib", length + 1);
    QOR_TRACE_LEAVE();
    return -1;
  }
  memcpy(buffer, text, (size_t)length + 1);
  QOR_TRACE_LEAVE();
  return length;
}

/* The result is the modulus length, not the digest's: a 2048-bit key gives 256 while output
   receives 20 bytes. */
int QOR_X509PubKey_SHA1_PublicModulus(EVP_PKEY* key, unsigned char* output, int size) {
  QOR_TRACE_ENTER();
  if (key == NULL || output == NULL || size < 20) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    QOR_TRACE_ERR("je podporovan pouze RSA klic");
    QOR_TRACE_LEAVE();
    return -1;
  }
  BIGNUM* modulus = NULL;
  int length = -1;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus) == 1) {
    int bytes = BN_num_bytes(modulus);
    unsigned char* data = malloc((size_t)bytes + 1);
    if (data == NULL) abort();
    /* BN_bn2bin writes big-endian bytes without the leading zero a DER INTEGER may carry. */
    BN_bn2bin(modulus, data);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_Digest(data, (size_t)bytes, digest, &digest_length, EVP_sha1(), NULL)) {
      memcpy(output, digest, 20);
      length = bytes;
    }
    free(data);
  }
  BN_free(modulus);
  if (length < 0) QOR_TRACE_SSLERR();
  QOR_TRACE_LEAVE();
  return length;
}
