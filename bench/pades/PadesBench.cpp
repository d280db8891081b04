// PAdES-BES signing of a 1000-page document (made by qpdf, classic and with object streams)
// with an RSA-2048 key read from a PEM file, SHA-256, invisible: open from the path, sign,
// write the document's buffer to a file. Then listing and verifying the signature of the
// signed file (signature value over the ranges, no path). Beside them pdfsig on the same
// files: -add-signature with the same key from an NSS database, and verification with
// -nocert (pdfsig runs as a child; its wall time is the iteration time, its start included).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "pades/PDFSignatureAppearance.h"
#include "pades/PDFSigner.h"
#include "pades/PadesLibrary.h"
#include "pades/SignedPades.h"
#include "pades/SignerPades.h"

extern char** environ;

namespace {

enum Input { kClassic, kObjectStreams, kInputCount };
const char* const kInputNames[] = {"qpdf1000_classic", "qpdf1000_objstm"};

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Material {
  std::string folder, nss;
  std::string inputs[kInputCount];
  std::string signedFiles[kInputCount];  // ours
  std::string pdfsigFiles[kInputCount];  // pdfsig's
  QORCrypt2Lib::SignerCades signer;
  bool ready = false;
  // The inputs and outputs (a few MB) go when the program ends.
  ~Material() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

std::string OnePagePdf() {
  const std::string content = "BT /F1 12 Tf 72 720 Td (Page) Tj ET";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (int i = 0; i < 4; ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  return out + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

QORCrypt2Lib::X509Certificate LoadKeyed(const std::string& certificatePath, const std::string& keyPath) {
  QORCrypt2Lib::X509Certificate certificate(ReadText(certificatePath).c_str());
  FILE* file = std::fopen(keyPath.c_str(), "r");
  EVP_PKEY* key = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
  if (file != nullptr) std::fclose(file);
  auto wrapped = QORCrypt2Lib::CryptKey::CreateFromPKey(key);
  EVP_PKEY_free(key);
  if (wrapped) certificate.SetPrivateKey(wrapped.get());
  return certificate;
}

void Prepare(Material& made) {
  QORPades2Lib::InitializeLibrary(1);
  char pattern[] = "/tmp/pades-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  made.folder = pattern;
  made.nss = made.folder + "/nss";
  const std::string certificate = made.folder + "/signer.pem", key = made.folder + "/signer.key";
  const std::string p12 = made.folder + "/signer.p12", one = made.folder + "/one.pdf";
  std::ofstream(one, std::ios::binary) << OnePagePdf();
  std::string pages = "qpdf --empty --pages";
  for (int i = 0; i < 1000; ++i) pages += " " + one;
  for (int i = 0; i < kInputCount; ++i) {
    made.inputs[i] = made.folder + "/" + kInputNames[i] + ".pdf";
    made.signedFiles[i] = made.folder + "/" + kInputNames[i] + "-ours.pdf";
    made.pdfsigFiles[i] = made.folder + "/" + kInputNames[i] + "-pdfsig.pdf";
  }
  made.ready =
      Run("openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 30 -subj /CN=Bench -addext "
          "keyUsage=critical,digitalSignature,nonRepudiation -keyout " +
          key + " -out " + certificate) &&
      Run("openssl pkcs12 -export -inkey " + key + " -in " + certificate +
          " -name bench -passout pass:bench -out " + p12) &&
      Run("mkdir -p " + made.nss + " && certutil -N -d sql:" + made.nss + " --empty-password") &&
      Run("pk12util -d sql:" + made.nss + " -i " + p12 + " -W bench -K ''") &&
      Run(pages + " -- " + made.inputs[kClassic]) &&
      Run("qpdf --object-streams=generate " + made.inputs[kClassic] + " " + made.inputs[kObjectStreams]);
  made.signer = QORCrypt2Lib::SignerCades(LoadKeyed(certificate, key));
  made.signer.SetIncludeCertificates(1);
  made.signer.SetHashAlgorithm(3);
}

const Material& GetMaterial() {
  static Material material;
  static const bool prepared = (Prepare(material), true);
  (void)prepared;
  return material;
}

// Open from the path, sign invisibly, write the buffer to a file.
bool SignOnce(const std::string& input, const std::string& output, double* openSeconds = nullptr) {
  using Clock = std::chrono::steady_clock;
  QORCrypt2Lib::SignerCades cades(GetMaterial().signer);
  QORPDFCoreLib::PDFSignerSig pdfSigner(QORPDFCoreLib::cptPadesBes);
  pdfSigner.SetAppearance(QORPDFCoreLib::PDFSigAppInvisible());
  QORPades2Lib::SignerPadesBES bes;
  bes.Signer = &cades;
  bes.PdfSigner = &pdfSigner;
  const auto start = Clock::now();
  QORPades2Lib::SignedPades document;
  document.Repair = true;
  document.Open(std::wstring(input.begin(), input.end()));
  if (openSeconds != nullptr) *openSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  document.Sign(&bes);
  std::vector<unsigned char> bytes;
  document.WriteBuffer(bytes);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Runs a program with its arguments, output discarded; answers its wall time (< 0: failed).
double RunChild(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SignInvisible(benchmark::State& state) {
  const Material& material = GetMaterial();
  if (!material.ready) return state.SkipWithError("material could not be made (openssl, qpdf, certutil?)");
  const auto input = static_cast<Input>(state.range(0));
  double openSeconds = 0;
  for (auto _ : state)
    if (!SignOnce(material.inputs[input], material.signedFiles[input], &openSeconds))
      return state.SkipWithError("signing failed");
  state.counters["open_ms"] = benchmark::Counter(openSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.SetLabel(kInputNames[input]);
}

void BM_ListAndVerify(benchmark::State& state) {
  const Material& material = GetMaterial();
  if (!material.ready) return state.SkipWithError("material could not be made");
  const auto input = static_cast<Input>(state.range(0));
  if (!SignOnce(material.inputs[input], material.signedFiles[input]))
    return state.SkipWithError("signing failed");
  const std::string& path = material.signedFiles[input];
  QORCrypt2Lib::VerifierCades cades;
  cades.SetVerifyOption(QORCrypt2Lib::VerifierCms::cptVerifyNone);
  const QORPades2Lib::PadesVerifier verifier{&cades, true};
  for (auto _ : state) {
    QORPades2Lib::SignedPades document;
    document.Open(std::wstring(path.begin(), path.end()));
    for (const auto& signature : document.GetSignatures()) {
      std::int64_t time = 0;
      signature->Verify(verifier, time);
    }
    if (document.GetSignatures().size() != 1) return state.SkipWithError("one signature expected");
  }
  state.SetLabel(kInputNames[input]);
}

void BM_PdfsigSign(benchmark::State& state) {
  const Material& material = GetMaterial();
  if (!material.ready) return state.SkipWithError("material could not be made");
  const auto input = static_cast<Input>(state.range(0));
  for (auto _ : state) {
    std::filesystem::remove(material.pdfsigFiles[input]);
    const double seconds = RunChild({"pdfsig", "-nssdir", "sql:" + material.nss, "-add-signature", "-nick",
                                     "bench", material.inputs[input], material.pdfsigFiles[input]});
    if (seconds < 0) return state.SkipWithError("pdfsig -add-signature failed");
    state.SetIterationTime(seconds);
  }
  state.SetLabel(kInputNames[input]);
}

void BM_PdfsigVerify(benchmark::State& state) {
  const Material& material = GetMaterial();
  if (!material.ready) return state.SkipWithError("material could not be made");
  const auto input = static_cast<Input>(state.range(0));
  if (!SignOnce(material.inputs[input], material.signedFiles[input]))
    return state.SkipWithError("signing failed");
  // pdfsig must find our signature valid before its time counts.
  std::string report;
  const std::string command =
      "pdfsig -nssdir sql:" + material.nss + " -nocert -no-ocsp " + material.signedFiles[input];
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) report.append(buffer, n);
    pclose(pipe);
  }
  if (report.find("Signature is Valid.") == std::string::npos ||
      report.find("Total document signed") == std::string::npos)
    return state.SkipWithError("pdfsig does not find our signature valid");
  for (auto _ : state) {
    const double seconds = RunChild(
        {"pdfsig", "-nssdir", "sql:" + material.nss, "-nocert", "-no-ocsp", material.signedFiles[input]});
    if (seconds < 0) return state.SkipWithError("pdfsig failed");
    state.SetIterationTime(seconds);
  }
  state.SetLabel(kInputNames[input]);
}

}  // namespace

BENCHMARK(BM_SignInvisible)->Arg(kClassic)->Arg(kObjectStreams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfsigSign)->Arg(kClassic)->Arg(kObjectStreams)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAndVerify)->Arg(kClassic)->Arg(kObjectStreams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfsigVerify)
    ->Arg(kClassic)
    ->Arg(kObjectStreams)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
