/* SignedData fields that OpenSSL 3.0 gives no access to: removal of attribute
   certificates and the version. Both read the structure through a DER mirror of
   SignedData whose elements stay undecoded (RFC 5652, 5.1 and 10.2.2). */
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <stdint.h>

#include "opensslext/qor_cms.h"
#include "opensslext/qor_cms_layout.h"
#include "opensslext/qor_trace.h"

typedef struct {
  ASN1_TYPE* version;
  ASN1_TYPE* digestAlgorithms;
  ASN1_TYPE* encapContentInfo;
  STACK_OF(ASN1_TYPE) * certificates;
  STACK_OF(ASN1_TYPE) * crls;
  ASN1_TYPE* signerInfos;
} QOR_CMS_SD_MIRROR;

typedef struct {
  ASN1_OBJECT* contentType;
  QOR_CMS_SD_MIRROR* content;
} QOR_CMS_CI_MIRROR;

/* The two implicitly tagged SETs are read as SEQUENCE OF, so re-encoding keeps the
   element order (the tag bytes are the same). */
/* clang-format off */
ASN1_SEQUENCE(QOR_CMS_SD_MIRROR) = {
    ASN1_SIMPLE(QOR_CMS_SD_MIRROR, version, ASN1_ANY),
    ASN1_SIMPLE(QOR_CMS_SD_MIRROR, digestAlgorithms, ASN1_ANY),
    ASN1_SIMPLE(QOR_CMS_SD_MIRROR, encapContentInfo, ASN1_ANY),
    ASN1_IMP_SEQUENCE_OF_OPT(QOR_CMS_SD_MIRROR, certificates, ASN1_ANY, 0),
    ASN1_IMP_SEQUENCE_OF_OPT(QOR_CMS_SD_MIRROR, crls, ASN1_ANY, 1),
    ASN1_SIMPLE(QOR_CMS_SD_MIRROR, signerInfos, ASN1_ANY),
} static_ASN1_SEQUENCE_END(QOR_CMS_SD_MIRROR)

ASN1_SEQUENCE(QOR_CMS_CI_MIRROR) = {
    ASN1_SIMPLE(QOR_CMS_CI_MIRROR, contentType, ASN1_OBJECT),
    ASN1_EXP(QOR_CMS_CI_MIRROR, content, QOR_CMS_SD_MIRROR, 0),
} static_ASN1_SEQUENCE_END(QOR_CMS_CI_MIRROR)

/* CertificateChoices: [1] v1AttrCert, [2] v2AttrCert, [3] other, all constructed.
   RevocationInfoChoice: [1] other. */
#define QOR_CHOICE_V1_ATTRIBUTE_CERTIFICATE 0xA1
#define QOR_CHOICE_V2_ATTRIBUTE_CERTIFICATE 0xA2
#define QOR_CHOICE_OTHER_CERTIFICATE 0xA3
#define QOR_CHOICE_OTHER_REVOCATION_INFO 0xA1

/* The identifier octet of a context-tagged CHOICE element, 0 for a universal one
   (an X.509 certificate or CRL). ANY keeps such elements whole. */
static unsigned char ChoiceIdentifier(const ASN1_TYPE* choice) {
  if (choice == NULL || choice->type != V_ASN1_OTHER || choice->value.asn1_string == NULL ||
      choice->value.asn1_string->length < 1)
    return 0;
  return choice->value.asn1_string->data[0];
}
/* clang-format on */

static int IsAttributeCertificate(const ASN1_TYPE* choice) {
  unsigned char identifier = ChoiceIdentifier(choice);
  return identifier == QOR_CHOICE_V1_ATTRIBUTE_CERTIFICATE ||
         identifier == QOR_CHOICE_V2_ATTRIBUTE_CERTIFICATE;
}

/* Removes the attribute certificates; returns their number. */
static int RemoveAttributeCertificates(STACK_OF(ASN1_TYPE) * choices) {
  int removed = 0;
  for (int i = sk_ASN1_TYPE_num(choices) - 1; i >= 0; --i) {
    if (IsAttributeCertificate(sk_ASN1_TYPE_value(choices, i))) {
      ASN1_TYPE_free(sk_ASN1_TYPE_delete(choices, i));
      ++removed;
    }
  }
  return removed;
}

static QOR_CMS_CI_MIRROR* ReadMirror(const unsigned char* der, int length) {
  const unsigned char* p = der;
  QOR_CMS_CI_MIRROR* mirror =
      (QOR_CMS_CI_MIRROR*)ASN1_item_d2i(NULL, &p, length, ASN1_ITEM_rptr(QOR_CMS_CI_MIRROR));
  if (mirror != NULL && mirror->content == NULL) {
    ASN1_item_free((ASN1_VALUE*)mirror, ASN1_ITEM_rptr(QOR_CMS_CI_MIRROR));
    return NULL;
  }
  return mirror;
}

/* DER round trip of the structure through the mirror; NULL on failure. */
static CMS_ContentInfo* CopyWithout(CMS_ContentInfo* cms, int* removed) {
  unsigned char* der = NULL;
  unsigned char* out = NULL;
  QOR_CMS_CI_MIRROR* mirror = NULL;
  CMS_ContentInfo* copy = NULL;
  int length = i2d_CMS_ContentInfo(cms, &der);
  if (length <= 0) goto done;
  mirror = ReadMirror(der, length);
  if (mirror == NULL) goto done;
  *removed =
      mirror->content->certificates != NULL ? RemoveAttributeCertificates(mirror->content->certificates) : 0;
  int outLength = ASN1_item_i2d((ASN1_VALUE*)mirror, &out, ASN1_ITEM_rptr(QOR_CMS_CI_MIRROR));
  if (outLength <= 0) goto done;
  const unsigned char* p = out;
  copy = d2i_CMS_ContentInfo(NULL, &p, outLength);
done:
  OPENSSL_free(der);
  OPENSSL_free(out);
  ASN1_item_free((ASN1_VALUE*)mirror, ASN1_ITEM_rptr(QOR_CMS_CI_MIRROR));
  return copy;
}

CMS_ContentInfo* QOR_CMS_SignedData_RemoveAttributeCertificates(CMS_ContentInfo* cms) {
  QOR_TRACE_ENTER();
  if (cms == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
    QOR_TRACE_ERR("parametr neobsahuje CMS typu '%s'", LN_pkcs7_signed);
    QOR_TRACE_LEAVE();
    return NULL;
  }
  int removed = 0;
  CMS_ContentInfo* copy = CopyWithout(cms, &removed);
  /* Fewer attribute certificates may ask for a lower version. */
  if (copy != NULL && QOR_CMS_SignedData_UpdateVersion(copy) == 0) {
    CMS_ContentInfo_free(copy);
    copy = NULL;
  }
  if (copy == NULL) {
    QOR_TRACE_SSLERR();
  } else {
    QOR_TRACE_MSG("pocet odstranenych atributovych certifikatu: %i", removed);
  }
  QOR_TRACE_LEAVE();
  return copy;
}

int QOR_CMS_i2d_WithoutContent(CMS_ContentInfo* cms, unsigned char** der) {
  if (cms == NULL || der == NULL) return -1;
  ASN1_OCTET_STRING** position = CMS_get0_content(cms);
  ASN1_OCTET_STRING* content = position != NULL ? *position : NULL;
  if (position != NULL) *position = NULL; /* eContent is OPTIONAL: left out */
  int length = i2d_CMS_ContentInfo(cms, der);
  if (position != NULL) *position = content;
  return length;
}

/* Whether a SignerInfo of the encoded SET OF SignerInfo has version 3. -1 when the set
   cannot be read. */
static int HasVersion3Signer(const ASN1_TYPE* signerInfos) {
  if (signerInfos == NULL || signerInfos->type != V_ASN1_SET || signerInfos->value.set == NULL) return -1;
  const unsigned char* p = signerInfos->value.set->data;
  long length = 0;
  int tag = 0, xclass = 0;
  if (ASN1_get_object(&p, &length, &tag, &xclass, signerInfos->value.set->length) & 0x80) return -1;
  const unsigned char* end = p + length;
  int found = 0;
  while (p < end) {
    long signerLength = 0;
    if (ASN1_get_object(&p, &signerLength, &tag, &xclass, end - p) & 0x80 || tag != V_ASN1_SEQUENCE)
      return -1;
    const unsigned char* next = p + signerLength;
    ASN1_INTEGER* version = d2i_ASN1_INTEGER(NULL, &p, signerLength);
    if (version == NULL) return -1;
    if (ASN1_INTEGER_get(version) == 3) found = 1;
    ASN1_INTEGER_free(version);
    p = next;
  }
  return found;
}

/* RFC 5652, 5.1, in its order of precedence; -1 when the fields cannot be read. */
static int RequiredVersion(const QOR_CMS_SD_MIRROR* sd, const ASN1_OBJECT* eContentType) {
  int otherCertificate = 0, v2AttributeCertificate = 0, v1AttributeCertificate = 0, otherRevocation = 0;
  for (int i = 0; i < sk_ASN1_TYPE_num(sd->certificates); ++i) {
    unsigned char identifier = ChoiceIdentifier(sk_ASN1_TYPE_value(sd->certificates, i));
    otherCertificate |= identifier == QOR_CHOICE_OTHER_CERTIFICATE;
    v2AttributeCertificate |= identifier == QOR_CHOICE_V2_ATTRIBUTE_CERTIFICATE;
    v1AttributeCertificate |= identifier == QOR_CHOICE_V1_ATTRIBUTE_CERTIFICATE;
  }
  for (int i = 0; i < sk_ASN1_TYPE_num(sd->crls); ++i)
    otherRevocation |= ChoiceIdentifier(sk_ASN1_TYPE_value(sd->crls, i)) == QOR_CHOICE_OTHER_REVOCATION_INFO;
  int version3Signer = HasVersion3Signer(sd->signerInfos);
  if (version3Signer < 0 || eContentType == NULL) return -1;
  if (otherCertificate || otherRevocation) return 5;
  if (v2AttributeCertificate) return 4;
  if (v1AttributeCertificate || version3Signer || OBJ_obj2nid(eContentType) != NID_pkcs7_data) return 3;
  return 1;
}

int QOR_CMS_SignedData_UpdateVersion(CMS_ContentInfo* cms) {
  QOR_TRACE_ENTER();
  if (cms == NULL || OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
    ERR_raise(ERR_LIB_CMS, CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA);
    QOR_TRACE_SSLERR();
    QOR_TRACE_LEAVE();
    return 0;
  }
  unsigned char* der = NULL;
  int result = 0;
  int length = QOR_CMS_i2d_WithoutContent(cms, &der);
  QOR_CMS_CI_MIRROR* mirror = length > 0 ? ReadMirror(der, length) : NULL;
  const QOR_CMS_SD_MIRROR* sd = mirror != NULL ? mirror->content : NULL;
  int required = sd != NULL ? RequiredVersion(sd, CMS_get0_eContentType(cms)) : -1;
  int64_t stated = 0; /* any value the encoding holds, odd ones included */
  int statedRead = sd != NULL && sd->version->type == V_ASN1_INTEGER &&
                   ASN1_INTEGER_get_int64(&stated, sd->version->value.integer) == 1;
  /* OpenSSL 3.0 keeps the version in the structure it encodes and has no setter for it;
     the write checks that the structure holds the encoded version where it writes. */
  if (required < 0 || !statedRead) {
    ERR_raise_data(ERR_LIB_CMS, ERR_R_PASSED_INVALID_ARGUMENT, "SignedData fields unreadable");
  } else if (QOR_CMS_WriteSignedDataVersion(cms, stated, required)) {
    result = required;
  }
  OPENSSL_free(der);
  ASN1_item_free((ASN1_VALUE*)mirror, ASN1_ITEM_rptr(QOR_CMS_CI_MIRROR));
  if (result == 0) QOR_TRACE_SSLERR();
  QOR_TRACE_LEAVE();
  return result;
}
