/* CMS structure, DER and PEM conversions. */
#include "opensslext/qor_cms.h"

#include <openssl/cms.h>
#include <openssl/pem.h>

#include "opensslext/qor_int.h"
#include "opensslext/qor_trace.h"

/* Converts CMS structures between memory, DER and PEM by handing the shared QORint helpers the
   CMS_ContentInfo template and the CMS PEM label; each result is kept in rc so that the leave
   trace runs before it is returned unchanged. */
int QOR_CMS_Int2PEM(CMS_ContentInfo* cms, char** pem) {
  QOR_TRACE_ENTER();
  int rc = QORint_Int2Pem(ASN1_ITEM_rptr(CMS_ContentInfo), PEM_STRING_CMS, cms, pem);
  QOR_TRACE_LEAVE();
  return rc;
}

int QOR_CMS_DER2PEM(const unsigned char* der, long length, char** pem, CMS_ContentInfo** cms) {
  QOR_TRACE_ENTER();
  int rc = QORint_Der2Pem(ASN1_ITEM_rptr(CMS_ContentInfo), PEM_STRING_CMS, der, length, pem, (void**)cms);
  QOR_TRACE_LEAVE();
  return rc;
}

int QOR_CMS_PEM2DER(const char* pem, unsigned char** der, long* length, CMS_ContentInfo** cms) {
  QOR_TRACE_ENTER();
  int rc = QORint_Pem2Der(ASN1_ITEM_rptr(CMS_ContentInfo), PEM_STRING_CMS, pem, der, length, (void**)cms);
  QOR_TRACE_LEAVE();
  return rc;
}
