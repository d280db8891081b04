// Caller ciphertext through the first family's decryption exports. The first byte picks the
// road, the second the size of the pieces, the rest is the ciphertext:
//   bits 0-1 of the first byte 0: RSA key transport (MrvCertificatePrivateDecrypt) with the
//     test PKI's RSA key;
//   otherwise a cipher handle: bits 2-3 the algorithm (3DES, AES-128, -192, -256), bits 4-5
//     the mode (ECB, CBC, CCM, CBC without IV), bit 6 no padding, bit 7 every piece in its own
//     MrvDecryptUpdate (else the whole ciphertext in one), then MrvDecryptFinal.
// The key is the first bytes of kKey, the IV the first bytes of kIv (tests/fuzz/decrypt_seeds.sh
// encrypts its seeds with them). A call that fails returns no buffer; one that succeeds
// returns a buffer exactly when it has bytes.
#include <openssl/err.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MorvaneExt.h"
#include "tests/fuzz/mrv_readers.h"
#include "tests/fuzz/mrv_signer.h"

namespace {

constexpr unsigned char kKey[32] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                    0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                    0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
constexpr unsigned char kIv[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                                   0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// The RSA key and certificate; the store is closed before the library's finalisation.
const FuzzSigner& TheRsaHolder() {
  static const FuzzSigner* holder = [] {
    FuzzSigner* made = OpenFixtureSigner("ee-rsa");
    std::atexit([] { MrvCloseCertStore(TheRsaHolder().store); });
    return made;
  }();
  return *holder;
}

// The promise of every export that hands out bytes: no buffer after a failure.
void Release(int32_t result, char* out) {
  if (result != MRV_OK && out != nullptr) __builtin_trap();
  MrvFreeBuffer(out);
}

void KeyTransport(const std::string& ciphertext) {
  const FuzzSigner& holder = TheRsaHolder();
  char* out = nullptr;
  const int32_t result =
      MrvCertificatePrivateDecrypt(holder.store, holder.certificate.c_str(), ciphertext.c_str(), &out);
  Release(result, out);
}

void Cipher(uint8_t choice, std::size_t piece, const uint8_t* data, std::size_t size) {
  static constexpr std::size_t kKeySizes[] = {24, 16, 24, 32};
  const int32_t algorithm = MRV_CIPHER_TRIPLE_DES + ((choice >> 2) & 3);
  const int mode = (choice >> 4) & 3;
  MrvCipherHandle* cipher = nullptr;
  if (MrvCreateCipher(algorithm, mode == 3 ? MRV_CIPHER_MODE_CBC : mode + 1, &cipher) != MRV_OK) return;
  const std::string key = Base64Text(kKey, kKeySizes[(choice >> 2) & 3]);
  const std::string iv = Base64Text(kIv, algorithm == MRV_CIPHER_TRIPLE_DES ? 8 : 16);
  if (MrvDecryptInit(cipher, key.c_str(), mode == 3 ? nullptr : iv.c_str(), (choice >> 6) & 1) == MRV_OK) {
    const std::size_t step = (choice & 0x80) != 0 ? piece : std::max<std::size_t>(size, 1);
    for (std::size_t at = 0; at < size; at += step) {
      char* out = nullptr;
      Release(MrvDecryptUpdate(cipher, Base64Text(data + at, std::min(step, size - at)).c_str(), &out), out);
    }
    char* out = nullptr;
    Release(MrvDecryptFinal(cipher, &out), out);
  }
  if (MrvFreeCipher(cipher) != MRV_OK) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)TheRsaHolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxFuzzInput) return 0;
  const uint8_t choice = data[0];
  const std::size_t piece = std::size_t{data[1]} + 1;
  if ((choice & 3) == 0)
    KeyTransport(Base64Text(data + 2, size - 2));
  else
    Cipher(choice, piece, data + 2, size - 2);
  ERR_clear_error();
  return 0;
}
