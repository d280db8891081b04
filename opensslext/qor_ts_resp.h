/* RFC 3161 time-stamp responses with the token as a CMS ContentInfo. */
#ifndef QOR_TS_RESP_H
#define QOR_TS_RESP_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/ts.h>

#ifdef __cplusplus
extern "C" {
#endif

/* TimeStampResp (RFC 3161, 2.4.2). */
typedef struct QOR_TS_RESP_st {
  TS_STATUS_INFO* status_info;
  CMS_ContentInfo* token; /* optional */
} QOR_TS_RESP;

DECLARE_ASN1_FUNCTIONS(QOR_TS_RESP)

QOR_TS_RESP* d2i_QOR_TS_RESP_bio(BIO* bio, QOR_TS_RESP** resp);
int i2d_QOR_TS_RESP_bio(BIO* bio, const QOR_TS_RESP* resp);

/* The PKIStatus (0 granted ... 5 revocation notification), -1 for a NULL response.
   failureInfo receives a copy of the failure bits or NULL; text a description of the
   status (OPENSSL_free) or NULL. */
long QOR_TS_RESP_GetStatusInfo(const QOR_TS_RESP* resp, ASN1_BIT_STRING** failureInfo, char** text);

/* The TSTInfo of a time-stamp token; NULL (with a CMS error queued) when the token is
   not signed data or has no content. */
TS_TST_INFO* QOR_TS_CmsToTstInfo(CMS_ContentInfo* token);

/* Writes the status and the token's TSTInfo; returns 1. */
int QOR_TS_RESP_print_bio(BIO* bio, const QOR_TS_RESP* resp);

#ifdef __cplusplus
}
#endif

#endif
