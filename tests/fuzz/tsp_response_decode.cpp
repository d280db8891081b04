// Decodes arbitrary bytes as the time-stamp client's reply (status, failure bits, token).
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QORTsp2/src/TimeStampResponse.h"
#include "QORTsp2/src/TspException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QORTsp2Lib::TimeStampResponse response;
  try {
    response.Decode(std::vector<unsigned char>(data, data + size));
    if (response.hasToken) response.token.Export(true);
  } catch (const QORTsp2Lib::TspException&) {
  }
  ERR_clear_error();
  return 0;
}
