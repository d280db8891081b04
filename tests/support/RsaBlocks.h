#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mrvtest {

// cipher, a PKCS#1 v1.5 ciphertext for the generated key keyFile (e.g. "ee-rsa.key"), with
// one byte changed so that v1.5 decoding refuses it for sure: the block under it does not
// start 00 02 (RFC 8017, 7.2.2). A byte changed blindly still leaves such a start about once
// in 65,536, and the block may then decode. The openssl command's raw decryption judges
// each candidate.
std::vector<std::uint8_t> DamagedPkcs1Ciphertext(const std::vector<std::uint8_t>& cipher,
                                                 const std::string& keyFile);

}  // namespace mrvtest
