/* Self-signed certificates from a key pair and subject components. */
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <time.h>

#include "foundation/cutil/qor_hex.h"
#include "opensslext/qor_trace.h"
#include "opensslext/qor_x509cer.h"
#include "opensslext/qor_x509req.h"

/* Subject key identifier (not critical) from the request's SHA-1 key identifier. */
static int AddSubjectKeyId(X509* certificate, const X509_REQ* request) {
  /* Returns 1 or 0, unlike the request helpers' 0 or -1, so that it fits the chain of && in
     QOR_X509Cer_CreateSelfSigned. */
  char* hex = NULL;
  if (QOR_X509Req_GetSKID(request, &hex) != 0) return 0;
  int length = 0;
  /* Two hex digits make one byte, so the 40 digits of a SHA-1 identifier become 20 bytes. */
  unsigned char* bytes = QOR_hex2str(hex, &length);
  free(hex);
  ASN1_OCTET_STRING* id = bytes ? ASN1_OCTET_STRING_new() : NULL;
  /* The extension stores its own encoding of the identifier, so both id and bytes are freed below
     whether or not this succeeds. */
  int ok = id != NULL && ASN1_OCTET_STRING_set(id, bytes, length) &&
           X509_add1_ext_i2d(certificate, NID_subject_key_identifier, id, 0, X509V3_ADD_DEFAULT) == 1;
  ASN1_OCTET_STRING_free(id);
  free(bytes);
  return ok;
}

/* The unsigned request made of the key and the subject components. */
static X509_REQ* SubjectRequest(EVP_PKEY* key, const QOR_X509NAME_ITEM* components, int signature_nid) {
  X509_REQ* body = QOR_X509Req_RequestInfo_New(key);
  /* A component that cannot be added frees the body and sets it to NULL, which ends the loop and
     skips the creation of the request. */
  for (const QOR_X509NAME_ITEM* c = components; body != NULL && c->oid != NULL; ++c) {
    if (QOR_X509Req_RequestInfo_AddSubjectComponent(body, c->oid, c->value) != 0) {
      X509_REQ_free(body);
      body = NULL;
    }
  }
  X509_REQ* request = body ? QOR_X509Req_Create(body, signature_nid, NULL) : NULL;
  X509_REQ_free(body);
  return request;
}

/* Builds an unsigned request first, then takes the name, key identifier and public key from it.
   The same name serves as issuer and subject, and signing comes last because the signature covers
   all the other fields. */
X509* QOR_X509Cer_CreateSelfSigned(EVP_PKEY* key, const char* serial, const QOR_X509NAME_ITEM* components,
                                   int days) {
  QOR_TRACE_ENTER();
  if (key == NULL || serial == NULL || components == NULL || days < 0) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  /* Both supported key types sign with SHA-256; another type, such as Ed25519, is refused before
     anything is allocated. */
  int key_type = EVP_PKEY_get_base_id(key);
  int signature_nid = key_type == EVP_PKEY_RSA  ? NID_sha256WithRSAEncryption
                      : key_type == EVP_PKEY_EC ? NID_ecdsa_with_SHA256
                                                : NID_undef;
  if (signature_nid == NID_undef) {
    QOR_TRACE_ERR("nepodporovany typ klice");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  /* Each step needs the result of the one before, so a serial number that is not NULL proves that
     the request and certificate exist too. */
  X509_REQ* request = SubjectRequest(key, components, signature_nid);
  X509* certificate = request ? X509_new() : NULL;
  /* The text may be decimal or hexadecimal with 0x: "16" and "0x10" give the same serial number. */
  ASN1_INTEGER* serial_number = certificate ? s2i_ASN1_INTEGER(NULL, serial) : NULL;
  /* Both bounds start from this one reading of the clock, so days 0 gives exactly 365 days, or
     31,536,000 seconds. */
  time_t now = time(NULL);
  /* Version 3: the certificate carries an extension (RFC 5280, 4.1.2.1). */
  int ok = serial_number != NULL && X509_set_version(certificate, 2) &&
           X509_set_serialNumber(certificate, serial_number) &&
           X509_set_issuer_name(certificate, X509_REQ_get_subject_name(request)) &&
           X509_set_subject_name(certificate, X509_REQ_get_subject_name(request)) &&
           X509_time_adj_ex(X509_getm_notBefore(certificate), 0, 0, &now) != NULL &&
           X509_time_adj_ex(X509_getm_notAfter(certificate), days ? days : 365, 0, &now) != NULL &&
           AddSubjectKeyId(certificate, request) &&
           X509_set_pubkey(certificate, X509_REQ_get0_pubkey(request)) &&
           X509_sign(certificate, key, EVP_sha256()) > 0;
  /* The certificate keeps its own serial number and names, so these sources can go on success as
     well. */
  ASN1_INTEGER_free(serial_number);
  X509_REQ_free(request);
  if (!ok) {
    QOR_TRACE_SSLERR();
    /* The certificate may still be NULL here when the request failed; X509_free accepts that. */
    X509_free(certificate);
    certificate = NULL;
  }
  QOR_TRACE_LEAVE();
  return certificate;
}
