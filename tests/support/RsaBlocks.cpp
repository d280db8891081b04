/*
 * Makes an RSA ciphertext whose decrypted block does not start with 00 02, as PKCS#1 v1.5
 * encryption padding must. It changes one byte at a time and has openssl decrypt each attempt
 * without a padding check, through files in a scratch folder, until a block qualifies.
 */
#include "tests/support/RsaBlocks.h"

#include <fstream>
#include <stdexcept>

#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"

namespace mrvtest {

std::vector<std::uint8_t> DamagedPkcs1Ciphertext(const std::vector<std::uint8_t>& cipher,
                                                 const std::string& keyFile) {
  if (cipher.size() < 16) throw std::invalid_argument("not an RSA ciphertext");
  ScratchDir folder("mrv-rsa-block");
  const std::string damagedFile = folder.Path() + "/damaged.bin";
  const std::string blockFile = folder.Path() + "/block.bin";
  for (std::size_t at = 5; at < cipher.size(); ++at) {
    std::vector<std::uint8_t> damaged = cipher;
    // One bit flips, 0x12 to 0x52 for instance; each round starts from a fresh copy, so changes do
    // not add up.
    damaged[at] ^= 0x40;
    std::ofstream(damagedFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    int status = -1;
    RunCommand("OPENSSL_CONF=/dev/null openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:none -inkey " +
                   FixturePath(keyFile) + " -in " + damagedFile + " -out " + blockFile + " 2>/dev/null",
               &status);
    if (status != 0) continue;  // e.g. a value the modulus does not hold: not judged, passed over
    const std::vector<std::uint8_t> block = ReadFile(blockFile);
    // Equal sizes, at least 16 by the check at the top, make both leading bytes readable.
    if (block.size() == cipher.size() && (block[0] != 0 || block[1] != 2)) return damaged;
  }
  throw std::runtime_error("no changed byte gave a block that v1.5 decoding refuses");
}

}  // namespace mrvtest
