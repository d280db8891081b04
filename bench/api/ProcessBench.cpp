// Whole processes, each run in turn with its peer in every iteration (bench/ProcessRun.h), at
// 1 KB, 1 MB and 100 MB: the C host mrv_bench_host (MorvaneExt.h only: it reads the file, hands
// it over as Base64 text, decodes and writes the answer) beside
//   detached CAdES-BES:  openssl cms -sign -binary -md sha256 -nosmimecap: the host with the key
//                        from the PKCS#12 memory store beside openssl with the PEM key and with
//                        the same PKCS#12, the host with the personal store's PKCS#8 file beside
//                        openssl with the PEM key
//   detached XAdES-BES:  xmlsec1 --sign of the same detached template
//   PAdES-BES invisible: pdfsig -add-signature (NSS database made at set-up)
//   reading a signed PDF, parse and list, no verification: our host opens the PDF and reads
//                        every signature's profile and signer; pdfsig -dump finds every
//                        signature and writes its contents out. Neither hashes the signed ranges
//                        nor checks a signature (pdfsig -nocert would: it is a verifier, not a
//                        peer of this case)
// with the same RSA-2048 key; and the start every host pays, mrv_noop_host doing nothing or only
// starting and finalising the library, beside the start of the openssl command. Counters: see
// bench::RunInTurn (medians of ours and the peer's over the same iterations and their ratio,
// peak RSS and minor faults of both).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench/ProcessRun.h"
#include "bench/api/PdfInputs.h"
#include "bench/api/PersonalStore.h"
#include "bench/api/SignerMaterial.h"

namespace {

const SignerMaterial& GetMaterial() {
  static const SignerMaterial material = [] {
    MrvInitializeLibrary(nullptr);
    return MakeSignerMaterial("mrv-process-bench-");
  }();
  return material;
}

const std::string& NssDatabase() {
  static const std::string nss = [] {
    const std::string folder = GetMaterial().folder + "/nss";
    return MakeNssDatabase(GetMaterial(), folder) ? folder : std::string();
  }();
  return nss;
}

// The signer's certificate and key in the personal store of a stores root of their own; "" when
// they could not be put there.
const std::string& PersonalStores() {
  static const std::string stores = [] {
    const std::string folder = GetMaterial().folder + "/stores";
    return InstallInPersonalStore(GetMaterial(), folder) ? folder : std::string();
  }();
  return stores;
}

std::string Host(const char* mode, const std::string& input, const std::string& output) {
  const SignerMaterial& material = GetMaterial();
  return std::string(MRV_BENCH_HOST) + " " + mode + " " + material.folder + "/signer.p12 " +
         material.certificate + " " + input + " " + output + " >/dev/null";
}

// The content (a file of its own per size, "document.txt" in a folder of its own for XAdES,
// whose reference names it so).
std::string ContentFile(std::size_t size) {
  const std::string folder = GetMaterial().folder + "/content-" + std::to_string(size);
  const std::string path = folder + "/document.txt";
  if (access(path.c_str(), R_OK) != 0) {
    std::system(("mkdir -p " + folder).c_str());
    std::ofstream(path, std::ios::binary) << Content(size);
  }
  return path;
}

std::string PdfFile(std::size_t size) {
  const std::string path = GetMaterial().folder + "/pdf-" + std::to_string(size) + ".pdf";
  if (access(path.c_str(), R_OK) != 0) std::ofstream(path, std::ios::binary) << PdfOfSize(size);
  return path;
}

// The PDF signed once by our host, for the reading cases; "" when signing fails.
std::string SignedPdfFile(std::size_t size) {
  const std::string path = GetMaterial().folder + "/signed-" + std::to_string(size) + ".pdf";
  if (access(path.c_str(), R_OK) != 0 && std::system(Host("pades", PdfFile(size), path).c_str()) != 0)
    return {};
  return path;
}

bool Ready(benchmark::State& state) {
  if (GetMaterial().store == nullptr) {
    state.SkipWithError("no signing material");
    return false;
  }
  return true;
}

// openssl cms -sign of the content, with the PEM key or with the PKCS#12 our memory-store host
// opens.
std::string OpensslCmsSign(const std::string& input, bool pkcs12) {
  const SignerMaterial& material = GetMaterial();
  const std::string key =
      pkcs12 ? material.folder + "/signer.p12 -keyform P12 -passin pass:bench" : material.key;
  return "OPENSSL_CONF=/dev/null openssl cms -sign -binary -md sha256 -nosmimecap -in " + input +
         " -signer " + material.certificate + " -inkey " + key + " -outform DER -out " + input +
         (pkcs12 ? ".openssl-p12.p7s" : ".openssl.p7s");
}

// The CAdES hosts run with the settings of their openssl peer (no system OpenSSL configuration).
std::string CadesHost(const std::string& input) {
  return "OPENSSL_CONF=/dev/null " + Host("cades", input, input + ".p7s");
}

std::string PersonalStoreHost(const std::string& input) {
  return "OPENSSL_CONF=/dev/null MORVANEEXT_STORE_ROOT=" + PersonalStores() + " " +
         Host("cades-my", input, input + ".my.p7s");
}

// The memory-store host beside openssl with the PEM key and beside openssl with the same
// PKCS#12, the personal-store host beside openssl with the PEM key.
void BM_PairCadesPkcs12WithOpensslPem(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string input = ContentFile(static_cast<std::size_t>(state.range(0)));
  bench::RunProcessPair(state, CadesHost(input), OpensslCmsSign(input, false), state.range(0));
}

void BM_PairCadesPkcs12WithOpensslPkcs12(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string input = ContentFile(static_cast<std::size_t>(state.range(0)));
  bench::RunProcessPair(state, CadesHost(input), OpensslCmsSign(input, true), state.range(0));
}

void BM_PairCadesPersonalStoreWithOpensslPem(benchmark::State& state) {
  if (!Ready(state)) return;
  if (PersonalStores().empty()) return state.SkipWithError("no personal store");
  const std::string input = ContentFile(static_cast<std::size_t>(state.range(0)));
  bench::RunProcessPair(state, PersonalStoreHost(input), OpensslCmsSign(input, false), state.range(0));
}

// The template is our own signature of a small document.txt: the same references, which
// xmlsec1 digests from the file beside it.
void BM_PairXadesWithXmlsec1(benchmark::State& state) {
  if (!Ready(state)) return;
  const SignerMaterial& material = GetMaterial();
  const std::string input = ContentFile(static_cast<std::size_t>(state.range(0)));
  const std::string folder = input.substr(0, input.rfind('/'));
  const std::string made = Host("xades", ContentFile(16), folder + "/template.xml");
  if (std::system(made.c_str()) != 0) return state.SkipWithError("no XAdES template");
  const std::string xmlsec1 =
      "cd " + folder +
      " && xmlsec1 --sign --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties "
      "--privkey-pem " +
      material.key + "," + material.certificate + " --output xmlsec1.xml template.xml >/dev/null 2>&1";
  bench::RunProcessPair(state, Host("xades", input, input + ".xml"), xmlsec1, state.range(0));
}

void BM_PairPadesWithPdfsig(benchmark::State& state) {
  if (!Ready(state)) return;
  if (NssDatabase().empty()) return state.SkipWithError("no NSS database");
  const std::string input = PdfFile(static_cast<std::size_t>(state.range(0)));
  const std::string pdfsig = "rm -f " + input + ".pdfsig.pdf && pdfsig -nssdir sql:" + NssDatabase() +
                             " -add-signature -nick bench " + input + " " + input +
                             ".pdfsig.pdf >/dev/null 2>&1";
  bench::RunProcessPair(state, Host("pades", input, input + ".signed.pdf"), pdfsig, state.range(0));
}

// Reading: parse and list, no verification (see above). pdfsig -dump writes each signature's
// contents into the current folder, so it runs in the material's; it fails when it finds no
// signature.
void BM_PairReadWithPdfsigDump(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string input = SignedPdfFile(static_cast<std::size_t>(state.range(0)));
  if (input.empty()) return state.SkipWithError("no signed PDF");
  const std::string pdfsig = "cd " + GetMaterial().folder + " && pdfsig -dump " + input + " >/dev/null";
  bench::RunProcessPair(state, Host("read", input, input + ".txt"), pdfsig, state.range(0));
}

// The start of the peer of the signing cases, with the same settings.
const std::string kOpensslStart = "OPENSSL_CONF=/dev/null openssl version >/dev/null";

void BM_PairStartNoopWithOpenssl(benchmark::State& state) {
  bench::RunProcessPair(state, std::string(MRV_NOOP_HOST) + " none", kOpensslStart, 0);
}

void BM_PairStartInitializeLibraryWithOpenssl(benchmark::State& state) {
  bench::RunProcessPair(state, std::string(MRV_NOOP_HOST) + " init", kOpensslStart, 0);
}

}  // namespace

BENCHMARK(BM_PairStartNoopWithOpenssl)
    ->Iterations(bench::kPairIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairStartInitializeLibraryWithOpenssl)
    ->Iterations(bench::kPairIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
MRV_PROCESS_PAIR_CASE(BM_PairCadesPkcs12WithOpensslPem);
MRV_PROCESS_PAIR_CASE(BM_PairCadesPkcs12WithOpensslPkcs12);
MRV_PROCESS_PAIR_CASE(BM_PairCadesPersonalStoreWithOpensslPem);
MRV_PROCESS_PAIR_CASE(BM_PairXadesWithXmlsec1);
MRV_PROCESS_PAIR_CASE(BM_PairPadesWithPdfsig);
MRV_PROCESS_PAIR_CASE(BM_PairReadWithPdfsigDump);
