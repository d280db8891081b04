// SignedCades decoding of outside bytes with the CAdES attribute parsing of every signer,
// then the readers a host uses and the order-keeping encoding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QOROcsp2/src/OcspException.h"
#include "QORTsp2/src/TspException.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  try {
    QORCrypt2Lib::SignedCades cades(std::vector<unsigned char>{'x'});
    cades.Decode(std::vector<unsigned char>(data, data + size));
    for (std::uint32_t i = 0; i < cades.GetSignerCount(); ++i) {
      QORCrypt2Lib::SignedCades::SignerInfo* signer = cades.GetSigner(i);
      (void)signer->GetCadesLevel();
      (void)signer->GetRevocationValues().GetOcspResponses().size();
      cades.UpdateSignerCades(*signer);
    }
    (void)cades.Encode();
  } catch (const qorstd::QORException&) {
  }
  return 0;
}
