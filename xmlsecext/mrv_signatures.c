/*
 * Verifies RSA-PSS signatures with SHA-256 as a transform of the engine, computed by OpenSSL, and
 * maps signature algorithm names to digest names. The engine reaches the transform through a table
 * of functions. Initialisation starts a digest, the key is then requested and set, execution feeds
 * the input into the digest until the last block, and verification checks the finished digest
 * against the signature. These steps share the state stored behind the transform record and the
 * transform's status, which must be Finished before verification.
 */
#include "xmlsecext/mrv_signatures.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <string.h>
#include <xmlsec/keys.h>
#include <xmlsec/openssl/crypto.h>

#include "xmlsecext/mrv_errors.h"

/* The transform's own state, placed after the engine's transform record. */
typedef struct {
  /* OpenSSL's own constant description of SHA-256, so it is not freed; the two members below are
     owned and released in mrvPssFinalize. */
  const EVP_MD* digest;
  EVP_MD_CTX* digestCtx;
  EVP_PKEY* key;
} mrvPssCtx;

/* The engine allocates objSize bytes for a transform, so this size must cover its record and our
   state behind it. mrvPssGetCtx steps over the record to reach that state. */
#define MRV_PSS_SIZE (sizeof(xmlSecTransform) + sizeof(mrvPssCtx))
#define mrvPssGetCtx(transform) ((mrvPssCtx*)(((xmlSecByte*)(transform)) + sizeof(xmlSecTransform)))

static int mrvPssInitialize(xmlSecTransformPtr transform);
static void mrvPssFinalize(xmlSecTransformPtr transform);
static int mrvPssSetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq);
static int mrvPssSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key);
static int mrvPssExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx);

/* Filled by position, so the entries must stay in the order of the engine's structure. The address
   of this table is the identity of the transform. */
static xmlSecTransformKlass mrvPssKlass = {
    sizeof(xmlSecTransformKlass),            /* klassSize */
    MRV_PSS_SIZE,                            /* objSize */
    BAD_CAST "sha256-rsa-MGF1",              /* name */
    BAD_CAST MRV_XMLSEC_HREF_RSA_PSS_SHA256, /* href */
    xmlSecTransformUsageSignatureMethod,     /* usage */
    mrvPssInitialize,                        /* initialize */
    mrvPssFinalize,                          /* finalize */
    NULL,                                    /* readNode */
    NULL,                                    /* writeNode */
    mrvPssSetKeyReq,                         /* setKeyReq */
    mrvPssSetKey,                            /* setKey */
    mrvXmlSecOpenSSLEvpPSSSignatureVerify,   /* verify */
    xmlSecTransformDefaultGetDataType,       /* getDataType */
    xmlSecTransformDefaultPushBin,           /* pushBin */
    xmlSecTransformDefaultPopBin,            /* popBin */
    NULL,                                    /* pushXml */
    NULL,                                    /* popXml */
    mrvPssExecute,                           /* execute */
    NULL,                                    /* reserved0 */
    NULL,                                    /* reserved1 */
};

xmlSecTransformId mrvXmlSecOpenSSLTransformRsaPssSha256GetKlass(void) { return &mrvPssKlass; }

/* Checks identity and size before anyone reaches past the engine's record; on another transform
   the memory there would not be ours. */
static int mrvPssCheckId(xmlSecTransformPtr transform) {
  return transform != NULL && transform->id == &mrvPssKlass &&
         xmlSecTransformCheckSize(transform, MRV_PSS_SIZE);
}

static int mrvPssInitialize(xmlSecTransformPtr transform) {
  mrvPssCtx* ctx;
  mrvXmlSecRequire(mrvPssCheckId(transform), -1);
  ctx = mrvPssGetCtx(transform);
  /* Zeroed before anything can fail, so that mrvPssFinalize finds null pointers, which OpenSSL's
     free functions accept, after an incomplete start. */
  memset(ctx, 0, sizeof(*ctx));
  ctx->digest = EVP_sha256();
  ctx->digestCtx = EVP_MD_CTX_new();
  if (ctx->digestCtx == NULL || EVP_DigestInit_ex(ctx->digestCtx, ctx->digest, NULL) != 1) {
    mrvXmlSecReport("EVP_DigestInit_ex", XMLSEC_ERRORS_R_CRYPTO_FAILED, " ");
    return -1;
  }
  return 0;
}

static void mrvPssFinalize(xmlSecTransformPtr transform) {
  mrvPssCtx* ctx;
  /* A plain return, because the requirement macro returns a value and this function has none. */
  if (!mrvPssCheckId(transform)) return;
  ctx = mrvPssGetCtx(transform);
  EVP_MD_CTX_free(ctx->digestCtx);
  EVP_PKEY_free(ctx->key);
  memset(ctx, 0, sizeof(*ctx));
}

/* Tells the engine which key to look for: an RSA key, private for signing and public for any other
   operation. A signing request gets an answer here, but mrvPssExecute refuses to run it. */
static int mrvPssSetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq) {
  mrvXmlSecRequire(mrvPssCheckId(transform), -1);
  mrvXmlSecRequire(keyReq != NULL, -1);
  keyReq->keyId = xmlSecOpenSSLKeyDataRsaId;
  if (transform->operation == xmlSecTransformOperationSign) {
    keyReq->keyType = xmlSecKeyDataTypePrivate;
    keyReq->keyUsage = xmlSecKeyUsageSign;
  } else {
    keyReq->keyType = xmlSecKeyDataTypePublic;
    keyReq->keyUsage = xmlSecKeyUsageVerify;
  }
  return 0;
}

static int mrvPssSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key) {
  mrvPssCtx* ctx;
  EVP_PKEY* pkey;
  mrvXmlSecRequire(mrvPssCheckId(transform), -1);
  mrvXmlSecRequire(key != NULL, -1);
  ctx = mrvPssGetCtx(transform);
  pkey = xmlSecOpenSSLKeyDataRsaGetEvp(xmlSecKeyGetValue(key));
  /* The key data keeps its own reference to the key, so one more is taken for this transform and
     given back in mrvPssFinalize. */
  if (pkey == NULL || EVP_PKEY_up_ref(pkey) != 1) {
    mrvXmlSecReport("xmlSecOpenSSLKeyDataRsaGetEvp", XMLSEC_ERRORS_R_XMLSEC_FAILED, " ");
    return -1;
  }
  /* The former key is released only after the new one is held. Setting the same key twice
     therefore works, and a failure above leaves the former key in place. */
  EVP_PKEY_free(ctx->key);
  ctx->key = pkey;
  return 0;
}

/* Adds the waiting input to the digest and produces no output. Blocks of 100 and 40 bytes, the
   second with last set, give a digest over 140 bytes and the status Finished. */
static int mrvPssExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx) {
  mrvPssCtx* ctx;
  xmlSecBufferPtr in;
  xmlSecSize inSize;
  mrvXmlSecRequire(mrvPssCheckId(transform), -1);
  mrvXmlSecRequire(transformCtx != NULL, -1);
  ctx = mrvPssGetCtx(transform);
  mrvXmlSecRequire(ctx->digestCtx != NULL, -1);
  if (transform->operation != xmlSecTransformOperationVerify) {
    mrvXmlSecReport("sha256-rsa-MGF1", XMLSEC_ERRORS_R_INVALID_OPERATION, "only verification is supported");
    return -1;
  }
  in = &(transform->inBuf);
  if (transform->status == xmlSecTransformStatusNone) transform->status = xmlSecTransformStatusWorking;
  if (transform->status == xmlSecTransformStatusWorking) {
    inSize = xmlSecBufferGetSize(in);
    if (inSize > 0) {
      if (EVP_DigestUpdate(ctx->digestCtx, xmlSecBufferGetData(in), inSize) != 1) {
        mrvXmlSecReport("EVP_DigestUpdate", XMLSEC_ERRORS_R_CRYPTO_FAILED, " ");
        return -1;
      }
      /* Input already digested must leave the buffer, or the next call would count it again. */
      if (xmlSecBufferRemoveHead(in, inSize) < 0) {
        mrvXmlSecReport("xmlSecBufferRemoveHead", XMLSEC_ERRORS_R_XMLSEC_FAILED, " ");
        return -1;
      }
    }
    if (last) transform->status = xmlSecTransformStatusFinished;
  } else if (transform->status == xmlSecTransformStatusFinished) {
    /* Further calls after the last block are allowed as long as they bring no new data, which
       could no longer enter the digest. */
    mrvXmlSecRequire(xmlSecBufferGetSize(in) == 0, -1);
  } else {
    mrvXmlSecReport("sha256-rsa-MGF1", XMLSEC_ERRORS_R_INVALID_STATUS, "status=%d", (int)transform->status);
    return -1;
  }
  return 0;
}

/* Finishes a copy of the running digest; the running context stays as it is. */
static int mrvPssDigest(mrvPssCtx* ctx, unsigned char* digest, unsigned int* digestSize) {
  /* EVP_DigestFinal_ex ends the context it is given, hence the copy. Freeing it is right on every
     path, since a failed allocation leaves NULL. */
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  int ok = copy != NULL && EVP_MD_CTX_copy_ex(copy, ctx->digestCtx) == 1 &&
           EVP_DigestFinal_ex(copy, digest, digestSize) == 1;
  EVP_MD_CTX_free(copy);
  return ok;
}

/* Compares the signature in data with the digest gathered by mrvPssExecute. Returning 0 means only
   that the check was carried out: the caller must read the status, Ok for a match and Fail for a
   mismatch. On -1 the status is not changed. */
int mrvXmlSecOpenSSLEvpPSSSignatureVerify(xmlSecTransformPtr transform, const xmlSecByte* data,
                                          xmlSecSize dataSize, xmlSecTransformCtxPtr transformCtx) {
  mrvPssCtx* ctx;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  EVP_PKEY_CTX* pkeyCtx;
  int result;
  mrvXmlSecRequire(mrvPssCheckId(transform), -1);
  mrvXmlSecRequire(transform->operation == xmlSecTransformOperationVerify, -1);
  mrvXmlSecRequire(transform->status == xmlSecTransformStatusFinished, -1);
  mrvXmlSecRequire(data != NULL, -1);
  mrvXmlSecRequire(transformCtx != NULL, -1);
  ctx = mrvPssGetCtx(transform);
  mrvXmlSecRequire(ctx->digestCtx != NULL, -1);
  mrvXmlSecRequire(ctx->key != NULL, -1);

  if (!mrvPssDigest(ctx, digest, &digestSize)) {
    /* Handled like a mismatch: the status becomes Fail and the function returns 0. */
    result = 0;
  } else {
    pkeyCtx = EVP_PKEY_CTX_new(ctx->key, NULL);
    /* The order matters: padding and digest can be set only after EVP_PKEY_verify_init. Without
       the padding call OpenSSL would check an RSA key's signature as PKCS #1 v1.5. */
    if (pkeyCtx == NULL || EVP_PKEY_verify_init(pkeyCtx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pkeyCtx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(pkeyCtx, ctx->digest) != 1) {
      result = -1;
    } else {
      /* Takes the finished digest, not the message. It gives 1 for a match and 0 for a mismatch;
         other values are errors and lead to the -1 at the end. */
      result = EVP_PKEY_verify(pkeyCtx, data, dataSize, digest, digestSize);
    }
    EVP_PKEY_CTX_free(pkeyCtx);
  }
  if (result == 1) {
    transform->status = xmlSecTransformStatusOk;
    return 0;
  }
  if (result == 0) {
    mrvXmlSecReport("EVP_VerifyFinal", XMLSEC_ERRORS_R_DATA_NOT_MATCH, "signature do not match");
    transform->status = xmlSecTransformStatusFail;
    return 0;
  }
  mrvXmlSecReport("EVP_VerifyFinal", XMLSEC_ERRORS_R_CRYPTO_FAILED, " ");
  return -1;
}

/* Finds the digest that belongs to a signature algorithm by exact, case-sensitive comparison. The
   result points to constant text and must not be freed. An unknown name gives NULL without a
   report, a null one NULL with a report. */
const xmlChar* mrvXmlSecGetDigestHrefFromSignatureHref(const xmlChar* href) {
  /* A table, because the digest name cannot be derived from the signature name: rsa-sha256 leads
     to xmlenc#sha256, but rsa-sha384 to xmldsig-more#sha384. */
  static const struct {
    const char* signature;
    const char* digest;
  } map[] = {
      {"http://www.w3.org/2000/09/xmldsig#dsa-sha1", "http://www.w3.org/2000/09/xmldsig#sha1"},
      {"http://www.w3.org/2000/09/xmldsig#hmac-sha1", "http://www.w3.org/2000/09/xmldsig#sha1"},
      {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", "http://www.w3.org/2000/09/xmldsig#sha1"},
      {"http://www.w3.org/2001/04/xmldsig-more#hmac-sha224", "http://www.w3.org/2001/04/xmldsig-more#sha224"},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha224", "http://www.w3.org/2001/04/xmldsig-more#sha224"},
      {"http://www.w3.org/2001/04/xmldsig-more#hmac-sha256", "http://www.w3.org/2001/04/xmlenc#sha256"},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", "http://www.w3.org/2001/04/xmlenc#sha256"},
      {MRV_XMLSEC_HREF_RSA_PSS_SHA256, "http://www.w3.org/2001/04/xmlenc#sha256"},
      {"http://www.w3.org/2001/04/xmldsig-more#hmac-sha384", "http://www.w3.org/2001/04/xmldsig-more#sha384"},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", "http://www.w3.org/2001/04/xmldsig-more#sha384"},
      {"http://www.w3.org/2001/04/xmldsig-more#hmac-sha512", "http://www.w3.org/2001/04/xmlenc#sha512"},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", "http://www.w3.org/2001/04/xmlenc#sha512"},
      {"http://www.w3.org/2001/04/xmldsig-more#hmac-md5", "http://www.w3.org/2001/04/xmldsig-more#md5"},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-md5", "http://www.w3.org/2001/04/xmldsig-more#md5"},
      {"http://www.w3.org/2001/04/xmldsig-more#gostr34102001-gostr3411",
       "http://www.w3.org/2001/04/xmldsig-more#gostr3411"},
  };
  size_t i;
  mrvXmlSecRequire(href != NULL, NULL);
  for (i = 0; i < sizeof map / sizeof map[0]; ++i) {
    if (xmlStrcmp(href, BAD_CAST map[i].signature) == 0) return BAD_CAST map[i].digest;
  }
  return NULL;
}
