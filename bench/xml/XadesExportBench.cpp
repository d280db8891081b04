// MrvSignXadesDetached over 1 MB and 100 MB of content handed over as Base64 text (the signed
// document comes back as Base64), beside "xmlsec1 --sign" of the equivalent template (the same
// references, the content read from its file) with the same RSA-2048 key (process start
// included); MrvOpenXades with every getter on the signed document. The counter
// peak_rss_growth_MiB is the peak resident size during the call (VmHWM after a
// /proc/self/clear_refs reset) above the resident size before it. Beside them the floor of a detached
// signing export (decoding in pieces, SHA-256, one RSA-2048 signature).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "bench/PeerCommand.h"
#include "bench/api/Base64Text.h"
#include "bench/api/DetachedFloor.h"
#include "bench/api/SignerMaterial.h"

namespace {

std::string Unbase64(const std::string& text) {
  std::string bytes(3 * (text.size() / 4) + 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  std::size_t padding = 0;
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i) ++padding;
  bytes.resize(length < 0 ? 0 : static_cast<std::size_t>(length) - padding);
  return bytes;
}

const SignerMaterial& GetMaterial() {
  static const SignerMaterial material = [] {
    MrvInitializeLibrary(nullptr);
    const std::string schemas = MRV_SCHEMA_DIR;
    QORCryptXmlLib::Initialize(1, std::wstring(schemas.begin(), schemas.end()).c_str(), 5);
    return MakeSignerMaterial("mrv-xades-bench-");
  }();
  return material;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One signature of the content (as Base64 text), or "" when signing fails.
std::string SignOnce(const SignerMaterial& material, const std::string& content64) {
  char* signature = nullptr;
  if (MrvSignXadesDetached(1, material.store, material.certificatePem.c_str(), content64.c_str(),
                           L"document.txt", &signature) != MRV_OK)
    return {};
  std::string text = signature;
  MrvFreeBuffer(signature);
  return text;
}

void BM_MrvSignXadesDetached(benchmark::State& state) {
  const SignerMaterial& material = GetMaterial();
  if (material.store == nullptr) {
    state.SkipWithError("no signing material");
    return;
  }
  const std::string content = Base64(Content(static_cast<std::size_t>(state.range(0))));
  double growthMib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak();
    const long before = StatusKib("VmRSS");
    state.ResumeTiming();
    char* signature = nullptr;
    if (MrvSignXadesDetached(1, material.store, material.certificatePem.c_str(), content.c_str(),
                             L"document.txt", &signature) != MRV_OK) {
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// xmlsec1 signs a template with the references of our signature (content read from the file
// beside it) and the same key.
void BM_Xmlsec1SignTemplate(benchmark::State& state) {
  const SignerMaterial& material = GetMaterial();
  if (material.store == nullptr) {
    state.SkipWithError("no signing material");
    return;
  }
  const std::string bytes = Content(static_cast<std::size_t>(state.range(0)));
  std::ofstream(material.folder + "/document.txt", std::ios::binary) << bytes;
  const std::string ours = Unbase64(SignOnce(material, Base64(bytes.substr(0, 16))));
  std::ofstream(material.folder + "/template.xml", std::ios::binary) << ours;
  const std::string command =
      "cd " + material.folder +
      " && xmlsec1 --sign --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties "
      "--privkey-pem signer.key,signer.pem --output xmlsec1.xml template.xml >/dev/null 2>&1";
  RunPeerCommand(state, command, "xmlsec1 --sign failed", state.range(0));
}

void BM_DetachedSigningFloor(benchmark::State& state) { RunDetachedSigningFloor(state, GetMaterial()); }

void BM_MrvOpenXadesAndGetters(benchmark::State& state) {
  const SignerMaterial& material = GetMaterial();
  const std::string signed64 = SignOnce(material, Base64(Content(1 << 20)));
  if (signed64.empty()) {
    state.SkipWithError("signing failed");
    return;
  }
  for (auto _ : state) {
    MrvXadesHandle* xades = nullptr;
    if (MrvOpenXades(signed64.c_str(), &xades) != MRV_OK) {
      state.SkipWithError("open failed");
      return;
    }
    uint32_t count = 0;
    int32_t profile = 0, length = 0;
    char *der = nullptr, *pem = nullptr, *name = nullptr, *value = nullptr;
    MrvGetXadesCountSignatures(xades, &count);
    MrvGetXadesSignatureProfile(xades, 0, &profile);
    MrvGetXadesSignatureCertificateDer(xades, 0, &der, &length);
    MrvGetXadesSignatureCertificatePem(xades, 0, &pem);
    MrvGetXadesSignatureSignedDataHashAlgName(xades, 0, &name);
    if (MrvGetXadesSignatureSignedDataHashValue(xades, 0, &value) != MRV_OK) {
      state.SkipWithError("getter failed");
      return;
    }
    for (char* buffer : {der, pem, name, value}) MrvFreeBuffer(buffer);
    MrvCloseXades(xades);
  }
}

}  // namespace

BENCHMARK(BM_DetachedSigningFloor)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvSignXadesDetached)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xmlsec1SignTemplate)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvOpenXadesAndGetters)->Unit(benchmark::kMicrosecond);
