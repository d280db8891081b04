// Content of the extended family: the strict Base64 decoder and the encoder beside OpenSSL's
// EVP_DecodeBlock and EVP_EncodeBlock on the same data, and a file loaded into the content store
// (MrvxContentLoadFile: read, encode, store) at 1, 16 and 100 MB beside two floors: the file read
// with read() into one buffer and encoded with EVP_EncodeBlock into another, and the same through
// an ifstream. The loads and the first floor count their minor page faults per call, and keep
// what they made to the end of the case: each text fills fresh memory, as in a process that loads
// a file once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Mrvx.h"
#include "bench/api/CallMeasure.h"
#include "extapi/TextHelpers.h"
#include "tests/support/TempFolder.h"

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

// A file of random bytes in the program's scratch folder; "" when there is none. The case
// removes it when it ends, the folder goes with the program.
std::string FileOf(std::size_t size) {
  static const mrvtest::TempFolder scratch("mrvx-content-bench-");
  if (scratch.Path().empty()) return {};
  const std::string path = scratch.Path() + "/content-" + std::to_string(size);
  std::ofstream(path, std::ios::binary) << RandomBytes(size);
  return path;
}

// Runs load over a file of the case's size once per iteration; false from load skips the case.
template <typename Load>
void LoadCase(benchmark::State& state, Load load) {
  const std::string path = FileOf(static_cast<std::size_t>(state.range(0)));
  if (path.empty()) return state.SkipWithError("no scratch folder");
  long faults = 0;
  for (auto _ : state) {
    const long before = MinorFaults();
    if (!load(path)) {
      state.SkipWithError("load failed");
      break;
    }
    faults += MinorFaults() - before;
  }
  ::unlink(path.c_str());
  state.counters["minor_faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_MrvxContentLoadFile(benchmark::State& state) {
  LoadCase(state, [](const std::string& path) {
    char* id = nullptr;
    const bool ok = MrvxContentLoadFile(path.c_str(), &id) == 0;
    MrvxFreeBuffer(id);
    return ok;
  });
}

// The floor: one read() into a buffer of the file's size, one EVP_EncodeBlock into another. The
// texts are kept to the end of the case, as the store keeps its entries, so that each is written
// into fresh memory too.
void BM_ReadAndEncodeFloor(benchmark::State& state) {
  std::vector<std::unique_ptr<unsigned char[]>> texts;
  LoadCase(state, [&texts](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    const auto size = static_cast<std::size_t>(st.st_size);
    auto bytes = std::make_unique_for_overwrite<unsigned char[]>(size);
    std::size_t total = 0;
    while (total < size) {
      const ssize_t n = ::read(fd, bytes.get() + total, size - total);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    auto text = std::make_unique_for_overwrite<unsigned char[]>((size + 2) / 3 * 4 + 1);
    const int length = EVP_EncodeBlock(text.get(), bytes.get(), static_cast<int>(total));
    benchmark::DoNotOptimize(text.get());
    texts.push_back(std::move(text));
    return total == size && length > 0;
  });
}

void BM_ReadAndEncodeWithOpenssl(benchmark::State& state) {
  const std::string path = FileOf(static_cast<std::size_t>(state.range(0)));
  if (path.empty()) return state.SkipWithError("no scratch folder");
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
BENCHMARK(BM_ReadAndEncodeFloor)->Arg(1 << 20)->Arg(16 << 20)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvxContentLoadFile)->Arg(100 << 20)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndEncodeFloor)->Arg(100 << 20)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndEncodeWithOpenssl)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
