/* RFC 3161 time-stamp requests built from a hash or from data. */
#include "opensslext/qor_ts_req.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include "opensslext/qor_int.h"
#include "opensslext/qor_obj.h"
#include "opensslext/qor_trace.h"

/* The object named by an OpenSSL short name, else by a long name; NULL when unknown. */
static ASN1_OBJECT* HashObjectByName(const char* name) {
  /* The result comes from OpenSSL's built-in object table, so callers do not free it. */
  int nid = OBJ_sn2nid(name);
  if (nid == NID_undef) nid = OBJ_ln2nid(name);
  if (nid == NID_undef) return NULL;
  return OBJ_nid2obj(nid);
}

static void TraceArguments(const char* hashAlgorithm, const char* policy, const BIGNUM* nonce, int certReq) {
  QOR_TRACE_MSG("HashAlg=%s", hashAlgorithm);
  if (policy != NULL) QOR_TRACE_MSG("ReqPolicy=%s", policy);
  if (nonce != NULL) {
    /* BN_bn2dec allocates the decimal text and may return NULL; OPENSSL_free accepts that too. */
    char* text = BN_bn2dec(nonce);
    QOR_TRACE_MSG("Nonce=%s", text != NULL ? text : "?");
    OPENSSL_free(text);
  }
  QOR_TRACE_MSG("CertReq=%i", certReq);
}

/* Fills version, imprint, policy, nonce and certReq; 0 or -1. */
static int FillRequest(TS_REQ* req, ASN1_OBJECT* algorithm, const unsigned char* hash, int hashLength,
                       const char* policy, const BIGNUM* nonce, int certReq) {
  /* The result stays -1 until every setter has succeeded, so each early jump to done reports
     failure. */
  int rc = -1;
  X509_ALGOR* alg = X509_ALGOR_new();
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  ASN1_OBJECT* policyObject = NULL;
  ASN1_INTEGER* nonceValue = NULL;
  if (alg == NULL || imprint == NULL) abort();

  if (!TS_REQ_set_version(req, 1)) goto done;
  /* X509_ALGOR_set0 takes over the object it is given, hence OBJ_dup. V_ASN1_UNDEF leaves the
     algorithm parameters out altogether instead of encoding a NULL. */
  if (!X509_ALGOR_set0(alg, OBJ_dup(algorithm), V_ASN1_UNDEF, NULL)) goto done;
  if (!TS_MSG_IMPRINT_set_algo(imprint, alg)) goto done;
  if (!TS_MSG_IMPRINT_set_msg(imprint, (unsigned char*)hash, hashLength)) goto done;
  if (!TS_REQ_set_msg_imprint(req, imprint)) goto done;
  if (policy != NULL) {
    /* The 1 accepts dotted numbers alone, so a policy given by name fails here. */
    policyObject = OBJ_txt2obj(policy, 1);
    if (policyObject == NULL || !TS_REQ_set_policy_id(req, policyObject)) goto done;
  }
  if (nonce != NULL) {
    nonceValue = BN_to_ASN1_INTEGER(nonce, NULL);
    if (nonceValue == NULL || !TS_REQ_set_nonce(req, nonceValue)) goto done;
  }
  if (!TS_REQ_set_cert_req(req, certReq != 0)) goto done;
  rc = 0;
done:
  /* This cleanup runs on success as well: the TS setters store copies, so the local objects still
     belong to this function. The free functions accept the NULL of a policy or nonce that was not
     requested. */
  X509_ALGOR_free(alg);
  TS_MSG_IMPRINT_free(imprint);
  ASN1_OBJECT_free(policyObject);
  ASN1_INTEGER_free(nonceValue);
  return rc;
}

/* The algorithm name is resolved before anything is allocated, so an unknown name needs no
   cleanup. The hash is taken as given, and its bytes are copied into the request. */
TS_REQ* QOR_TS_CreateRequestFromHash(const unsigned char* hash, int hashLength, const char* hashAlgorithm,
                                     const char* policy, const BIGNUM* nonce, int certReq) {
  QOR_TRACE_ENTER();
  if (hash == NULL || hashLength <= 0 || hashAlgorithm == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  ASN1_OBJECT* algorithm = HashObjectByName(hashAlgorithm);
  if (algorithm == NULL) {
    QOR_TRACE_ERR("nepodporovany hash algoritmus '%s'", hashAlgorithm);
    QOR_TRACE_LEAVE();
    return NULL;
  }
  TraceArguments(hashAlgorithm, policy, nonce, certReq);

  TS_REQ* req = TS_REQ_new();
  if (req == NULL) abort();
  if (FillRequest(req, algorithm, hash, hashLength, policy, nonce, certReq) != 0) {
    QOR_TRACE_SSLERR();
    /* A half-filled request is dropped here, so the caller gets either a complete one or NULL. */
    TS_REQ_free(req);
    req = NULL;
  }
  QOR_TRACE_LEAVE();
  return req;
}

/* Hashes the data, then leaves the rest to QOR_TS_CreateRequestFromHash, whose own trace record
   opens while this one is still open. The returned request belongs to the caller. */
TS_REQ* QOR_TS_CreateRequestFromData(const unsigned char* data, int dataLength, const char* hashAlgorithm,
                                     const char* policy, const BIGNUM* nonce, int certReq) {
  QOR_TRACE_ENTER();
  if (data == NULL || dataLength <= 0 || hashAlgorithm == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  unsigned char* digest = NULL;
  /* The lookup takes short names alone: "SHA256" is found, while the long name "sha256" gives
     NID_undef, although the hash variant accepts both. */
  int digestLength = QORint_Hash(data, dataLength, OBJ_sn2nid(hashAlgorithm), &digest);
  TS_REQ* req = NULL;
  if (digestLength > 0) {
    req = QOR_TS_CreateRequestFromHash(digest, digestLength, hashAlgorithm, policy, nonce, certReq);
  }
  /* The request holds its own copy of the digest. If hashing left the pointer NULL, free does
     nothing. */
  free(digest);
  QOR_TRACE_LEAVE();
  return req;
}
