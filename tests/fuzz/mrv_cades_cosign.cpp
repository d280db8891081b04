// Co-signs and upgrades arbitrary bytes as an outside CMS signature through the first export
// family (the Base64 text of the bytes), with the test PKI's EC key and no time-stamp client
// (nothing leaves the process): co-signed as plain CMS and as CAdES-BES, enveloping and with
// the content the seeds were signed over; upgraded to CAdES-BES (which adds nothing) and to
// CAdES-T (where only signers that hold a time stamp pass). A co-signed or upgraded signature
// that does not open again, or does not have the signers it should, traps.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "MorvaneExt.h"
#include "tests/fuzz/mrv_readers.h"
#include "tests/fuzz/mrv_signer.h"

namespace {

// "seed content\n", the content of the detached seeds (mrv_seeds.sh), as Base64.
constexpr const char* kContent = "c2VlZCBjb250ZW50Cg==";

// The number of signers of a CMS signature, -1 when it does not open (the CAdES reading
// refuses a signer without signed attributes, which plain CMS may hold).
int32_t SignerCount(const char* signature) {
  MrvCmsHandle* cms = nullptr;
  if (MrvOpenCms(signature, &cms) != MRV_OK) return -1;
  int32_t count = -1;
  if (MrvGetCmsCountSignatures(cms, &count) != MRV_OK) count = -1;
  MrvCloseCms(cms);
  return count;
}

// A result: on success the signature opens with the expected number of signers (when the
// input's number is known).
void Check(int32_t result, char* signature, int32_t expected) {
  if (result != MRV_OK) {
    if (signature != nullptr) __builtin_trap();
    return;
  }
  if (signature == nullptr) __builtin_trap();
  const int32_t count = SignerCount(signature);
  if (count < 1 || (expected >= 0 && count != expected)) __builtin_trap();
  MrvFreeBuffer(signature);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)TheSigner();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxFuzzInput) return 0;
  const FuzzSigner& signer = TheSigner();
  char* base64 = nullptr;
  if (MrvBase64Encode(data, static_cast<int32_t>(size), &base64) != MRV_OK) return 0;
  const int32_t signers = SignerCount(base64);
  const int32_t cosigned = signers >= 0 ? signers + 1 : -1;
  const char* certificate = signer.certificate.c_str();
  for (const int32_t profile : {MRV_PROFILE_CMS, MRV_PROFILE_CADES_BES}) {
    char* out = nullptr;
    Check(MrvCoSignCades(profile, signer.store, certificate, base64, &out), out, cosigned);
    out = nullptr;
    Check(MrvCoSignCadesDetached(profile, signer.store, certificate, base64, kContent, &out), out, cosigned);
  }
  for (const int32_t profile : {MRV_PROFILE_CADES_BES, MRV_PROFILE_CADES_T}) {
    char* out = nullptr;
    Check(MrvUpgradeCades(profile, base64, &out), out, signers);
    out = nullptr;
    Check(MrvUpgradeCadesDetached(profile, base64, kContent, &out), out, signers);
  }
  MrvFreeBuffer(base64);
  ERR_clear_error();
  return 0;
}
