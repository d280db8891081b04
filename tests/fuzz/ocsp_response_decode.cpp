// Decodes arbitrary bytes as an OCSP response, reads its fields and checks its single
// responses' times.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

#include "QOROcsp2/src/OcspException.h"
#include "QOROcsp2/src/OcspResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QOROcsp2Lib::OcspResponse response;
  try {
    response.Decode(data, size);
    (void)response.GetStatusString();
    (void)response.GetBasicResponse();
    for (const QOROcsp2Lib::OcspSingleResponse& single : response.GetSingleResponses()) {
      (void)single.GetCertificateSerialNumberDec();
      try {
        single.CheckValidity(300);
      } catch (const qorstd::QORException&) {
      }
    }
    const QOROcsp2Lib::OcspResponse copy(response);
    (void)(copy == response);
  } catch (const qorstd::QORException&) {
  }
  ERR_clear_error();
  return 0;
}
