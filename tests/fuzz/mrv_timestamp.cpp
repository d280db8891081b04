// Loads arbitrary bytes as a time-stamp token through the first export family and reads
// every field, the TSA certificate in each form and the certificate handle's properties.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

#include "MorvaneExt.h"
#include "tests/fuzz/mrv_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!StartLibraryOnce() || size > kMaxFuzzInput) return 0;
  MrvTimeStampHandle* timeStamp = nullptr;
  if (MrvLoadTimeStampDer(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), &timeStamp) ==
      MRV_OK) {
    ReadTimeStamp(timeStamp);
    MrvFreeTimeStamp(timeStamp);
  }
  ERR_clear_error();
  return 0;
}
