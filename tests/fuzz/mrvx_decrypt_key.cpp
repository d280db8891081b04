// Caller ciphertext through MrvxDecryptSecretKey, with the test PKI's RSA key in the user key
// store of a scratch world under the target's working folder. The first byte picks the road:
// bits 0-1 the export certificate (none, "", the RSA certificate: re-encrypted for it, the EC
// one: refused), bit 2 the rest handed as it stands (text for the family's Base64 reading)
// instead of as the Base64 text of its bytes. A call that fails returns no buffer.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Mrvx.h"
#include "tests/fuzz/exact_input.h"
#include "tests/fuzz/mrvx_world.h"

namespace {

struct World {
  std::string rsaCertificate;
  std::string ecCertificate;
};

// The extended family's world (tests/fuzz/mrvx_world.h) and the certificates of the roads.
const World& TheWorld() {
  static const World* world = [] {
    StartMrvxWorld("mrvx_decrypt_key");
    auto* made = new World;
    made->rsaCertificate = ReadFixture("ee-rsa.pem");
    made->ecCertificate = ReadFixture("ee-ec.pem");
    return made;
  }();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)TheWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxFuzzInput) return 0;
  const World& world = TheWorld();
  const uint8_t choice = data[0];
  const char* exports[] = {nullptr, "", world.rsaCertificate.c_str(), world.ecCertificate.c_str()};
  const std::string base64 = Base64Text(data + 1, size - 1);
  const fuzzing::ExactInput text = fuzzing::ExactText(data + 1, size - 1);
  char* key = nullptr;
  const int32_t result = MrvxDecryptSecretKey((choice & 4) != 0 ? text.Chars() : base64.c_str(),
                                              world.rsaCertificate.c_str(), exports[choice & 3], &key);
  if (result != 0 && key != nullptr) __builtin_trap();
  MrvxFreeBuffer(key);
  ERR_clear_error();
  return 0;
}
