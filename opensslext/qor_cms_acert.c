/* Removal of attribute certificates from a SignedData.
   OpenSSL does not expose the CertificateChoices set, so the copy is made through a
   DER mirror of SignedData whose elements stay undecoded (RFC 5652, 5.1 and 10.2.2). */
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "opensslext/qor_cms.h"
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
ASN1_SEQUENCE(QOR_CMS_SD_MIRROR) =
    {
        ASN1_SIMPLE(QOR_CMS_SD_MIRROR, version, ASN1_ANY),
        ASN1_SIMPLE(QOR_CMS_SD_MIRROR, digestAlgorithms, ASN1_ANY),
        ASN1_SIMPLE(QOR_CMS_SD_MIRROR, encapContentInfo, ASN1_ANY),
        ASN1_IMP_SEQUENCE_OF_OPT(QOR_CMS_SD_MIRROR, certificates, ASN1_ANY, 0),
        ASN1_IMP_SEQUENCE_OF_OPT(QOR_CMS_SD_MIRROR, crls, ASN1_ANY, 1),
        ASN1_SIMPLE(QOR_CMS_SD_MIRROR, signerInfos, ASN1_ANY),
} static_ASN1_SEQUENCE_END(QOR_CMS_SD_MIRROR)

        ASN1_SEQUENCE(QOR_CMS_CI_MIRROR) =
            {
                ASN1_SIMPLE(QOR_CMS_CI_MIRROR, contentType, ASN1_OBJECT),
                ASN1_EXP(QOR_CMS_CI_MIRROR, content, QOR_CMS_SD_MIRROR, 0),
} static_ASN1_SEQUENCE_END(QOR_CMS_CI_MIRROR)

    /* [1] v1AttrCert and [2] v2AttrCert, both constructed and context-specific. */
    static int IsAttributeCertificate(const ASN1_TYPE* choice) {
  if (choice == NULL || choice->type != V_ASN1_OTHER || choice->value.asn1_string == NULL) return 0;
  const ASN1_STRING* raw = choice->value.asn1_string;
  if (raw->length < 1) return 0;
  unsigned char identifier = raw->data[0];
  return identifier == 0xA1 || identifier == 0xA2;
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

/* DER round trip of the structure through the mirror; NULL on failure. */
static CMS_ContentInfo* CopyWithout(CMS_ContentInfo* cms, int* removed) {
  unsigned char* der = NULL;
  unsigned char* out = NULL;
  QOR_CMS_CI_MIRROR* mirror = NULL;
  CMS_ContentInfo* copy = NULL;
  int length = i2d_CMS_ContentInfo(cms, &der);
  if (length <= 0) goto done;
  const unsigned char* p = der;
  mirror = (QOR_CMS_CI_MIRROR*)ASN1_item_d2i(NULL, &p, length, ASN1_ITEM_rptr(QOR_CMS_CI_MIRROR));
  if (mirror == NULL || mirror->content == NULL) goto done;
  *removed =
      mirror->content->certificates != NULL ? RemoveAttributeCertificates(mirror->content->certificates) : 0;
  int outLength = ASN1_item_i2d((ASN1_VALUE*)mirror, &out, ASN1_ITEM_rptr(QOR_CMS_CI_MIRROR));
  if (outLength <= 0) goto done;
  p = out;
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
  if (copy == NULL) {
    QOR_TRACE_SSLERR();
  } else {
    QOR_TRACE_MSG("pocet odstranenych atributovych certifikatu: %i", removed);
  }
  QOR_TRACE_LEAVE();
  return copy;
}
