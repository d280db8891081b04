// Signs arbitrary bytes as an outside PDF through the first export family with a visible
// signature anchored at a placeholder word of the last two pages, sized and named by the
// anchor property: the JSON of the document's Info /Keywords holds it under the name the
// appearance gives. The last byte of the input picks the profile and that name (the seeds'
// "MrvAnchor", a name with a non-ASCII letter, or none, which takes the default property).
// A document without a usable property or placeholder is signed invisibly; a signed
// document is checked as SignPadesChecked (tests/fuzz/mrv_signer.h) says.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

#include "MorvaneExt.h"
#include "tests/fuzz/mrv_readers.h"
#include "tests/fuzz/mrv_signer.h"

namespace {

const wchar_t* const kPropertyNames[] = {L"MrvAnchor", L"MrvAnchor", L"Podpis_č", nullptr};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartPadesSigning();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxFuzzInput) return 0;
  const uint8_t choice = data[size - 1];
  MrvPdfAppearanceOptions appearance{};
  appearance.anchorPropertyName = kPropertyNames[(choice >> 1) & 3];
  appearance.anchorPlaceholderText = L"Signature";
  appearance.description = L"Podepsal: Eva Dvořáková";
  MrvPdfSignOptions options{};
  options.profile = (choice & 1) != 0 ? MRV_PADES_BASIC : MRV_PADES_BES;
  options.signerName = L"Eva Dvořáková";
  options.appearance = &appearance;

  SignPadesBytes(options, data, size);
  ERR_clear_error();
  return 0;
}
