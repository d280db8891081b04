/* PKCS#10 request helpers: conversions, reading, and building a request in two steps. */
#include "opensslext/qor_x509req.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_hex.h"
#include "opensslext/qor_int.h"
#include "opensslext/qor_trace.h"

/* Converts PKCS#10 requests between DER and PEM, reads their key data and attributes, and
   assembles new ones around a signature made elsewhere. A body starts from a public key, gains
   subject entries one at a time and yields its to-be-signed DER. The final step copies the body
   and adds the signature algorithm and signature bits, leaving the body itself unchanged. Any
   change to the body must come before its DER is taken for signing, because the signature covers
   exactly those bytes. */
#define QOR_REQ_PEM_LABEL "CERTIFICATE REQUEST"

int QOR_X509Req_Int2PEM(const X509_REQ* request, char** pem) {
  return QORint_Int2Pem(ASN1_ITEM_rptr(X509_REQ), QOR_REQ_PEM_LABEL, request, pem);
}

int QOR_X509Req_DER2PEM(const unsigned char* der, long length, char** pem, X509_REQ** request) {
  return QORint_Der2Pem(ASN1_ITEM_rptr(X509_REQ), QOR_REQ_PEM_LABEL, der, length, pem, (void**)request);
}

int QOR_X509Req_PEM2DER(const char* pem, unsigned char** der, long* length, X509_REQ** request) {
  return QORint_Pem2Der(ASN1_ITEM_rptr(X509_REQ), QOR_REQ_PEM_LABEL, pem, der, length, (void**)request);
}

static char* DupOrAbort(const char* text) {
  char* copy = strdup(text);
  if (copy == NULL) abort();
  return copy;
}

/* Gathers everything in local buffers and writes the outputs only after all requested parts have
   succeeded, so a -1 leaves the caller's pointers untouched. A request without a readable public
   key fails even when only the signature OID is wanted. */
int QOR_X509Req_GetItems(X509_REQ* request, int* bits, unsigned char** modulusSha1, char** keyAlgorithmOid,
                         char** signatureAlgorithmOid) {
  QOR_TRACE_ENTER();
  if (request == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  EVP_PKEY* key = X509_REQ_get0_pubkey(request);
  char signature_oid[4096] = "";
  char key_oid[4096] = "";
  unsigned char modulus[20];
  int is_rsa = key != NULL && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
  int ok = key != NULL;
  if (ok && signatureAlgorithmOid != NULL) {
    const X509_ALGOR* algorithm = NULL;
    const ASN1_OBJECT* object = NULL;
    X509_REQ_get0_signature(request, NULL, &algorithm);
    if (algorithm) X509_ALGOR_get0(&object, NULL, NULL, algorithm);
    int n = object ? OBJ_obj2txt(signature_oid, sizeof(signature_oid), object, 1) : 0;
    /* The returned length is that of the full text, so a value reaching the buffer size means a
       truncated OID and is refused. */
    ok = n > 0 && n < (int)sizeof(signature_oid);
  }
  if (ok && keyAlgorithmOid != NULL)
    ok = QOR_X509PubKey_AlgorithmID(X509_REQ_get_X509_PUBKEY(request), key_oid, sizeof(key_oid)) > 0;
  if (ok && modulusSha1 != NULL && is_rsa)
    ok = QOR_X509PubKey_SHA1_PublicModulus(key, modulus, sizeof(modulus)) > 0;
  if (!ok) {
    QOR_TRACE_SSLERR();
    QOR_TRACE_LEAVE();
    return -1;
  }
  if (bits) *bits = EVP_PKEY_get_bits(key);
  if (signatureAlgorithmOid) *signatureAlgorithmOid = DupOrAbort(signature_oid);
  if (keyAlgorithmOid) *keyAlgorithmOid = DupOrAbort(key_oid);
  if (modulusSha1) {
    *modulusSha1 = NULL;
    /* For a key other than RSA the output stays NULL and the call still succeeds, so the caller
       must test the pointer. */
    if (is_rsa) {
      *modulusSha1 = malloc(sizeof(modulus));
      if (*modulusSha1 == NULL) abort();
      memcpy(*modulusSha1, modulus, sizeof(modulus));
    }
  }
  QOR_TRACE_LEAVE();
  return 0;
}

/* Hashes the contents of the public key bit string only, without the surrounding algorithm
   identifier. The 20-byte digest becomes 40 hex characters. */
int QOR_X509Req_GetSKID(const X509_REQ* request, char** hex) {
  QOR_TRACE_ENTER();
  if (request == NULL || hex == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  X509_PUBKEY* pubkey = X509_REQ_get_X509_PUBKEY((X509_REQ*)request);
  const unsigned char* key_bits = NULL;
  int key_length = 0;
  if (pubkey == NULL || !X509_PUBKEY_get0_param(NULL, &key_bits, &key_length, NULL, pubkey) ||
      key_length <= 0) {
    QOR_TRACE_ERR("zadost neobsahuje verejny klic");
    QOR_TRACE_LEAVE();
    return 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (!EVP_Digest(key_bits, (size_t)key_length, digest, &digest_length, EVP_sha1(), NULL)) {
    QOR_TRACE_SSLERR();
    QOR_TRACE_LEAVE();
    return 1;
  }
  *hex = QOR_str2hex(digest, (int)digest_length, NULL);
  if (*hex == NULL) {
    QOR_TRACE_ERR("funkce QOR_str2hex");
    QOR_TRACE_LEAVE();
    return -1;
  }
  QOR_TRACE_LEAVE();
  return 0;
}

/* The value is cleared before the search, so it is NULL both when the attribute is absent and when
   decoding fails. A type other than asn1Type gives -1, not 1. */
int QOR_X509Req_GetAttribute(const X509_REQ* request, const char* oid, const char* description, int asn1Type,
                             const ASN1_ITEM* item, void** value) {
  QOR_TRACE_ENTER();
  QOR_TRACE_MSG("atribut %s (%s)", description ? description : "", oid ? oid : "(null)");
  if (request == NULL || oid == NULL || item == NULL || value == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  *value = NULL;
  int nid = OBJ_txt2nid(oid);
  /* The search goes by NID, so an OID that OpenSSL has no NID for is reported as absent. */
  int index = nid != NID_undef ? X509_REQ_get_attr_by_NID(request, nid, -1) : -1;
  if (index < 0) {
    QOR_TRACE_MSG("zadost neobsahuje atribut");
    QOR_TRACE_LEAVE();
    return 1;
  }
  ASN1_TYPE* first = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(request, index), 0);
  int rc = -1;
  if (first != NULL && ASN1_TYPE_get(first) == asn1Type) {
    /* Decode the value's own DER with the item, whatever its type. */
    unsigned char* der = NULL;
    int length = i2d_ASN1_TYPE(first, &der);
    /* Decoding advances the pointer it is given; the separate p keeps der at the start of the
       buffer for OPENSSL_free. */
    const unsigned char* p = der;
    if (length > 0) *value = ASN1_item_d2i(NULL, &p, length, item);
    OPENSSL_free(der);
    if (*value != NULL) rc = 0;
  }
  if (rc != 0) QOR_TRACE_SSLERR();
  QOR_TRACE_LEAVE();
  return rc;
}

/* Version 0 is the encoded value of PKCS#10 version 1. The caller keeps its own reference to the
   key and still has to free it. */
X509_REQ* QOR_X509Req_RequestInfo_New(EVP_PKEY* key) {
  QOR_TRACE_ENTER();
  if (key == NULL) {
    QOR_TRACE_ERR("chybny vstupni parametr funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  X509_REQ* body = X509_REQ_new();
  if (body == NULL || !X509_REQ_set_version(body, 0) || !X509_REQ_set_pubkey(body, key)) {
    QOR_TRACE_SSLERR();
    X509_REQ_free(body);
    QOR_TRACE_LEAVE();
    return NULL;
  }
  int nid = EVP_PKEY_get_base_id(key);
  const char* name = nid != NID_undef ? OBJ_nid2ln(nid) : NULL;
  QOR_TRACE_MSG("algoritmus verejneho klice = %s", name ? name : "UNKNOWN");
  QOR_TRACE_MSG("delka klice = %db", EVP_PKEY_get_bits(key));
  QOR_TRACE_LEAVE();
  return body;
}

static int ComponentStringType(int nid) {
  if (nid == NID_serialNumber || nid == NID_countryName) return V_ASN1_PRINTABLESTRING;
  if (nid == NID_pkcs9_emailAddress) return V_ASN1_IA5STRING;
  return V_ASN1_UTF8STRING;
}

/* Works on a duplicate of the subject, so the body keeps its old subject if adding the entry
   fails. The value is stored without conversion and must therefore already be in the encoding of
   the chosen string type. */
int QOR_X509Req_RequestInfo_AddSubjectComponent(X509_REQ* body, const char* oid, const char* value) {
  QOR_TRACE_ENTER();
  if (body == NULL || oid == NULL || value == NULL || *oid == '\0' || *value == '\0') {
    QOR_TRACE_ERR("chybne vstupni parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  if (object == NULL) {
    QOR_TRACE_ERR("chybne OID '%s'", oid);
    QOR_TRACE_LEAVE();
    return -1;
  }
  int type = ComponentStringType(OBJ_obj2nid(object));
  /* The subject is replaced as a whole so that a cached encoding is never reused. */
  X509_NAME* name = X509_NAME_dup(X509_REQ_get_subject_name(body));
  /* Length -1 means a NUL-terminated value, location -1 appends at the end, and set 0 opens a new
     relative name. The body takes a copy of the name, so the duplicate is freed on both paths. */
  int ok = name != NULL &&
           X509_NAME_add_entry_by_OBJ(name, object, type, (const unsigned char*)value, -1, -1, 0) &&
           X509_REQ_set_subject_name(body, name);
  X509_NAME_free(name);
  ASN1_OBJECT_free(object);
  if (!ok) {
    QOR_TRACE_ERR("chyba pridani polozky OID='%s' hodnota='%s'", oid, value);
    QOR_TRACE_SSLMSG();
    QOR_TRACE_LEAVE();
    return -1;
  }
  QOR_TRACE_MSG("OID(%s) hodnota='%s' kodovani=%lu", oid, value, (unsigned long)type);
  QOR_TRACE_LEAVE();
  return 0;
}

/* Gives a deep copy that can be changed independently of the source. A body without a key is
   copied without one, and a failure in any step frees the partial copy and returns NULL. */
X509_REQ* QOR_X509Req_RequestInfo_Dup(const X509_REQ* body) {
  if (body == NULL) return NULL;
  /* Field by field: a body has no signature algorithm yet, so it cannot be
     round-tripped through DER as a whole request. */
  X509_REQ* copy = X509_REQ_new();
  EVP_PKEY* key = X509_REQ_get0_pubkey((X509_REQ*)body);
  int ok = copy != NULL && X509_REQ_set_version(copy, X509_REQ_get_version(body)) &&
           X509_REQ_set_subject_name(copy, X509_REQ_get_subject_name(body)) &&
           (key == NULL || X509_REQ_set_pubkey(copy, key));
  for (int i = 0; ok && i < X509_REQ_get_attr_count(body); ++i)
    ok = X509_REQ_add1_attr(copy, X509_REQ_get_attr(body, i));
  if (!ok) {
    X509_REQ_free(copy);
    copy = NULL;
  }
  return copy;
}

int QOR_X509Req_RequestInfo_GetTbs(X509_REQ* body, unsigned char** der) {
  if (body == NULL || der == NULL) return -1;
  *der = NULL;
  /* The "re" variant encodes afresh instead of reusing a cached encoding, so later changes to the
     body reach the bytes. OpenSSL allocates the buffer only because the pointer was set to NULL
     first. */
  int length = i2d_re_X509_REQ_tbs(body, der);
  return length > 0 ? length : -1;
}

/* Signature algorithm: NULL parameters for RSA, none for ECDSA and the others
   (RFC 5758, 3.2). */
static X509_ALGOR* SignatureAlgorithm(int nid) {
  /* An undefined NID yields an object of zero length, which is refused here before it can be
     encoded. */
  ASN1_OBJECT* object = OBJ_nid2obj(nid);
  if (object == NULL || OBJ_length(object) == 0) return NULL;
  int digest_nid = NID_undef, key_nid = NID_undef;
  OBJ_find_sigid_algs(nid, &digest_nid, &key_nid);
  X509_ALGOR* algorithm = X509_ALGOR_new();
  /* For sha256WithRSAEncryption the key algorithm is rsaEncryption, which gives an explicit NULL;
     for ecdsa-with-SHA256 it is an EC key and the parameters are omitted. A NID with no known key
     algorithm is given NULL as well. */
  int parameter = key_nid == NID_rsaEncryption || key_nid == NID_undef ? V_ASN1_NULL : V_ASN1_UNDEF;
  if (algorithm != NULL && !X509_ALGOR_set0(algorithm, OBJ_dup(object), parameter, NULL)) {
    X509_ALGOR_free(algorithm);
    algorithm = NULL;
  }
  return algorithm;
}

/* Reads the BIO to its end. An empty BIO gives an empty bit string, whereas a read error gives
   NULL. */
static ASN1_BIT_STRING* SignatureBits(BIO* bio) {
  unsigned char* bytes = NULL;
  int length = QORint_ReadBio(bio, &bytes);
  ASN1_BIT_STRING* bits = length >= 0 ? ASN1_BIT_STRING_new() : NULL;
  if (bits != NULL && !ASN1_STRING_set(bits, bytes, length)) {
    ASN1_BIT_STRING_free(bits);
    bits = NULL;
  }
  /* Without the flag the encoder derives the unused bits from trailing zeros: a signature ending
     in 0x80 would be encoded with 7 unused bits, and a final zero byte would be lost. */
  if (bits != NULL) {
    /* no unused bits */
    bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
  }
  free(bytes);
  return bits;
}

/* With a NULL signature the request carries the algorithm only. The caller owns the result and
   keeps the body and the BIO. */
X509_REQ* QOR_X509Req_Create(const X509_REQ* body, int signatureNid, BIO* signature) {
  QOR_TRACE_ENTER();
  if (body == NULL || signatureNid == 0) {
    QOR_TRACE_ERR("chybne vstupni parametry funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  X509_REQ* request = QOR_X509Req_RequestInfo_Dup(body);
  X509_ALGOR* algorithm = request ? SignatureAlgorithm(signatureNid) : NULL;
  /* The request stores its own copy of the algorithm, so the local one is freed whatever the
     outcome. */
  int ok = algorithm != NULL && X509_REQ_set1_signature_algo(request, algorithm);
  X509_ALGOR_free(algorithm);
  if (ok) {
    char* subject = X509_NAME_oneline(X509_REQ_get_subject_name(request), NULL, 0);
    QOR_TRACE_MSG("subject= %s", subject ? subject : "");
    OPENSSL_free(subject);
    QOR_TRACE_MSG("algoritmus podpisu= %s", OBJ_nid2ln(signatureNid));
  }
  if (ok && signature != NULL) {
    ASN1_BIT_STRING* bits = SignatureBits(signature);
    ok = bits != NULL;
    if (ok) {
      QOR_TRACE_MSG("delka podpisu= %d", ASN1_STRING_length(bits));
      /* Ownership of the bits passes to the request, so they must not be freed here. */
      X509_REQ_set0_signature(request, bits);
    }
  }
  if (!ok) {
    QOR_TRACE_SSLERR();
    X509_REQ_free(request);
    request = NULL;
  }
  QOR_TRACE_LEAVE();
  return request;
}
