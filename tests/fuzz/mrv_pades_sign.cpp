// Signs arbitrary bytes as an outside PDF through the first export family, with the test
// PKI's EC key and no time stamp (nothing leaves the process): PAdES-BES or PAdES-Basic,
// invisible, placed on the last page or anchored at a word of the last pages, as the last
// byte of the input picks. A signed document is checked as SignPadesChecked
// (tests/fuzz/mrv_signer.h) says.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

#include "MorvaneExt.h"
#include "tests/fuzz/mrv_readers.h"
#include "tests/fuzz/mrv_signer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartPadesSigning();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxFuzzInput) return 0;
  const uint8_t choice = data[size - 1];
  MrvPdfAppearanceOptions appearance{};
  appearance.page = -1;
  appearance.left = 50;
  appearance.bottom = 50;
  appearance.width = 200;
  appearance.height = 60;
  appearance.description = L"Podepsal: Eva Dvořáková\nDůvod: test";
  if ((choice & 6) == 4) appearance.anchorPlaceholderText = L"Signature";
  MrvPdfSignOptions options{};
  options.profile = (choice & 1) != 0 ? MRV_PADES_BASIC : MRV_PADES_BES;
  options.location = L"Praha";
  options.signerName = L"Eva Dvořáková";
  options.reason = L"Schváleno";
  options.appearance = (choice & 6) == 0 ? nullptr : &appearance;

  SignPadesBytes(options, data, size);
  ERR_clear_error();
  return 0;
}
