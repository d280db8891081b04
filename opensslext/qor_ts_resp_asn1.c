/* ASN.1 template of QOR_TS_RESP. OpenSSL keeps the item of TS_STATUS_INFO private, so
   the status is an extern item over its exported d2i and i2d functions. */
#include <openssl/asn1t.h>
#include <openssl/objects.h>

#include "opensslext/qor_ts_resp.h"

/* Reads and writes time-stamp responses as an ASN.1 SEQUENCE of a required status and an optional
   CMS token. The template reaches the status through a table of callbacks that create, free,
   decode and encode it with OpenSSL's public TS_STATUS_INFO functions. The BIO functions at the
   end pass the same template to OpenSSL's generic reader and writer. */
static int StatusNew(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  (void)it;
  *pval = (ASN1_VALUE*)TS_STATUS_INFO_new();
  return *pval != NULL;
}

static void StatusFree(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  (void)it;
  TS_STATUS_INFO_free((TS_STATUS_INFO*)*pval);
  *pval = NULL;
}

static int StatusD2i(ASN1_VALUE** pval, const unsigned char** in, long len, const ASN1_ITEM* it, int tag,
                     int aclass, char opt, ASN1_TLC* ctx) {
  (void)it;
  (void)aclass;
  (void)ctx;
  if (tag != -1 || len <= 0) return 0; /* only used untagged */
  const unsigned char* p = *in;
  long contentLength = 0;
  int objectTag = 0;
  int objectClass = 0;
  /* Looking at the header first separates an element of another type from a broken one; bit 0x80
     reports a bad header. */
  int ret = ASN1_get_object(&p, &contentLength, &objectTag, &objectClass, len);
  if (ret & 0x80) return 0;
  /* For an optional field, -1 means absent and 0 means error. The status is a required field in
     the template, so a mismatch fails the decoding. */
  if (objectTag != V_ASN1_SEQUENCE || objectClass != V_ASN1_UNIVERSAL) return opt ? -1 : 0;
  /* ASN1_get_object moved the pointer past the header, but the decoder needs the whole element. */
  p = *in;
  TS_STATUS_INFO* status = d2i_TS_STATUS_INFO(NULL, &p, len);
  if (status == NULL) return 0;
  /* The old value is released once the new one is decoded, so a failure leaves both pval and in
     unchanged. */
  TS_STATUS_INFO_free((TS_STATUS_INFO*)*pval);
  *pval = (ASN1_VALUE*)status;
  *in = p;
  return 1;
}

static int StatusI2d(const ASN1_VALUE** pval, unsigned char** out, const ASN1_ITEM* it, int tag, int aclass) {
  (void)it;
  (void)aclass;
  if (tag != -1) return -1;
  return i2d_TS_STATUS_INFO((const TS_STATUS_INFO*)*pval, out);
}

/* The entries are positional and must follow the order of OpenSSL's structure. */
static const ASN1_EXTERN_FUNCS kStatusFuncs = {NULL,      StatusNew, StatusFree, NULL, StatusD2i,
                                               StatusI2d, NULL,      NULL,       NULL};

static_ASN1_ITEM_start(QOR_TS_STATUS_INFO) ASN1_ITYPE_EXTERN, V_ASN1_SEQUENCE, NULL, 0, &kStatusFuncs, 0,
    "QOR_TS_STATUS_INFO" ASN1_ITEM_end(QOR_TS_STATUS_INFO)

        ASN1_SEQUENCE(QOR_TS_RESP) =
            {
                ASN1_SIMPLE(QOR_TS_RESP, status_info, QOR_TS_STATUS_INFO),
                ASN1_OPT(QOR_TS_RESP, token, CMS_ContentInfo),
} ASN1_SEQUENCE_END(QOR_TS_RESP)

                IMPLEMENT_ASN1_FUNCTIONS(QOR_TS_RESP)

                    QOR_TS_RESP
            * d2i_QOR_TS_RESP_bio(BIO * bio, QOR_TS_RESP** resp) {
  return ASN1_item_d2i_bio(ASN1_ITEM_rptr(QOR_TS_RESP), bio, resp);
}

int i2d_QOR_TS_RESP_bio(BIO* bio, const QOR_TS_RESP* resp) {
  return ASN1_item_i2d_bio(ASN1_ITEM_rptr(QOR_TS_RESP), bio, resp);
}
