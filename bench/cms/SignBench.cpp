// SignedCms::Sign and SignedCades::Sign (CAdES-BES) of a detached RSA-2048/SHA-256
// signature over 1 MB and 100 MB, beside
// "openssl cms -sign -binary -md sha256 -nosmimecap" over the same file with the same
// key. The content is handed over by move; the counter peak_rss_growth_MiB is the peak
// resident size during signing (VmHWM after a /proc/self/clear_refs reset) above the
// resident size before it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "bench/PeerCommand.h"
#include "tests/support/TempFolder.h"

namespace {

// One instance, built by GetMaterial, serves all three benchmarks. The in-process ones use the two
// signer objects, while the openssl command is given the certificate and key as paths, so both
// sides sign with the same key pair. The strings hold file paths, not PEM text.
struct Material {
  mrvtest::TempFolder scratch;  // goes with the material
  std::string folder;           // scratch's path
  std::string certificate, key;
  QORCrypt2Lib::SignerCms signer;
  QORCrypt2Lib::SignerCades cadesSigner;
  bool ready = false;  // false when the signer could not be made
};

// A file that cannot be opened gives an empty string, not an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Built on the first call and kept until the program exits. Each early return leaves ready false
// with the signers default-constructed, so callers test ready before they use the paths or sign.
const Material& GetMaterial() {
  static const Material material = [] {
    Material made;
    made.scratch = mrvtest::TempFolder("cms-bench-");
    made.folder = made.scratch.Path();
    if (made.folder.empty()) return made;
    made.certificate = made.folder + "/signer.pem";
    made.key = made.folder + "/signer.key";
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 30 -subj /CN=Bench -keyout " + made.key +
        " -out " + made.certificate + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return made;
    QORCrypt2Lib::X509Certificate certificate(ReadText(made.certificate).c_str());
    FILE* file = std::fopen(made.key.c_str(), "r");
    EVP_PKEY* key = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) std::fclose(file);
    // key is null when the file cannot be opened or parsed. EVP_PKEY_free accepts null, and it
    // drops this function's own reference, so the wrapper must not rely on that one.
    auto wrapped = QORCrypt2Lib::CryptKey::CreateFromPKey(key);
    EVP_PKEY_free(key);
    // The key is attached before either signer is built from the certificate.
    if (wrapped) certificate.SetPrivateKey(wrapped.get());
    made.signer = QORCrypt2Lib::SignerCms(certificate);
    made.signer.SetIncludeCertificates(1);
    made.signer.SetSignedAttributes(1);
    made.signer.SetHashAlgorithm(3);
    made.cadesSigner = QORCrypt2Lib::SignerCades(certificate);
    made.cadesSigner.SetIncludeCertificates(1);
    made.cadesSigner.SetSignedAttributes(1);
    made.cadesSigner.SetHashAlgorithm(3);
    made.ready = wrapped != nullptr;
    return made;
  }();
  return material;
}

// The same size always gives the same bytes, so the file for openssl matches the in-process input.
// The product alone repeats every 256 bytes; the shift changes the pattern every 8192 bytes: index
// 0 gives 0, index 8192 gives 1.
std::vector<unsigned char> Content(std::size_t size) {
  std::vector<unsigned char> content(size);
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<unsigned char>(i * 131 + (i >> 13));
  return content;
}

// The size is in the name, so a readable file from an earlier call is reused. Needs ready
// material, as the path starts with its folder.
std::string ContentFile(std::size_t size) {
  const std::string path = GetMaterial().folder + "/content-" + std::to_string(size);
  if (access(path.c_str(), R_OK) != 0) {
    const auto content = Content(size);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), content.size());
  }
  return path;
}

long StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    // The colon and the match at position 0 select the exact field. strtol skips the padding and
    // stops at the unit: "VmRSS:   5120 kB" gives 5120.
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// The temporary stream is flushed and closed at the end of the statement, so the reset is done
// before the caller reads VmRSS.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

template <typename Container, typename Signer>
void SignDetached(benchmark::State& state, const Signer& signer) {
  if (!GetMaterial().ready) return state.SkipWithError("no signing material");
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::vector<unsigned char> source = Content(size);
  double growthMib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Signing consumes its input, so each iteration copies source while the clock is stopped. The
    // copy exists before VmRSS is read, so it is not counted as growth.
    std::vector<unsigned char> content(source);
    ResetPeak();
    const long before = StatusKib("VmRSS");
    state.ResumeTiming();
    Container cms(std::move(content));
    cms.Sign(signer, 1, true);
    auto der = cms.Encode();
    benchmark::DoNotOptimize(der.data());
    // cms and der are still alive here. They are destroyed after timing resumes, so releasing them
    // is part of the measured time.
    state.PauseTiming();
    const long peak = StatusKib("VmHWM");
    // A missing field reads as -1 and fails this test. The largest iteration wins: 20480 KiB
    // before and 25600 at peak give 5 MiB.
    if (before >= 0 && peak >= before) growthMib = std::max(growthMib, (peak - before) / 1024.0);
    state.ResumeTiming();
  }
  state.counters["peak_rss_growth_MiB"] = growthMib;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SignedCmsSignDetached(benchmark::State& state) {
  SignDetached<QORCrypt2Lib::SignedCms>(state, GetMaterial().signer);
}

void BM_SignedCadesSignDetached(benchmark::State& state) {
  SignDetached<QORCrypt2Lib::SignedCades>(state, GetMaterial().cadesSigner);
}

void BM_OpensslCmsSignDetached(benchmark::State& state) {
  const Material& material = GetMaterial();
  if (!material.ready) return state.SkipWithError("no signing material");
  // Written before the command is timed, so creating the input costs the peer nothing.
  const std::string input = ContentFile(static_cast<std::size_t>(state.range(0)));
  const std::string command = "openssl cms -sign -binary -md sha256 -nosmimecap -in " + input + " -signer " +
                              material.certificate + " -inkey " + material.key + " -outform DER -out " +
                              material.folder + "/openssl.der";
  RunPeerCommand(state, command, "openssl cms -sign failed", state.range(0));
}

constexpr std::int64_t kOneMb = 1 << 20;

BENCHMARK(BM_SignedCmsSignDetached)
    ->Arg(kOneMb)
    ->Arg(100 * kOneMb)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_SignedCadesSignDetached)
    ->Arg(kOneMb)
    ->Arg(100 * kOneMb)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_OpensslCmsSignDetached)
    ->Arg(kOneMb)
    ->Arg(100 * kOneMb)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
