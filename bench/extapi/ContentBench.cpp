// Content of the extended family: the strict Base64 decoder and the encoder beside OpenSSL's
// EVP_DecodeBlock and EVP_EncodeBlock on the same data, and a file loaded into the content store
// (MrvxContentLoadFile: read, encode, store) beside reading the file and encoding it with
// EVP_EncodeBlock.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Mrvx.h"
#include "extapi/TextHelpers.h"

namespace {

std::string RandomBytes(std::size_t size) {
  std::mt19937_64 random(size);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

std::string Base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

void BM_DecodeBase64Text(benchmark::State& state) {
  const std::string text = Base64(RandomBytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    MrvxApi::DecodeBase64Text(text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_OpensslDecodeBlock(benchmark::State& state) {
  const std::string text = Base64(RandomBytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    std::vector<unsigned char> out(text.size() / 4 * 3);
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                             static_cast<int>(text.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_EncodeBase64Bytes(benchmark::State& state) {
  const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text;
    MrvxApi::EncodeBase64Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpensslEncodeBlock(benchmark::State& state) {
  const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Base64(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

std::string FileOf(std::size_t size) {
  const std::string path = "/tmp/mrvx-bench-" + std::to_string(::getpid()) + "-" + std::to_string(size);
  std::ofstream(path, std::ios::binary) << RandomBytes(size);
  return path;
}

void BM_MrvxContentLoadFile(benchmark::State& state) {
  const std::string path = FileOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    char* id = nullptr;
    if (MrvxContentLoadFile(path.c_str(), &id) != 0) state.SkipWithError("load failed");
    MrvxFreeBuffer(id);
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ReadAndEncodeWithOpenssl(benchmark::State& state) {
  const std::string path = FileOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(Base64(bytes));
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_DecodeBase64Text)->Arg(1 << 20)->Arg(16 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslDecodeBlock)->Arg(1 << 20)->Arg(16 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBase64Bytes)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslEncodeBlock)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
// Every load adds an entry (the store only grows): few iterations.
BENCHMARK(BM_MrvxContentLoadFile)->Arg(1 << 20)->Arg(16 << 20)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndEncodeWithOpenssl)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
