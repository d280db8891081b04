/* Common PKI CertHash (1.3.36.8.3.13): the hash of the whole certificate. */
#include <openssl/asn1t.h>
#include <openssl/x509v3.h>

#include "opensslext/qor_trace.h"
#include "opensslext/x509ext_maker.h"
#include "opensslext/x509ext_register.h"

/* Decodes, prints and registers an extension value made of an algorithm identifier and hash
   octets. The template yields the typed new, free, d2i and i2d functions, and small wrappers give
   them the void* signatures that X509V3_EXT_METHOD expects. Once QOR_X509Ext_CommonPkiCertHash_Add
   has registered the method, OpenSSL decodes through CertHashD2i, hands the result to
   i2r_COMMON_PKI_CERT_HASH and releases it through CertHashFree. */
ASN1_SEQUENCE(COMMON_PKI_CERT_HASH) =
    {
        ASN1_SIMPLE(COMMON_PKI_CERT_HASH, hashAlgorithm, X509_ALGOR),
        ASN1_SIMPLE(COMMON_PKI_CERT_HASH, certificateHash, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(COMMON_PKI_CERT_HASH)

        IMPLEMENT_ASN1_FUNCTIONS(COMMON_PKI_CERT_HASH)

            int i2r_COMMON_PKI_CERT_HASH(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent) {
  (void)method;
  const COMMON_PKI_CERT_HASH* hash = value;
  if (hash == NULL) return 0;
  if (hash->hashAlgorithm != NULL) {
    BIO_printf(out, "%*sAlgorithm: ", indent, "");
    i2a_ASN1_OBJECT(out, hash->hashAlgorithm->algorithm);
  }
  BIO_printf(out, "\n%*sHash: ", indent, "");
  /* Writes hex digits and breaks the line with a backslash after 35 bytes, so a 32-byte hash stays
     on one line and a 64-byte hash takes two. */
  i2a_ASN1_STRING(out, hash->certificateHash, V_ASN1_OCTET_STRING);
  return 1;
}

/* The method record uses the type's own functions, not an item. */
static void* CertHashNew(void) { return COMMON_PKI_CERT_HASH_new(); }
static void CertHashFree(void* value) { COMMON_PKI_CERT_HASH_free(value); }
/* value is really a COMMON_PKI_CERT_HASH**, and d2i moves *in past the bytes it has read. */
static void* CertHashD2i(void* value, const unsigned char** in, long length) {
  return d2i_COMMON_PKI_CERT_HASH((COMMON_PKI_CERT_HASH**)value, in, length);
}
static int CertHashI2d(const void* value, unsigned char** out) {
  return i2d_COMMON_PKI_CERT_HASH(value, out);
}

int QOR_X509Ext_CommonPkiCertHash_Add(void) {
  QOR_TRACE_ENTER();
  /* The third slot, the item, is NULL, which makes OpenSSL use the four function pointers after
     it. The record has NID 0; the OID passed to the registration names the extension. */
  static const X509V3_EXT_METHOD kMethod = {0,
                                            X509V3_EXT_DYNAMIC | X509V3_EXT_MULTILINE,
                                            NULL,
                                            CertHashNew,
                                            CertHashFree,
                                            CertHashD2i,
                                            CertHashI2d,
                                            NULL,
                                            NULL,
                                            NULL,
                                            NULL,
                                            i2r_COMMON_PKI_CERT_HASH,
                                            NULL,
                                            NULL};
  int rc = QORint_X509Ext_Register(&kMethod, QOR_OID_COMMON_PKI_CERTHASH, 1);
  qor_bt_leave(qor_trace_rec_, 0);
  return rc;
}
