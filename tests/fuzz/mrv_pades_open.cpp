// Opens arbitrary bytes as a signed PDF through the first export family (the Base64 text of
// the bytes; the export checks and repairs the cross-reference table) and asks every getter
// at every index, also below zero and past the count. Answers outside the header's promises
// trap: a profile of no listed kind, an index outside the list that is not an empty answer
// (null, 0, MRV_OK) in a document with signatures, or another code than "no signatures" in
// one without; a signature box that is not page -1 with zeros or a page with a positive
// width and height.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "MorvaneExt.h"
#include "pdfcore/DecodeBudget.h"
#include "tests/fuzz/mrv_readers.h"

namespace {

constexpr int32_t kNoSignatures = static_cast<int32_t>(0x8785007Au);

void CheckProfile(int32_t profile, bool listed) {
  if (!listed && profile != MRV_PADES_UNSUPPORTED) __builtin_trap();
  if (profile != MRV_PADES_BES && profile != MRV_PADES_BASIC && profile != MRV_PADES_DOC_TIMESTAMP &&
      profile != MRV_PADES_UNSUPPORTED)
    __builtin_trap();
}

// A getter of bytes at an index: null exactly when empty, also after a failure; the empty
// answer outside the list; "no signatures" in a document without any.
void CheckBytes(int32_t result, char* bytes, int32_t length, bool listed, bool anySignature) {
  if ((bytes == nullptr) != (length == 0) || (result != MRV_OK && bytes != nullptr)) __builtin_trap();
  if (bytes != nullptr) MrvFreeBuffer(bytes);
  if (!anySignature && result != kNoSignatures) __builtin_trap();
  if (anySignature && !listed && (result != MRV_OK || length != 0)) __builtin_trap();
}

// The box at an index: page -1 and zeros, or a page with a positive finite width and height;
// the empty box outside the list and after any failure; "no signatures" in a document
// without any.
void CheckBox(MrvPadesHandle* pades, int32_t index, bool listed, bool anySignature) {
  int32_t page = 7;
  float left = 1, bottom = 2, width = 3, height = 4;
  const int32_t result = MrvGetPadesSignatureRect(pades, index, &page, &left, &bottom, &width, &height);
  if (!anySignature && result != kNoSignatures) __builtin_trap();
  if (anySignature && !listed && result != MRV_OK) __builtin_trap();
  const bool empty = page == -1 && left == 0 && bottom == 0 && width == 0 && height == 0;
  if ((result != MRV_OK || !listed) && !empty) __builtin_trap();
  if (!empty && (page < 0 || !(width > 0) || !(height > 0) || !std::isfinite(left) ||
                 !std::isfinite(bottom) || !std::isfinite(width) || !std::isfinite(height)))
    __builtin_trap();
}

void Read(MrvPadesHandle* pades) {
  int32_t count = 0;
  if (MrvGetPadesCountSignatures(pades, &count) != MRV_OK || count < 0) __builtin_trap();
  const int32_t last = (count < kMaxListed ? count : kMaxListed) + kExtraIndexes;
  for (int32_t index = -kExtraIndexes; index < last; ++index) {
    const bool listed = index >= 0 && index < count;
    int32_t profile = -1;
    if (MrvGetPadesSignatureProfile(pades, index, &profile) != MRV_OK) __builtin_trap();
    CheckProfile(profile, listed);
    char* bytes = nullptr;
    int32_t length = 0;
    int32_t result = MrvGetPadesSignatureCertificateSubject(pades, index, &bytes, &length);
    CheckBytes(result, bytes, length, listed, count > 0);
    bytes = nullptr;
    length = 0;
    result = MrvGetPadesSignatureTimeStampDer(pades, index, &bytes, &length);
    CheckBytes(result, bytes, length, listed, count > 0);
    CheckBox(pades, index, listed, count > 0);
    MrvTimeStampHandle* timeStamp = nullptr;
    if (MrvGetPadesSignatureTimeStamp(pades, index, &timeStamp) == MRV_OK && timeStamp != nullptr) {
      ReadTimeStamp(timeStamp);
      MrvFreeTimeStamp(timeStamp);
    }
  }
}

}  // namespace

// The decoding budget of the PDF core's targets: a full document budget under the
// sanitizers takes longer than the timeout.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QORPDFCoreLib::DecodeBudget::SetDocumentDefault(4u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!StartLibraryOnce() || size > kMaxFuzzInput) return 0;
  char* base64 = nullptr;
  if (MrvBase64Encode(data, static_cast<int32_t>(size), &base64) != MRV_OK) return 0;
  MrvPadesHandle* pades = nullptr;
  if (MrvOpenPades(base64 != nullptr ? base64 : "", &pades) == MRV_OK) {
    Read(pades);
    if (MrvClosePades(pades) != MRV_OK) __builtin_trap();
  }
  MrvFreeBuffer(base64);
  ERR_clear_error();
  return 0;
}
