// SignedCms decoding of outside bytes with its signer parsing, then the readers a host
// uses on a decoded signature.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORTsp2/src/TspException.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  try {
    QORCrypt2Lib::SignedCms cms(std::vector<unsigned char>{'x'});
    cms.Decode(std::vector<unsigned char>(data, data + size));
    for (std::uint32_t i = 0; i < cms.GetSignerCount(); ++i) {
      QORCrypt2Lib::SignedCms::SignerInfo* signer = cms.GetSigner(i);
      (void)signer->GetDigestAlgorithmName();
      (void)signer->GetUnsignedAttrCount(225);
      cms.UpdateSignerCms(*signer);
    }
    (void)cms.Encode();
  } catch (const qorstd::QORException&) {
  }
  return 0;
}
