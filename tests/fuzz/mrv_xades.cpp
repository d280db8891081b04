// Opens arbitrary bytes as an XML document of signatures through the first export family
// (as the Base64 text of the bytes, then as the bytes taken for Base64 text) and asks every
// getter at every index, also below zero and past the count; signatures are validated
// against the XSD files of the source tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "MorvaneExt.h"
#include "tests/fuzz/mrv_readers.h"

namespace {

void Read(MrvXadesHandle* xades) {
  uint32_t count = 0;
  if (MrvGetXadesCountSignatures(xades, &count) != MRV_OK) return;
  const int32_t last = static_cast<int32_t>(count < kMaxListed ? count : kMaxListed) + kExtraIndexes;
  for (int32_t index = -kExtraIndexes; index < last; ++index) {
    char* text = nullptr;
    int32_t length = 0;
    int32_t profile = 0;
    MrvGetXadesSignatureProfile(xades, index, &profile);
    if (MrvGetXadesSignatureCertificateDer(xades, index, &text, &length) == MRV_OK) MrvFreeBuffer(text);
    if (MrvGetXadesSignatureCertificatePem(xades, index, &text) == MRV_OK) MrvFreeBuffer(text);
    if (MrvGetXadesSignatureSignedDataHashAlgName(xades, index, &text) == MRV_OK) MrvFreeBuffer(text);
    if (MrvGetXadesSignatureSignedDataHashValue(xades, index, &text) == MRV_OK) MrvFreeBuffer(text);
    MrvCertificateHandle* certificate = nullptr;
    if (MrvGetXadesSignatureCertificate(xades, index, &certificate) == MRV_OK)
      MrvFreeCertificate(certificate);
  }
}

void OpenAndRead(const char* base64) {
  MrvXadesHandle* xades = nullptr;
  if (MrvOpenXades(base64, &xades) != MRV_OK) return;
  Read(xades);
  MrvCloseXades(xades);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A library path in the source tree, so the getters validate against its schemas/.
  static const std::string path = MRV_SOURCE_DIR "/libMorvaneExt.so";
  static const std::wstring widePath(path.begin(), path.end());
  return OpenAsBase64BothWays(data, size, widePath.c_str(), OpenAndRead);
}
