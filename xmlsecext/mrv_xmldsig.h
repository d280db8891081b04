/* A signature driver over a stock xmlSecDSigCtx with staged verification results,
   references over caller-supplied bytes, split verification against pre-digested
   reference records, KeyInfo read before any reference is digested, and a
   SignatureMethod read as the digest of its algorithm. */
#ifndef MRV_XMLSEC_XMLDSIG_H
#define MRV_XMLSEC_XMLDSIG_H

#include <openssl/x509.h>
#include <xmlsec/buffer.h>
#include <xmlsec/list.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#ifdef __cplusplus
extern "C" {
#endif

/* dsigCtx->flags */
#define MRV_XMLSEC_DSIG_FLAGS_SPLIT_VERIFY 0x00000100
#define MRV_XMLSEC_DSIG_FLAGS_EXTERNAL_REFERENCE_DATA 0x00001000
/* dsigCtx->keyInfoReadCtx.flags */
#define MRV_XMLSEC_KEYINFO_FLAGS_SKIP_KEYVALUE 0x00010000
#define MRV_XMLSEC_KEYINFO_FLAGS_X509DATA_END_CERT 0x00020000
/* dsigCtx->transformCtx.flags */
#define MRV_XMLSEC_TRANSFORMCTX_FLAGS_SIGNATURE_AS_DIGEST 0x00000100

/* Results of mrvXmlSecDSigCtxVerify: 0 when the verification ran (see the status). */
#define MRV_XMLSEC_DSIG_R_FAILED (-1)
#define MRV_XMLSEC_DSIG_R_NOT_SIGNATURE (-2)
#define MRV_XMLSEC_DSIG_R_NO_SIGNED_INFO (-3)
#define MRV_XMLSEC_DSIG_R_NO_SIGNATURE_VALUE (-4)
#define MRV_XMLSEC_DSIG_R_OBJECT (-5)
#define MRV_XMLSEC_DSIG_R_SIGNED_INFO (-6)
#define MRV_XMLSEC_DSIG_R_KEY_INFO (-7)
#define MRV_XMLSEC_DSIG_R_REFERENCES (-8)
#define MRV_XMLSEC_DSIG_R_SIGNATURE_TRANSFORMS (-10)
#define MRV_XMLSEC_DSIG_R_SIGNATURE_VALUE (-12)

/* Caller bytes of one SignedInfo reference (all members owned). With
   MRV_XMLSEC_DSIG_FLAGS_EXTERNAL_REFERENCE_DATA, dsigCtx->userData holds a NULL-ended
   array of pointers to these records; the caller owns array and records. Instead of the
   bytes (data NULL), a record may hold their digest by the digest method digestMethod
   (its href): signing then writes that digest for a reference with this method and no
   transforms, and refuses any other reference to the URI. */
typedef struct mrvXmlSecSignExternalReferenceData {
  xmlChar* uri;
  xmlSecBufferPtr data;
  xmlChar* digestMethod;
  xmlSecBufferPtr digest;
} mrvXmlSecSignExternalReferenceData;

mrvXmlSecSignExternalReferenceData* mrvXmlSecSignExternalReferenceDataCreate(void);
void mrvXmlSecSignExternalReferenceDataFinalize(mrvXmlSecSignExternalReferenceData* data);
void mrvXmlSecSignExternalReferenceDataDestroy(mrvXmlSecSignExternalReferenceData* data);

/* A reference digested beforehand (all members owned). With
   MRV_XMLSEC_DSIG_FLAGS_SPLIT_VERIFY, dsigCtx->userData holds a list of class
   "split-verify-reference-list" of these records, owned by the context from then on. */
typedef struct mrvXmlSecSplitVerifyReferenceData {
  xmlChar* id;
  xmlChar* uri;
  xmlChar* type;
  xmlSecPtrListPtr transforms; /* "strings-list" of Transform algorithms, in order */
  xmlChar* digestMethod;
  xmlChar* digestValue;
} mrvXmlSecSplitVerifyReferenceData;

xmlSecPtrListId mrvXmlSecSplitVerifyReferenceDataListGetKlass(void);
#define mrvXmlSecSplitVerifyReferenceDataListId mrvXmlSecSplitVerifyReferenceDataListGetKlass()

mrvXmlSecSplitVerifyReferenceData* mrvXmlSecSplitVerifyReferenceDataCreate(void);
int mrvXmlSecSplitVerifyReferenceDataInitialize(mrvXmlSecSplitVerifyReferenceData* data);
void mrvXmlSecSplitVerifyReferenceDataFinalize(mrvXmlSecSplitVerifyReferenceData* data);
void mrvXmlSecSplitVerifyReferenceDataDestroy(mrvXmlSecSplitVerifyReferenceData* data);
mrvXmlSecSplitVerifyReferenceData* mrvXmlSecSplitVerifyReferenceDataCreateFromReferenceNode(xmlNodePtr node);
/* 1 equal (all but the digest value), 0 different, -1 for a NULL argument. */
int mrvXmlSecSplitVerifyReferenceDataEqual(const mrvXmlSecSplitVerifyReferenceData* fromList,
                                           const mrvXmlSecSplitVerifyReferenceData* fromNode);
mrvXmlSecSplitVerifyReferenceData* mrvXmlSecSplitVerifyReferenceDataListFind(
    xmlSecPtrListPtr list, const mrvXmlSecSplitVerifyReferenceData* data);

/* Stock xmlSecDSigCtxSign's results: 0, or -1 for any failure. */
int mrvXmlSecDSigCtxSign(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr tmpl);
/* 0 when the verification ran (dsigCtx->status says succeeded or invalid), else the
   failed stage (MRV_XMLSEC_DSIG_R_...). */
int mrvXmlSecDSigCtxVerify(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr node);
/* Releases a split-verify list still set as user data, then the stock context members. */
void mrvXmlSecDSigCtxFinalize(xmlSecDSigCtxPtr dsigCtx);

int mrvXmlSecDSigCtxProcessReferences(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr firstReference);
/* One reference by itself: an empty or "#" URI through the stock processing, any other
   from the xmlSecBuffer in dsigRefCtx->userData (no URI is ever opened; -1 without it). */
int mrvXmlSecDSigReferenceCtxProcessNode(xmlSecDSigReferenceCtxPtr dsigRefCtx, xmlNodePtr node);
int mrvXmlSecDSigReferenceCtxProcessNodeSplitVerify(xmlSecDSigReferenceCtxPtr dsigRefCtx, xmlNodePtr node);

/* The first certificate of the stack that issued no other one in it (by name hashes);
   no trust, time or signature check. NULL when every certificate issued another. */
X509* mrvXmlSecOpenSSLX509StoreGetEndCert(STACK_OF(X509) * certs);

#ifdef __cplusplus
}
#endif

#endif
