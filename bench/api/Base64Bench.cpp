// MrvBase64Encode and MrvBase64Decode in-process at 1 KB, 1 MB and 100 MB (the decoding also of
// text in lines), each beside its floor: OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock into a
// buffer made once, and the library's own block codec the same way (what the exports run,
// without their fresh result buffer). Counters: peak_rss_growth_MiB (VmHWM after a
// /proc/self/clear_refs reset, above VmRSS before the call) and minor_faults per call.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "bench/api/Base64Text.h"
#include "bench/api/CallMeasure.h"
#include "bench/api/SignerMaterial.h"
#include "foundation/cutil/qor_base64.h"

namespace {

void BM_MrvBase64Encode(benchmark::State& state) {
  const std::string bytes = Content(static_cast<std::size_t>(state.range(0)));
  Measure(state, bytes.size(), [&] {
    char* text = nullptr;
    const bool ok = MrvBase64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int32_t>(bytes.size()), &text) == MRV_OK;
    MrvFreeBuffer(text);
    return ok;
  });
}

void BM_EvpEncodeBlock(benchmark::State& state) {
  const std::string bytes = Content(static_cast<std::size_t>(state.range(0)));
  std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
  Measure(state, bytes.size(), [&] {
    return EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size())) > 0;
  });
}

// MrvBase64Decode of the text, timed with its counters.
void MeasureDecode(benchmark::State& state, const std::string& text) {
  Measure(state, static_cast<std::size_t>(state.range(0)), [&] {
    char* bytes = nullptr;
    int32_t length = 0;
    const bool ok = MrvBase64Decode(text.c_str(), &bytes, &length) == MRV_OK;
    MrvFreeBuffer(bytes);
    return ok;
  });
}

void BM_MrvBase64Decode(benchmark::State& state) {
  MeasureDecode(state, Base64(Content(static_cast<std::size_t>(state.range(0)))));
}

// The same text in lines of 76 characters ended by CR LF, as MIME and PEM hand it over: the
// decoder leaves the block codec at every line end.
void BM_MrvBase64DecodeLines(benchmark::State& state) {
  const std::string flat = Base64(Content(static_cast<std::size_t>(state.range(0))));
  std::string text;
  text.reserve(flat.size() / 76 * 78 + 80);
  for (std::size_t at = 0; at < flat.size(); at += 76) text.append(flat, at, 76).append("\r\n");
  MeasureDecode(state, text);
}

void BM_EvpDecodeBlock(benchmark::State& state) {
  const std::string text = Base64(Content(static_cast<std::size_t>(state.range(0))));
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  Measure(state, static_cast<std::size_t>(state.range(0)), [&] {
    return EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<int>(text.size())) > 0;
  });
}

void BM_CodecEncodeBlock(benchmark::State& state) {
  const std::string bytes = Content(static_cast<std::size_t>(state.range(0)));
  std::vector<char> text(4 * ((bytes.size() + 2) / 3));
  Measure(state, bytes.size(),
          [&] { return QOR_Base64_EncodeBlock(text.data(), bytes.data(), bytes.size()) == text.size(); });
}

void BM_CodecDecodeGroups(benchmark::State& state) {
  const std::string text = Base64(Content(static_cast<std::size_t>(state.range(0))));
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  Measure(state, static_cast<std::size_t>(state.range(0)),
          [&] { return QOR_Base64_DecodeGroups(bytes.data(), text.data(), text.size()) > 0; });
}

}  // namespace

BENCHMARK(BM_CodecEncodeBlock)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecDecodeGroups)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpEncodeBlock)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvBase64Encode)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpDecodeBlock)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvBase64Decode)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvBase64DecodeLines)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
