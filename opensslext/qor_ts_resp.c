/* Status, TSTInfo and printing of RFC 3161 time-stamp responses. */
#include "opensslext/qor_ts_resp.h"

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <string.h>

#include "opensslext/qor_trace.h"

/* The memory BIO's bytes as a new zero-terminated text (OPENSSL_malloc). */
static char* BioToText(BIO* bio) {
  char* data = NULL;
  /* The bytes belong to the BIO and carry no terminator, so they are copied before the BIO is
     freed. An empty BIO gives an empty text, not NULL. */
  long length = BIO_get_mem_data(bio, &data);
  if (length < 0) return NULL;
  char* text = OPENSSL_malloc((size_t)length + 1);
  if (text == NULL) return NULL;
  if (length > 0) memcpy(text, data, (size_t)length);
  text[length] = '\0';
  return text;
}

long QOR_TS_RESP_GetStatusInfo(const QOR_TS_RESP* resp, ASN1_BIT_STRING** failureInfo, char** text) {
  QOR_TRACE_ENTER();
  /* Both outputs are cleared before the argument check, so they are NULL even when -1 is returned.
     A caller may pass NULL for an output it does not want. */
  if (failureInfo != NULL) *failureInfo = NULL;
  if (text != NULL) *text = NULL;
  if (resp == NULL || resp->status_info == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  const TS_STATUS_INFO* status = resp->status_info;
  if (failureInfo != NULL) {
    const ASN1_BIT_STRING* bits = TS_STATUS_INFO_get0_failure_info(status);
    /* The bits belong to the response; the copy outlives it and is the caller's to free. */
    if (bits != NULL) *failureInfo = ASN1_STRING_dup(bits);
  }
  if (text != NULL) {
    BIO* bio = BIO_new(BIO_s_mem());
    /* A failed print leaves the text NULL but does not change the returned status. */
    if (bio != NULL && TS_STATUS_INFO_print_bio(bio, (TS_STATUS_INFO*)status)) *text = BioToText(bio);
    BIO_free(bio);
  }
  long value = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
  QOR_TRACE_LEAVE();
  return value;
}

/* The result is a separate object decoded from the token's content; the caller frees it with
   TS_TST_INFO_free, and the token stays with its owner. */
TS_TST_INFO* QOR_TS_CmsToTstInfo(CMS_ContentInfo* token) {
  QOR_TRACE_ENTER();
  if (token == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  if (OBJ_obj2nid(CMS_get0_type(token)) != NID_pkcs7_signed) {
    /* Raising an error first gives QOR_TRACE_SSLERR something to render, since the type comparison
       queues none. */
    ERR_raise(ERR_LIB_CMS, CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA);
    QOR_TRACE_SSLERR();
    QOR_TRACE_LEAVE();
    return NULL;
  }
  /* This yields the address of the content field; for a detached signature the field itself is
     NULL. */
  ASN1_OCTET_STRING** content = CMS_get0_content(token);
  if (content == NULL || *content == NULL) {
    ERR_raise(ERR_LIB_CMS, CMS_R_NO_CONTENT);
    QOR_TRACE_SSLERR();
    QOR_TRACE_LEAVE();
    return NULL;
  }
  /* The decoder advances the pointer it is given, so it works on a local one. */
  const unsigned char* p = ASN1_STRING_get0_data(*content);
  TS_TST_INFO* info = d2i_TS_TST_INFO(NULL, &p, ASN1_STRING_length(*content));
  if (info == NULL) QOR_TRACE_SSLERR();
  QOR_TRACE_LEAVE();
  return info;
}

int QOR_TS_RESP_print_bio(BIO* bio, const QOR_TS_RESP* resp) {
  QOR_TRACE_ENTER();
  if (bio == NULL || resp == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return 1;
  }
  BIO_printf(bio, "Status info:\n");
  if (resp->status_info != NULL) TS_STATUS_INFO_print_bio(bio, resp->status_info);
  BIO_printf(bio, "\nTST info:\n");
  /* A missing token and a token that cannot be decoded print the same "Not included." line; the
     second also leaves an error in the trace. */
  TS_TST_INFO* info = resp->token != NULL ? QOR_TS_CmsToTstInfo(resp->token) : NULL;
  if (info != NULL) {
    TS_TST_INFO_print_bio(bio, info);
    TS_TST_INFO_free(info);
  } else {
    BIO_printf(bio, "\tNot included.\n");
  }
  QOR_TRACE_LEAVE();
  return 1;
}
