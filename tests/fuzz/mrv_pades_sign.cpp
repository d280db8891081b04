// Signs arbitrary bytes as an outside PDF through the first export family, with the test
// PKI's EC key and no time stamp (nothing leaves the process): PAdES-BES or PAdES-Basic,
// invisible, placed on the last page or anchored at a word of the last pages, as the last
// byte of the input picks. When the input opens for reading, a signed document that does not
// open again, or does not list one more signature with one of the kind made, traps (a
// document whose own signatures the reading refuses may still be signed).
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "MorvaneExt.h"
#include "pdfcore/DecodeBudget.h"
#include "tests/fuzz/mrv_readers.h"
#include "tests/fuzz/mrv_signer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoding budget of the PDF core's targets: a full document budget under the
  // sanitizers takes longer than the timeout.
  QORPDFCoreLib::DecodeBudget::SetDocumentDefault(4u << 20);
  (void)TheSigner();
  if (MrvSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf") != MRV_OK) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxFuzzInput) return 0;
  const FuzzSigner& signer = TheSigner();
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

  char* base64 = nullptr;
  if (MrvBase64Encode(data, static_cast<int32_t>(size), &base64) != MRV_OK) return 0;
  bool found = false;
  const int32_t before = CountSignatures(base64, options.profile, found);
  char* signedPdf = nullptr;
  if (MrvSignPades(&options, signer.store, signer.certificate.c_str(), base64, &signedPdf) == MRV_OK) {
    if (signedPdf == nullptr) __builtin_trap();
    if (before >= 0 && (CountSignatures(signedPdf, options.profile, found) != before + 1 || !found))
      __builtin_trap();
    MrvFreeBuffer(signedPdf);
  }
  MrvFreeBuffer(base64);
  ERR_clear_error();
  return 0;
}
