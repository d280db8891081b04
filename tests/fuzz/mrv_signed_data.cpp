// Opens arbitrary bytes as CMS and CAdES signatures through the first export family (as
// the Base64 text of the bytes, then as the bytes taken for Base64 text) and reads every
// signer, certificate and time stamp, also at negative and out-of-range indexes.
#include <cstddef>
#include <cstdint>

#include "MorvaneExt.h"
#include "tests/fuzz/mrv_readers.h"

namespace {

// Getter results only decide what gets freed; no answer traps here, so a fault shows up as a crash
// or a sanitizer report.
void ReadCms(MrvCmsHandle* cms) {
  int32_t count = 0;
  if (MrvGetCmsCountSignatures(cms, &count) != MRV_OK) return;
  char* text = nullptr;
  int32_t length = 0;
  MrvCertificateHandle* certificate = nullptr;
  // kMaxListed caps the index itself: a count of 3 gives -2 to 4, while a count of 20 stops at 15
  // and never gets past the end.
  for (int32_t index = -kExtraIndexes; index < count + kExtraIndexes && index < kMaxListed; ++index) {
    // text is reused without a reset, so each free hangs on the MRV_OK of the call just before it.
    if (MrvGetCmsSignatureCertificateDer(cms, index, &text, &length) == MRV_OK) MrvFreeBuffer(text);
    if (MrvGetCmsSignatureCertificatePem(cms, index, &text) == MRV_OK) MrvFreeBuffer(text);
    if (MrvGetCmsSignatureCertificate(cms, index, &certificate) == MRV_OK) MrvFreeCertificate(certificate);
  }
}

void ReadCades(MrvCadesHandle* cades) {
  int32_t count = 0;
  if (MrvGetCadesCountSignatures(cades, &count) != MRV_OK) return;
  char* text = nullptr;
  int32_t length = 0;
  MrvCertificateHandle* certificate = nullptr;
  MrvTimeStampHandle* timeStamp = nullptr;
  for (int32_t index = -kExtraIndexes; index < count + kExtraIndexes && index < kMaxListed; ++index) {
    if (MrvGetCadesSignatureCertificateDer(cades, index, &text, &length) == MRV_OK) MrvFreeBuffer(text);
    if (MrvGetCadesSignatureCertificatePem(cades, index, &text) == MRV_OK) MrvFreeBuffer(text);
    if (MrvGetCadesSignatureCertificate(cades, index, &certificate) == MRV_OK)
      MrvFreeCertificate(certificate);
    int32_t profile = 0;
    MrvGetCadesSignatureProfile(cades, index, &profile);
    int32_t timeStamps = 0;
    // A refused count becomes 0, so the inner loop still asks for positions -2 to 1, even under a
    // signature index outside the list.
    if (MrvGetCadesSignatureCountTimeStamps(cades, index, &timeStamps) != MRV_OK) timeStamps = 0;
    for (int32_t at = -kExtraIndexes; at < timeStamps + kExtraIndexes && at < kMaxListed; ++at) {
      if (MrvGetCadesSignatureTimeStampDer(cades, index, at, &text, &length) == MRV_OK && text != nullptr)
        MrvFreeBuffer(text);
      // ReadTimeStamp frees the buffers it fetches but not the handle, which stays ours to free.
      if (MrvGetCadesSignatureTimeStamp(cades, index, at, &timeStamp) == MRV_OK && timeStamp != nullptr) {
        ReadTimeStamp(timeStamp);
        MrvFreeTimeStamp(timeStamp);
      }
    }
  }
}

// The two openings are independent: text refused as CMS is still tried as CAdES, and a handle is
// closed only if its opening succeeded.
void OpenAndRead(const char* base64) {
  MrvCmsHandle* cms = nullptr;
  if (MrvOpenCms(base64, &cms) == MRV_OK) {
    ReadCms(cms);
    MrvCloseCms(cms);
  }
  MrvCadesHandle* cades = nullptr;
  if (MrvOpenCades(base64, &cades) == MRV_OK) {
    ReadCades(cades);
    MrvCloseCades(cades);
  }
}

}  // namespace

// The helper starts the library once, skips inputs above kMaxFuzzInput and clears OpenSSL's error
// queue, so errors do not pile up across runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return OpenAsBase64BothWays(data, size, nullptr, OpenAndRead);
}
