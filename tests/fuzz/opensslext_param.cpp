// Fuzzes the DER/PEM/PKCS#12 parameter parsing of the OpenSSL extension library.
#include <cstddef>
#include <cstdint>

#include "opensslext/qor_param.h"
#include "opensslext/qor_x509cer.h"
#include "opensslext/qor_x509req.h"

// Lets the first byte pick PEM, DER or PKCS#12, then offers the remaining bytes as one read-only
// memory parameter to the certificate, certificate stack, PKCS#7 and private key openers in turn,
// closing what opens. The two DER-to-PEM converters at the end get the same bytes whichever
// encoding was picked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte to read, and the 1 MiB cap keeps size - 1 within int32_t.
  if (size == 0 || size > (1u << 20)) return 0;
  const int encodings[] = {QOR_PARAM_PEM, QOR_PARAM_DER, QOR_PARAM_PKCS12};
  // A first byte of 4 gives 4 % 3 = 1, so DER.
  int encoding = encodings[data[0] % 3];
  QOR_PARAM param{const_cast<uint8_t*>(data + 1), static_cast<int32_t>(size - 1),
                  QOR_PARAM_MEMORY | encoding};
  if (X509* cert = QOR_Param_X509Open(&param, QOR_PARAM_READ))
    QOR_Param_X509Close(&param, QOR_PARAM_READ, cert);
  if (STACK_OF(X509)* stack = QOR_Param_X509StackOpen(&param, QOR_PARAM_READ))
    QOR_Param_X509StackClose(&param, QOR_PARAM_READ, stack);
  if (PKCS7* p7 = QOR_Param_Pkcs7Open(&param, QOR_PARAM_READ))
    QOR_Param_Pkcs7Close(&param, QOR_PARAM_READ, p7);
  if (EVP_PKEY* key = QOR_Param_EvpOpen(&param, QOR_PARAM_READ, nullptr, "x"))
    QOR_Param_EvpClose(&param, QOR_PARAM_READ, nullptr, nullptr, key);
  char* pem = nullptr;
  if (QOR_X509Cer_DER2PEM(data + 1, static_cast<long>(size - 1), &pem, nullptr) == 0) free(pem);
  pem = nullptr;
  if (QOR_X509Req_DER2PEM(data + 1, static_cast<long>(size - 1), &pem, nullptr) == 0) free(pem);
  return 0;
}
