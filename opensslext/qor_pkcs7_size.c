/* Size estimate of a PKCS#7 SignedData before it is made (to reserve space, e.g. for
   the signature contents of a PDF). Every wrapper is counted generously, so the
   estimate is never below the DER that QOR_PKCS7_Sign makes from the same inputs. */
#include <limits.h>
#include <openssl/objects.h>
#include <stdlib.h>

#include "opensslext/qor_int.h"
#include "opensslext/qor_pkcs7.h"
#include "opensslext/qor_pkcs7_smimecap.h"
#include "opensslext/qor_trace.h"

/* Number of DER length octets for a content of n bytes (X.690, 8.1.3). */
static int LengthOctets(long n) {
  if (n <= 127) return 1;
  int bytes = 0;
  for (unsigned long rest = (unsigned long)n; rest != 0; rest >>= 8) ++bytes;
  return 1 + bytes;
}

/* DER size of an algorithm identifier with a NULL parameter; -1 on failure. */
static int AlgorithmSize(int nid) {
  X509_ALGOR* alg = X509_ALGOR_new();
  int size = -1;
  if (alg != NULL && X509_ALGOR_set0(alg, OBJ_nid2obj(nid), V_ASN1_NULL, NULL))
    size = i2d_X509_ALGOR(alg, NULL);
  X509_ALGOR_free(alg);
  return size;
}

/* DER size of an attribute with one value of the given type; -1 on failure. The
   value (a string type, or a static object) is taken over. */
static int AttributeSize(int nid, int type, void* value) {
  X509_ATTRIBUTE* attribute = value != NULL ? X509_ATTRIBUTE_create(nid, type, value) : NULL;
  if (attribute == NULL) {
    if (type != V_ASN1_OBJECT) ASN1_STRING_free(value);
    return -1;
  }
  int size = i2d_X509_ATTRIBUTE(attribute, NULL);
  X509_ATTRIBUTE_free(attribute);
  return size;
}

static long SumAttributes(STACK_OF(X509_ATTRIBUTE) * attributes) {
  long sum = 0;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    int size = i2d_X509_ATTRIBUTE(sk_X509_ATTRIBUTE_value(attributes, i), NULL);
    if (size <= 0) return -1;
    sum += size;
  }
  return sum;
}

/* The encapsulated content as OpenSSL's signer copies it; its OCTET STRING size. */
static long ContentSize(BIO* data, int flags) {
  BIO* copy = BIO_new(BIO_s_mem());
  if (copy == NULL || !SMIME_crlf_copy(data, copy, flags)) {
    BIO_free(copy);
    return -1;
  }
  char* bytes = NULL;
  long length = BIO_get_mem_data(copy, &bytes);
  BIO_free(copy);
  if (length < 0) return -1;
  return 1 + LengthOctets(length) + length;
}

static long CertificatesSize(X509* signer, STACK_OF(X509) * certs) {
  int size = i2d_X509(signer, NULL);
  if (size <= 0) return -1;
  long sum = size + LengthOctets(size) + 1;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    size = i2d_X509(sk_X509_value(certs, i), NULL);
    if (size <= 0) return -1;
    sum += size + LengthOctets(size) + 1;
  }
  return sum;
}

static int IssuerAndSerialSize(X509* signer) {
  PKCS7_ISSUER_AND_SERIAL* ias = PKCS7_ISSUER_AND_SERIAL_new();
  int size = -1;
  if (ias != NULL && X509_NAME_set(&ias->issuer, X509_get_issuer_name(signer))) {
    ASN1_INTEGER_free(ias->serial);
    ias->serial = ASN1_INTEGER_dup(X509_get0_serialNumber(signer));
    if (ias->serial != NULL) size = i2d_PKCS7_ISSUER_AND_SERIAL(ias, NULL);
  }
  PKCS7_ISSUER_AND_SERIAL_free(ias);
  return size;
}

/* messageDigest, contentType, signingTime and SMIMECapabilities as the signer adds them. */
static long StandardAttributesSize(const EVP_MD* md, int flags) {
  int mdSize = EVP_MD_get_size(md);
  if (mdSize <= 0) return -1;
  unsigned char* zeros = calloc(1, (size_t)mdSize);
  if (zeros == NULL) abort();
  ASN1_OCTET_STRING* digest = ASN1_OCTET_STRING_new();
  if (digest != NULL && !ASN1_OCTET_STRING_set(digest, zeros, mdSize)) {
    ASN1_OCTET_STRING_free(digest);
    digest = NULL;
  }
  free(zeros);
  int parts[4] = {AttributeSize(NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest),
                  AttributeSize(NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)), -1, 0};
  ASN1_TIME* now = X509_gmtime_adj(NULL, 0);
  parts[2] = AttributeSize(NID_pkcs9_signingTime, now != NULL ? now->type : V_ASN1_UTCTIME, now);
  if (!(flags & PKCS7_NOSMIMECAP)) {
    STACK_OF(X509_ALGOR)* caps = QORint_PKCS7_SmimeCapabilities();
    unsigned char* der = NULL;
    int length = caps != NULL ? i2d_X509_ALGORS(caps, &der) : -1;
    ASN1_STRING* encoded = length > 0 ? ASN1_STRING_new() : NULL;
    if (encoded != NULL && !ASN1_STRING_set(encoded, der, length)) {
      ASN1_STRING_free(encoded);
      encoded = NULL;
    }
    parts[3] = AttributeSize(NID_SMIMECapabilities, V_ASN1_SEQUENCE, encoded);
    OPENSSL_free(der);
    sk_X509_ALGOR_pop_free(caps, X509_ALGOR_free);
  }
  long sum = 0;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] < 0) return -1;
    sum += parts[i];
  }
  return sum;
}

static long Estimate(X509* signer, EVP_PKEY* key, STACK_OF(X509) * certs, BIO* data, int flags,
                     const EVP_MD* md, STACK_OF(X509_ATTRIBUTE) * signedAttributes,
                     STACK_OF(X509_ATTRIBUTE) * unsignedAttributes) {
  const long S = i2d_ASN1_OBJECT(OBJ_nid2obj(NID_pkcs7_signed), NULL);
  const long V = 3; /* INTEGER 1 */
  const long D = AlgorithmSize(EVP_MD_get_type(md));
  if (S <= 0 || D <= 0) return -1;
  const long DL = LengthOctets(D);
  long N = i2d_ASN1_OBJECT(OBJ_nid2obj(NID_pkcs7_data), NULL);
  if (!(flags & PKCS7_DETACHED)) {
    long O = ContentSize(data, flags);
    if (O < 0) return -1;
    N = N + O + LengthOctets(O) + 1;
  }
  N = N + LengthOctets(N) + D + DL + V + 2;
  if (!(flags & PKCS7_NOCERTS)) {
    long K = CertificatesSize(signer, certs);
    if (K < 0) return -1;
    N = N + K + 2 * LengthOctets(K) + 2;
  }
  long ias = IssuerAndSerialSize(signer);
  if (ias <= 0) return -1;
  long I = V + ias + D;
  long A = -1;
  if (!(flags & PKCS7_NOATTR)) {
    long standard = StandardAttributesSize(md, flags);
    long extra = SumAttributes(signedAttributes);
    if (standard < 0 || extra < 0) return -1;
    A = standard + extra;
  } else if (sk_X509_ATTRIBUTE_num(signedAttributes) > 0) {
    /* Any signed attribute makes the signer add messageDigest and signingTime too
       (RFC 5652, 5.3), which a plain sum of the extra attributes would leave out. */
    long standard = StandardAttributesSize(md, flags | PKCS7_NOSMIMECAP);
    long extra = SumAttributes(signedAttributes);
    if (standard < 0 || extra < 0) return -1;
    A = standard + extra;
  }
  if (A >= 0) I = I + A + 2 * LengthOctets(A) + 2;
  const long G = AlgorithmSize(EVP_PKEY_get_id(key));
  const long Z = EVP_PKEY_get_size(key);
  if (G <= 0 || Z <= 0) return -1;
  long R = Z + LengthOctets(Z) + I + G + 1;
  if (sk_X509_ATTRIBUTE_num(unsignedAttributes) > 0) {
    long U = SumAttributes(unsignedAttributes);
    if (U < 0) return -1;
    R = R + U + 2 * LengthOctets(U) + 2;
  }
  R = R + N + 2 * LengthOctets(R) + 2;
  R = R + LengthOctets(R) + S + 1;
  return R + 2 * LengthOctets(R) + 2;
}

int QOR_PKCS7_GetSignSize(X509* signer, EVP_PKEY* key, STACK_OF(X509) * certs, BIO* data, int flags,
                          const EVP_MD* md, STACK_OF(X509_ATTRIBUTE) * signedAttributes,
                          STACK_OF(X509_ATTRIBUTE) * unsignedAttributes) {
  QOR_TRACE_ENTER();
  if (signer == NULL || key == NULL || data == NULL || md == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  long size = Estimate(signer, key, certs, data, flags, md, signedAttributes, unsignedAttributes);
  if (size < 0 || size > INT_MAX) {
    QOR_TRACE_SSLERR();
    size = -1;
  }
  QOR_TRACE_LEAVE();
  return (int)size;
}
