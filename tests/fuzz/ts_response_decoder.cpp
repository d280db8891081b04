// Decodes arbitrary bytes as an RFC 3161 response, reads its status and prints it with
// the token's TSTInfo.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

#include "opensslext/qor_cms.h"
#include "opensslext/qor_ts_resp.h"

// One parsed response serves every step, so it is freed last; whatever a step hands back is freed
// on the spot.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const unsigned char* p = data;
  QOR_TS_RESP* resp = d2i_QOR_TS_RESP(nullptr, &p, static_cast<long>(size));
  if (resp != nullptr) {
    ASN1_BIT_STRING* bits = nullptr;
    char* text = nullptr;
    QOR_TS_RESP_GetStatusInfo(resp, &bits, &text);
    ASN1_BIT_STRING_free(bits);
    OPENSSL_free(text);
    BIO* out = BIO_new(BIO_s_mem());
    QOR_TS_RESP_print_bio(out, resp);
    BIO_free(out);
    // The returned CMS structure is freed apart from resp->token, which the encoding below still
    // needs.
    if (resp->token != nullptr) CMS_ContentInfo_free(QOR_CMS_SignedData_RemoveAttributeCertificates(resp->token));
    unsigned char* der = nullptr;
    // With der null, the encoder allocates the buffer itself; a failure gives a length below zero
    // and nothing to free.
    int length = i2d_QOR_TS_RESP(resp, &der);
    if (length > 0) OPENSSL_free(der);
    QOR_TS_RESP_free(resp);
  }
  ERR_clear_error();
  return 0;
}
