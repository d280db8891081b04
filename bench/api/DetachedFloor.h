/*
 * Times the least work a detached signature needs, as a baseline for the export benchmarks. Key
 * loading and Base64 encoding happen before the timed loop; each iteration then decodes, hashes
 * and signs with fresh contexts, and the first failed step ends the run as an error.
 */
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/api/Base64Text.h"
#include "bench/api/SignerMaterial.h"

// The floor of a detached signing export: the same text decoded with EVP_DecodeBlock in pieces
// into one reused buffer, SHA-256 over it, one RSA-2048 signature of the digest.
inline void RunDetachedSigningFloor(benchmark::State& state, const SignerMaterial& material) {
  FILE* file = std::fopen(material.key.c_str(), "r");
  EVP_PKEY* key = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
  if (file != nullptr) std::fclose(file);
  if (key == nullptr) return state.SkipWithError("no key");
  const std::string content = Base64(Content(static_cast<std::size_t>(state.range(0))));
  // A multiple of 4, so no Base64 quartet is split between pieces; 65536 characters decode to at
  // most 49152 bytes.
  constexpr std::size_t kPiece = 64 * 1024;
  std::vector<unsigned char> piece(kPiece / 4 * 3);
  bool ok = true;
  for (auto _ : state) {
    EVP_MD_CTX* hash = EVP_MD_CTX_new();
    ok = EVP_DigestInit_ex(hash, EVP_sha256(), nullptr) == 1;
    for (std::size_t at = 0; ok && at < content.size(); at += kPiece) {
      const int length = static_cast<int>(std::min(kPiece, content.size() - at));
      int decoded =
          EVP_DecodeBlock(piece.data(), reinterpret_cast<const unsigned char*>(content.data() + at), length);
      // EVP_DecodeBlock counts padding as zero bytes, so the last piece is trimmed: 1024 bytes
      // make 1368 characters, decoded as 1026, less two '='. A failure's -1 stays negative for the
      // check below.
      if (at + kPiece >= content.size())
        for (std::size_t i = content.size(); i > 0 && content[i - 1] == '=' && decoded > 0; --i) --decoded;
      ok = decoded >= 0 && EVP_DigestUpdate(hash, piece.data(), static_cast<std::size_t>(decoded)) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    ok = ok && EVP_DigestFinal_ex(hash, digest, &digestLength) == 1;
    EVP_MD_CTX_free(hash);
    EVP_PKEY_CTX* signing = EVP_PKEY_CTX_new(key, nullptr);
    unsigned char signature[512];
    std::size_t signatureLength = sizeof signature;
    // EVP_PKEY_sign takes the finished digest and does not hash again; signatureLength goes in as
    // the buffer's capacity.
    ok = ok && EVP_PKEY_sign_init(signing) == 1 &&
         EVP_PKEY_CTX_set_signature_md(signing, EVP_sha256()) == 1 &&
         EVP_PKEY_sign(signing, signature, &signatureLength, digest, digestLength) == 1;
    EVP_PKEY_CTX_free(signing);
    if (!ok) break;
  }
  EVP_PKEY_free(key);
  if (!ok) return state.SkipWithError("floor failed");
  // Counts the raw content, not its longer Base64 text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
