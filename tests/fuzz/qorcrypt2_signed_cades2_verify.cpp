// SignedCades2 decoding of outside bytes, then verification with proofs of existence
// under a fixed verifier (no path building: nothing outside the input is read).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QORCrypt2/src/cms/SignedCades2.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "foundation/qorstd/QORException.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  QORCrypt2Lib::VerifierCades verifier;
  verifier.SetVerifyOption(QORCrypt2Lib::VerifierCms::cptVerifyNone);
  verifier.SetVerifyTime(1767225600);  // 2026-01-01
  try {
    QORCrypt2Lib::SignedCades2 cades(std::vector<unsigned char>{'x'});
    cades.Decode(std::vector<unsigned char>(data, data + size));
    for (std::uint32_t i = 0; i < cades.GetSignerCount(); ++i) (void)cades.GetSigner(i)->GetBaselineLevel();
    QORCrypt2Lib::ValidationDataStore store;
    cades.Verify(verifier, &store, 0);
  } catch (const qorstd::QORException&) {
  }
  return 0;
}
