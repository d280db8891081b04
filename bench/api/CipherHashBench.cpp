// MrvComputeHash (SHA-256) over 100 MB and AES-256-CBC MrvEncryptUpdate in 1 MB pieces over
// 100 MB, the data handed over as Base64 text as a host does, beside "openssl dgst -sha256" and
// "openssl enc -aes-256-cbc" over the same bytes in a file (process start included). Bytes
// per second count the binary data.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fstream>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "bench/PeerCommand.h"
#include "bench/api/Base64Text.h"
#include "foundation/cutil/qor_base64.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr std::size_t kTotal = 100u << 20;
constexpr std::size_t kPiece = 1u << 20;
// AES-256 key and IV as hex (openssl) and Base64 (the exports) of the same bytes.
constexpr const char* kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kIvHex = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

std::string Content(std::size_t size, std::size_t offset = 0) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = offset + i;
    content[i] = static_cast<char>(at * 131 + (at >> 13));
  }
  return content;
}

std::string Base64OfHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return Base64(bytes);
}

// The 100 MB of content in a file for openssl, made once in a folder that goes with the
// program; "" when it could not be made.
const std::string& ContentFile() {
  static const mrvtest::TempFolder scratch("mrv-cipher-bench-");
  static const std::string path = [] {
    MrvInitializeLibrary(nullptr);
    if (scratch.Path().empty()) return std::string();
    const std::string file = scratch.Path() + "/content";
    std::ofstream(file, std::ios::binary) << Content(kTotal);
    return file;
  }();
  return path;
}

void RunCommand(benchmark::State& state, const std::string& command) {
  RunPeerCommand(state, command, command.c_str(), static_cast<std::int64_t>(kTotal));
}

void BM_MrvComputeHashSha256(benchmark::State& state) {
  ContentFile();
  const std::string text = Base64(Content(kTotal));
  for (auto _ : state) {
    char* digest = nullptr;
    if (MrvComputeHash(text.c_str(), MRV_HASH_SHA256, &digest) != MRV_OK) {
      state.SkipWithError("MrvComputeHash failed");
      return;
    }
    MrvFreeBuffer(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_OpensslDgstSha256(benchmark::State& state) {
  RunCommand(state, "OPENSSL_CONF=/dev/null openssl dgst -sha256 " + ContentFile() + " >/dev/null");
}

void BM_MrvEncryptUpdateAes256Cbc(benchmark::State& state) {
  ContentFile();
  std::vector<std::string> pieces;
  for (std::size_t offset = 0; offset < kTotal; offset += kPiece)
    pieces.push_back(Base64(Content(kPiece, offset)));
  const std::string key = Base64OfHex(kKeyHex), iv = Base64OfHex(kIvHex);
  MrvCipherHandle* cipher = nullptr;
  if (MrvCreateCipher(MRV_CIPHER_AES256, MRV_CIPHER_MODE_CBC, &cipher) != MRV_OK) {
    state.SkipWithError("MrvCreateCipher failed");
    return;
  }
  for (auto _ : state) {
    if (MrvEncryptInit(cipher, key.c_str(), iv.c_str(), 0) != MRV_OK) {
      state.SkipWithError("MrvEncryptInit failed");
      break;
    }
    char* out = nullptr;
    for (const std::string& piece : pieces) {
      if (MrvEncryptUpdate(cipher, piece.c_str(), &out) != MRV_OK) {
        state.SkipWithError("MrvEncryptUpdate failed");
        break;
      }
      MrvFreeBuffer(out);
    }
    if (MrvEncryptFinal(cipher, &out) == MRV_OK) MrvFreeBuffer(out);
  }
  MrvFreeCipher(cipher);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// The parts of MrvEncryptUpdate's work alone, in process: AES-256-CBC of the binary 1 MB pieces
// into one reused buffer, and the Base64 of the pieces decoded and the output encoded into
// buffers made once, by OpenSSL and by the library's block codec. The sum of the cipher and
// OpenSSL's Base64 is the floor of the export path.
unsigned char KeyByte(const char* hex, std::size_t i) {
  return static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
}

void BM_EvpAes256CbcPieces(benchmark::State& state) {
  std::vector<std::string> pieces;
  for (std::size_t offset = 0; offset < kTotal; offset += kPiece) pieces.push_back(Content(kPiece, offset));
  unsigned char key[32], iv[16];
  for (std::size_t i = 0; i < 32; ++i) key[i] = KeyByte(kKeyHex, i);
  for (std::size_t i = 0; i < 16; ++i) iv[i] = KeyByte(kIvHex, i);
  std::vector<unsigned char> out(kPiece + 32);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv);
    int length = 0;
    for (const std::string& piece : pieces)
      EVP_EncryptUpdate(context, out.data(), &length, reinterpret_cast<const unsigned char*>(piece.data()),
                        static_cast<int>(piece.size()));
    EVP_EncryptFinal_ex(context, out.data(), &length);
  }
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_EvpBase64Pieces(benchmark::State& state) {
  std::vector<std::string> pieces;
  for (std::size_t offset = 0; offset < kTotal; offset += kPiece)
    pieces.push_back(Base64(Content(kPiece, offset)));
  std::vector<unsigned char> bytes(kPiece + 3), text(4 * ((kPiece + 2) / 3) + 1);
  for (auto _ : state) {
    for (const std::string& piece : pieces) {
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(piece.data()),
                      static_cast<int>(piece.size()));
      EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(kPiece));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_CodecBase64Pieces(benchmark::State& state) {
  std::vector<std::string> pieces;
  for (std::size_t offset = 0; offset < kTotal; offset += kPiece)
    pieces.push_back(Base64(Content(kPiece, offset)));
  std::vector<unsigned char> bytes(kPiece + 3);
  std::vector<char> text(4 * ((kPiece + 2) / 3));
  for (auto _ : state) {
    for (const std::string& piece : pieces) {
      QOR_Base64_DecodeGroups(bytes.data(), piece.data(), piece.size());
      QOR_Base64_EncodeBlock(text.data(), bytes.data(), kPiece);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_OpensslEncAes256Cbc(benchmark::State& state) {
  RunCommand(state, std::string("OPENSSL_CONF=/dev/null openssl enc -aes-256-cbc -K ") + kKeyHex + " -iv " +
                        kIvHex + " -in " + ContentFile() + " -out /dev/null");
}

}  // namespace

BENCHMARK(BM_MrvComputeHashSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MrvEncryptUpdateAes256Cbc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpensslEncAes256Cbc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvpAes256CbcPieces)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvpBase64Pieces)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CodecBase64Pieces)->Unit(benchmark::kMillisecond)->UseRealTime();
