// ECDSA entries of the "cng" engine. The key storage layer signs into r || s, each half as
// long as the field; the same layout goes back to it for verification.

#include <openssl/ecdsa.h>
#include <openssl/err.h>

#include <vector>

#include "QORCrypt2/src/internal/engines/e_cng_local.h"
#include "platform/common/OsslPtr.h"
#include "platform/keystorage/KeyLayerStatus.h"

namespace QORCrypt2Lib::CngEngine {

namespace ks = platform::keystorage;

// Signs ECDSA digests with the key storage layer, and verifies signatures with both OpenSSL and
// that layer. Both directions find the CngKey through the EC key's ex data, which MakePkey fills;
// without it they fail. EcdsaSignSig splits the layer's output into r and s, and EcdsaVerifySig
// joins them again. EcFinish frees the record together with its EC key. The precomputed values
// OpenSSL may pass for signing are ignored.
ECDSA_SIG* EcdsaSignSig(const unsigned char* dgst, int dgstLen, const BIGNUM*, const BIGNUM*, EC_KEY* ec) {
  CngKey* key = GetEcKey(ec);
  if (key == nullptr || !key->key || dgst == nullptr || dgstLen <= 0) {
    CNG_ERR(kFnEcdsaSign, kREcdsaNoKey);
    return nullptr;
  }
  // ECDSA_size is the largest DER length, which is more than the raw pair needs: 72 bytes against
  // 64 on P-256.
  std::vector<unsigned char> buffer(static_cast<size_t>(ECDSA_size(ec)));
  size_t written = 0;
  ks::Status status = key->key->SignHash(nullptr, std::span(dgst, static_cast<size_t>(dgstLen)),
                                         buffer.data(), buffer.size(), written, 0);
  if (status != ks::kStatusOk) {
    ks::SetKeyLayerStatus(status);
    CNG_ERR_DATA(kFnEcdsaSign, kRErrorSigningHash, "Error code=0x%lX", static_cast<unsigned long>(status));
    return nullptr;
  }
  platform::EcdsaSigPtr sig(ECDSA_SIG_new());
  if (!sig) {
    CNG_ERR(kFnEcdsaSign, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  // On P-256 written is 64, so r is bytes 0 to 31 and s is bytes 32 to 63.
  const int half = static_cast<int>(written / 2);
  platform::BignumPtr r(BN_bin2bn(buffer.data(), half, nullptr));
  platform::BignumPtr s(BN_bin2bn(buffer.data() + half, half, nullptr));
  if (!r || !s || !ECDSA_SIG_set0(sig.get(), r.get(), s.get())) {
    CNG_ERR(kFnEcdsaSign, kREcdsaSetSig);
    return nullptr;
  }
  // ECDSA_SIG_set0 took over both numbers, so keeping them here would free them twice.
  r.release();
  s.release();
  return sig.release();
}

int EcdsaVerifySig(const unsigned char* dgst, int dgstLen, const ECDSA_SIG* sig, EC_KEY* ec) {
  int (*verify)(const unsigned char*, int, const ECDSA_SIG*, EC_KEY*) = nullptr;
  EC_KEY_METHOD_get_verify(EC_KEY_OpenSSL(), nullptr, &verify);
  int result = verify ? verify(dgst, dgstLen, sig, ec) : -1;
  // A bad signature (0) or an error (-1) ends here; one that OpenSSL accepts must be accepted by
  // the layer as well.
  if (result != 1) return result;

  CngKey* key = GetEcKey(ec);
  if (key == nullptr || !key->key) {
    CNG_ERR(kFnEcdsaVerify, kREcdsaNoKey);
    return 0;
  }
  // r and s are padded to the field size: the layout the layer's own signatures have.
  const int width = (EC_GROUP_get_degree(EC_KEY_get0_group(ec)) + 7) / 8;
  // A degree of 521 gives a width of 66 and a buffer of 132 bytes. Without padding, a short r
  // would shift the start of s.
  std::vector<unsigned char> buffer(2 * static_cast<size_t>(width));
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig), buffer.data(), width) != width ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig), buffer.data() + width, width) != width) {
    CNG_ERR(kFnEcdsaVerify, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  ks::Status status =
      key->key->VerifySignature(nullptr, std::span(dgst, static_cast<size_t>(dgstLen)), buffer, 0);
  if (status != ks::kStatusOk) {
    CNG_ERR_DATA(kFnEcdsaVerify, kREcdsaVerifyFailed, "Error code=0x%lX", static_cast<unsigned long>(status));
    return 0;
  }
  return 1;
}

void EcFinish(EC_KEY* ec) {
  CngKey* key = GetEcKey(ec);
  if (key != nullptr) {
    EC_KEY_set_ex_data(ec, Indexes().ec, nullptr);
    FreeKey(key);
  }
}

}  // namespace QORCrypt2Lib::CngEngine
