/* RFC 3161 time-stamp requests built from a hash or from data. */
#ifndef QOR_TS_REQ_H
#define QOR_TS_REQ_H

#include <openssl/bn.h>
#include <openssl/ts.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A version 1 request over the given hash. The algorithm is an OpenSSL short or long
   name; policy is a dotted OID or NULL; nonce may be NULL; certReq nonzero asks for the
   authority's certificate. New TS_REQ or NULL. */
TS_REQ* QOR_TS_CreateRequestFromHash(const unsigned char* hash, int hashLength, const char* hashAlgorithm,
                                     const char* policy, const BIGNUM* nonce, int certReq);

/* As above, over the digest of the data (short names of SHA-1 and SHA-2 only). */
TS_REQ* QOR_TS_CreateRequestFromData(const unsigned char* data, int dataLength, const char* hashAlgorithm,
                                     const char* policy, const BIGNUM* nonce, int certReq);

#ifdef __cplusplus
}
#endif

#endif
