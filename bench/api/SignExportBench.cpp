// The signing exports (CAdES-BES and plain CMS, detached; PAdES-BES over a PDF of that size) over 1 MB
// and 100 MB of content handed over as Base64 text, beside "openssl cms -sign -binary -nosmimecap -md sha256
// -outform DER" over the same bytes with the same RSA-2048 key (process start included). The counter
// peak_rss_growth_MiB is the peak resident size during the call (VmHWM after a /proc/self/clear_refs reset)
// above the resident size before it; the content text itself is already resident. Beside them the
// floor of a detached signing export (decoding in pieces, SHA-256, one RSA-2048 signature).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "bench/PeerCommand.h"
#include "bench/api/Base64Text.h"
#include "bench/api/DetachedFloor.h"
#include "bench/api/PdfInputs.h"
#include "bench/api/SignerMaterial.h"

namespace {

const SignerMaterial& GetMaterial() {
  static const SignerMaterial material = [] {
    MrvInitializeLibrary(nullptr);
    return MakeSignerMaterial("mrv-sign-bench-");
  }();
  return material;
}

std::string ContentFile(std::size_t size) {
  const std::string path = GetMaterial().folder + "/content-" + std::to_string(size);
  if (access(path.c_str(), R_OK) != 0) std::ofstream(path, std::ios::binary) << Content(size);
  return path;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A 1000-page document made by qpdf (the PAdES benchmark's classic file); size is ignored.
std::string ThousandPages(std::size_t) {
  const std::string folder = GetMaterial().folder, one = folder + "/one.pdf", many = folder + "/pages.pdf";
  if (access(many.c_str(), R_OK) != 0) {
    std::ofstream(one, std::ios::binary) << PdfOfSize(40);
    std::string command = "qpdf --empty --pages";
    for (int i = 0; i < 1000; ++i) command += " " + one;
    command += " -- " + many + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
  }
  return ReadText(many);
}

// Runs the export over input(range(0)) as Base64 text. peak_rss_growth_per_input is the
// peak growth in units of the input's size.
template <typename Sign>
void RunExport(benchmark::State& state, Sign sign, std::string (*input)(std::size_t) = Content) {
  const SignerMaterial& material = GetMaterial();
  if (material.store == nullptr) {
    state.SkipWithError("no signing material");
    return;
  }
  const std::string bytes = input(static_cast<std::size_t>(state.range(0)));
  const std::string content = Base64(bytes);
  double growthMib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak();
    const long before = StatusKib("VmRSS");
    state.ResumeTiming();
    char* signature = nullptr;
    if (sign(material.store, material.certificatePem.c_str(), content.c_str(), &signature) != MRV_OK) {
      state.SkipWithError("signing failed");
      return;
    }
    state.PauseTiming();
    const long peak = StatusKib("VmHWM");
    if (before >= 0 && peak >= before) growthMib = std::max(growthMib, (peak - before) / 1024.0);
    MrvFreeBuffer(signature);
    state.ResumeTiming();
  }
  state.counters["peak_rss_growth_MiB"] = growthMib;
  state.counters["peak_rss_growth_per_input"] = growthMib * 1024 * 1024 / static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_MrvSignCmsDetached(benchmark::State& state) { RunExport(state, MrvSignCmsDetached); }

void BM_MrvSignCadesDetached(benchmark::State& state) {
  RunExport(state, [](MrvStoreHandle* store, const char* certificate, const char* content, char** signature) {
    return MrvSignCadesDetached(MRV_PROFILE_CADES_BES, store, certificate, content, signature);
  });
}

// PAdES-BES, invisible, over a one-page PDF of range(0) bytes. The decoded input and the
// Base64 result are inherent; everything above that is copies of the document.
int32_t SignPadesBes(MrvStoreHandle* store, const char* certificate, const char* pdf, char** signedPdf) {
  MrvPdfSignOptions options{};
  options.profile = MRV_PADES_BES;
  return MrvSignPades(&options, store, certificate, pdf, signedPdf);
}

void BM_MrvSignPades(benchmark::State& state) { RunExport(state, SignPadesBes, PdfOfSize); }

void BM_MrvSignPades1000Pages(benchmark::State& state) { RunExport(state, SignPadesBes, ThousandPages); }

void BM_DetachedSigningFloor(benchmark::State& state) { RunDetachedSigningFloor(state, GetMaterial()); }

void BM_OpensslCmsSignDetached(benchmark::State& state) {
  const SignerMaterial& material = GetMaterial();
  const std::string input = ContentFile(static_cast<std::size_t>(state.range(0)));
  const std::string command = "OPENSSL_CONF=/dev/null openssl cms -sign -binary -nosmimecap -md sha256 -in " +
                              input + " -signer " + material.certificate + " -inkey " + material.key +
                              " -outform DER -out " + material.folder + "/openssl.der";
  RunPeerCommand(state, command, "openssl cms -sign failed", state.range(0));
}

// pdfsig -add-signature (poppler over NSS, PAdES-BES with SubFilter ETSI.CAdES.detached) over the same
// PDF with the same key, process start included.
void BM_PdfsigAddSignature(benchmark::State& state) {
  const SignerMaterial& material = GetMaterial();
  const std::string nss = material.folder + "/nss",
                    input = material.folder + "/pdf-" + std::to_string(state.range(0)) + ".pdf";
  if (!MakeNssDatabase(material, nss)) {
    state.SkipWithError("no NSS database");
    return;
  }
  std::ofstream(input, std::ios::binary) << PdfOfSize(static_cast<std::size_t>(state.range(0)));
  const std::string command = "pdfsig -nssdir sql:" + nss + " -add-signature -nick bench " + input + " " +
                              input + ".signed.pdf >/dev/null 2>&1";
  RunPeerCommand(state, command, "pdfsig -add-signature failed", state.range(0));
}

}  // namespace

BENCHMARK(BM_DetachedSigningFloor)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvSignCadesDetached)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvSignCmsDetached)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvSignPades)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvSignPades1000Pages)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfsigAddSignature)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslCmsSignDetached)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
