// Base64 decoding and ASN.1 time parsing over arbitrary bytes.
#include <cstdint>
#include <cstdlib>

#include "foundation/cutil/qor_base64.h"
#include "foundation/cutil/qor_time.h"
#include "tests/fuzz/exact_input.h"

// Both readers take a bare pointer with no size, so they work on one NUL-terminated copy.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzing::ExactInput text = fuzzing::ExactText(data, size);
  int length = 0;
  if (unsigned char* decoded = QOR_Base64_Decode(text.Chars(), &length)) {
    // Passes the decoded length because the bytes may contain zeros; each non-null result is
    // released with free.
    if (char* again = QOR_Base64_Encode(decoded, length, 64, "\n")) std::free(again);
    std::free(decoded);
  }
  QOR_Time_ParseAsn1Time(text.Chars());
  return 0;
}
