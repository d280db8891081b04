// Font files from the host: arbitrary bytes written as the font file of MrvSetPadesFont,
// then a visible PAdES signature over a small one-page document whose text (accents, Greek,
// a character outside the BMP) is measured and embedded through that font. A signing that
// succeeds gives a document that opens with one PAdES-BES signature; any other answer is an
// error code with no document.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "MorvaneExt.h"
#include "tests/fuzz/fuzz_work_folder.h"
#include "tests/fuzz/mrv_readers.h"
#include "tests/fuzz/mrv_signer.h"
#include "tests/support/ClassicPdf.h"

namespace {

// Larger fonts only slow the search down.
constexpr std::size_t kMaxFont = std::size_t{256} << 10;

const std::string& FontPath() {
  static const std::string path = FuzzWorkFolder("mrv_pades_font") + "/font.ttf";
  return path;
}

// The Base64 text of a one-page document.
const std::string& Document() {
  static const std::string base64 = [] {
    const std::string pdf =
        mrvtest::ClassicPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"},
                            "%PDF-1.4\n");
    return Base64Text(pdf.data(), pdf.size());
  }();
  return base64;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)TheSigner();
  (void)Document();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxFont) return 0;
  {
    std::ofstream font(FontPath(), std::ios::binary | std::ios::trunc);
    font.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!font) std::abort();
  }
  const std::wstring path(FontPath().begin(), FontPath().end());
  // The path names a file: the export takes it, whatever the file holds.
  if (MrvSetPadesFont(path.c_str()) != MRV_OK) __builtin_trap();

  MrvPdfAppearanceOptions appearance{};
  appearance.page = 0;
  appearance.left = 50;
  appearance.bottom = 50;
  appearance.width = 220;
  appearance.height = 70;
  appearance.description = L"Podepsal: Eva Dvořáková\nΔ: ŽĎÁR \U0001F58B fi ﬁ\t100 %";
  MrvPdfSignOptions options{};
  options.profile = MRV_PADES_BES;
  options.signerName = L"Eva Dvořáková";
  options.reason = L"Schváleno";
  options.appearance = &appearance;

  SignPadesChecked(options, Document().c_str());
  ERR_clear_error();
  return 0;
}
