// PAdES-BES signing with an RSA-2048 key read from a PEM file, SHA-256, invisible: open from
// the path, sign (prepare, hash the ranges where they lie, sign), write the document to a
// file (the input linked with copy_file_range, then the update); over a 1000-page document made by qpdf
// (classic, and with object streams), a ~100 MB document of 100 pages with incompressible image streams and
// one-page documents of 10,000, 20,000 and 40,000 small incremental updates (signing only, beside pdfsig).
// Counters: the phases (open_ms, sign_ms, write_ms) and peak_rss_growth_MiB (VmHWM after a
// /proc/self/clear_refs reset, above the resident size before). Beside it the floor on the same file: read
// it, copy it, SHA-256 of it (EVP), one RSA-2048 signature. Then listing and verifying the signature of the
// signed file (signature value over the ranges, no path). pdfsig on the same files: -add-signature with the
// same key from an NSS database, and verification with -nocert, beside our listing and verifying (pdfsig
// runs as a child; its wall time, its start included, is the iteration time). Through the exports:
// MrvSignPades of the same documents as Base64 text beside its floor (EVP_DecodeBlock in pieces into one
// buffer, the same signing of that buffer, EVP_EncodeBlock of the result), and reading the signed text
// with MrvOpenPades and its getters, which parse and list but verify nothing: a reading case, not a
// peer of pdfsig's verification.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "pades/PDFSignatureAppearance.h"
#include "pades/PDFSigner.h"
#include "pades/PadesLibrary.h"
#include "pades/SignedPades.h"
#include "pades/SignerPades.h"
#include "platform/common/OsslPtr.h"
#include "tests/pdfcore/hostile/RevisionChain.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace {

using platform::EvpPkeyPtr;

enum Input { kClassic, kObjectStreams, kLarge, kRevisions10k, kRevisions20k, kRevisions40k, kInputCount };
const char* const kInputNames[] = {"qpdf1000_classic", "qpdf1000_objstm", "images100MB",
                                   "revisions10000",   "revisions20000",  "revisions40000"};

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Material {
  mrvtest::TempFolder scratch;  // the inputs and outputs (a few hundred MB) go with it
  std::string folder, nss;      // folder: scratch's path
  std::string inputs[kInputCount];
  std::string signedFiles[kInputCount];  // ours
  std::string pdfsigFiles[kInputCount];  // pdfsig's
  QORCrypt2Lib::SignerCades signer;
  EvpPkeyPtr key;  // the floor's
  bool ready = false;
};

// A classic PDF of count objects, catalog first; body(i, out) writes object i + 1.
void WritePdf(const std::string& path, int count, const std::function<void(int, std::ostream&)>& body) {
  std::ofstream out(path, std::ios::binary);
  out << "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::streamoff> offsets;
  for (int i = 0; i < count; ++i) {
    offsets.push_back(out.tellp());
    out << i + 1 << " 0 obj\n";
    body(i, out);
    out << "\nendobj\n";
  }
  const std::streamoff xref = out.tellp();
  out << "xref\n0 " << count + 1 << "\n0000000000 65535 f \n";
  for (std::streamoff offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offset));
    out << line;
  }
  out << "trailer\n<< /Size " << count + 1 << " /Root 1 0 R >>\nstartxref\n" << xref << "\n%%EOF\n";
}

void WriteOnePagePdf(const std::string& path) {
  const std::string content = "BT /F1 12 Tf 72 720 Td (Page) Tj ET";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  WritePdf(path, 4, [&](int i, std::ostream& out) { out << objects[i]; });
}

// 100 pages, each drawing its own 1 MiB RGB image of pseudo-random (incompressible) samples.
void WriteLargePdf(const std::string& path) {
  constexpr int kPages = 100, kWidth = 1024, kHeight = 341;
  std::vector<char> samples(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::uint64_t state = 88172645463325252ull;
  std::string kids;
  for (int page = 0; page < kPages; ++page) kids += std::to_string(3 + 3 * page) + " 0 R ";
  WritePdf(path, 2 + 3 * kPages, [&](int i, std::ostream& out) {
    if (i == 0) {
      out << "<< /Type /Catalog /Pages 2 0 R >>";
    } else if (i == 1) {
      out << "<< /Type /Pages /Kids [" << kids << "] /Count " << kPages << " >>";
    } else if ((i - 2) % 3 == 0) {
      out << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im " << i + 3
          << " 0 R >> >> /Contents " << i + 2 << " 0 R >>";
    } else if ((i - 2) % 3 == 1) {
      const std::string draw = "q 500 0 0 167 40 400 cm /Im Do Q";
      out << "<< /Length " << draw.size() << " >>\nstream\n" << draw << "\nendstream";
    } else {
      for (char& sample : samples) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        sample = static_cast<char>(state);
      }
      out << "<< /Type /XObject /Subtype /Image /Width " << kWidth << " /Height " << kHeight
          << " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " << samples.size() << " >>\nstream\n";
      out.write(samples.data(), static_cast<std::streamsize>(samples.size()));
      out << "\nendstream";
    }
  });
}

EvpPkeyPtr ReadKey(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  EvpPkeyPtr key(file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr);
  if (file != nullptr) std::fclose(file);
  return key;
}

QORCrypt2Lib::X509Certificate LoadKeyed(const std::string& certificatePath, const EvpPkeyPtr& key) {
  QORCrypt2Lib::X509Certificate certificate(ReadText(certificatePath).c_str());
  auto wrapped = QORCrypt2Lib::CryptKey::CreateFromPKey(key.get());
  if (wrapped) certificate.SetPrivateKey(wrapped.get());
  return certificate;
}

void Prepare(Material& made) {
  QORPades2Lib::InitializeLibrary(1);
  made.scratch = mrvtest::TempFolder("pades-bench-");
  if (made.scratch.Path().empty()) return;
  made.folder = made.scratch.Path();
  made.nss = made.folder + "/nss";
  const std::string certificate = made.folder + "/signer.pem", key = made.folder + "/signer.key";
  const std::string p12 = made.folder + "/signer.p12", one = made.folder + "/one.pdf";
  WriteOnePagePdf(one);
  std::string pages = "qpdf --empty --pages";
  for (int i = 0; i < 1000; ++i) pages += " " + one;
  for (int i = 0; i < kInputCount; ++i) {
    made.inputs[i] = made.folder + "/" + kInputNames[i] + ".pdf";
    made.signedFiles[i] = made.folder + "/" + kInputNames[i] + "-ours.pdf";
    made.pdfsigFiles[i] = made.folder + "/" + kInputNames[i] + "-pdfsig.pdf";
  }
  WriteLargePdf(made.inputs[kLarge]);
  for (auto [input, updates] :
       {std::pair{kRevisions10k, 10000}, {kRevisions20k, 20000}, {kRevisions40k, 40000}}) {
    std::ofstream out(made.inputs[input], std::ios::binary);
    hostilepdf::WriteRevisionChain(out, updates - 1);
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
  if (!made.ready) return;  // no signer to load (it would throw without its files)
  made.key = ReadKey(key);
  made.signer = QORCrypt2Lib::SignerCades(LoadKeyed(certificate, made.key));
  made.signer.SetIncludeCertificates(1);
  made.signer.SetHashAlgorithm(3);
}

const Material& GetMaterial() {
  static Material material;
  static const bool prepared = (Prepare(material), true);
  (void)prepared;
  return material;
}

// The resident size now, or its peak since the last reset (KiB; -1 when unknown).
long ResidentKib(bool peak) {
  std::ifstream status("/proc/self/status");
  const std::string key = peak ? "VmHWM:" : "VmRSS:";
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

// Runs step with the peak resident size reset first; answers the peak's growth in MiB.
template <typename Step>
double PeakGrowthMib(Step step) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = ResidentKib(false);
  step();
  const long peak = ResidentKib(true);
  return before >= 0 && peak >= before ? (peak - before) / 1024.0 : 0;
}

struct Phases {
  double open = 0, sign = 0, write = 0;  // seconds, summed over the iterations
};

// Open from the path, sign invisibly, write the document to a file.
bool SignOnce(const std::string& input, const std::string& output, Phases* phases = nullptr) {
  using Clock = std::chrono::steady_clock;
  QORCrypt2Lib::SignerCades cades(GetMaterial().signer);
  QORPDFCoreLib::PDFSignerSig pdfSigner(QORPDFCoreLib::cptPadesBes);
  pdfSigner.SetAppearance(QORPDFCoreLib::PDFSigAppInvisible());
  QORPades2Lib::SignerPadesBES bes;
  bes.Signer = &cades;
  bes.PdfSigner = &pdfSigner;
  Phases local;
  auto lap = [last = Clock::now()](double& into) mutable {
    const auto now = Clock::now();
    into += std::chrono::duration<double>(now - last).count();
    last = now;
  };
  QORPades2Lib::SignedPades document;
  document.Repair = true;
  document.Open(std::wstring(input.begin(), input.end()));
  lap(local.open);
  document.Sign(&bes);
  lap(local.sign);
  // The input linked by the kernel where it can, then the update: no copy in memory.
  document.WriteFile(std::wstring(output.begin(), output.end()));
  lap(local.write);
  if (phases != nullptr) {
    phases->open += local.open;
    phases->sign += local.sign;
    phases->write += local.write;
  }
  return true;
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
  Phases phases;
  double growth = 0;
  for (auto _ : state) {
    bool signedOk = false;
    growth = std::max(growth, PeakGrowthMib([&] {
                        signedOk = SignOnce(material.inputs[input], material.signedFiles[input], &phases);
                      }));
    if (!signedOk) return state.SkipWithError("signing failed");
  }
  using benchmark::Counter;
  state.counters["open_ms"] = Counter(phases.open * 1000, Counter::kAvgIterations);
  state.counters["sign_ms"] = Counter(phases.sign * 1000, Counter::kAvgIterations);
  state.counters["write_ms"] = Counter(phases.write * 1000, Counter::kAvgIterations);
  state.counters["peak_rss_growth_MiB"] = growth;
  state.counters["file_MiB"] = std::filesystem::file_size(material.inputs[input]) / 1048576.0;
  state.SetLabel(kInputNames[input]);
}

// The least any signer does with the file: read it, copy it, hash it, sign the hash.
void BM_Floor(benchmark::State& state) {
  const Material& material = GetMaterial();
  if (!material.ready) return state.SkipWithError("material could not be made");
  const std::string& path = material.inputs[static_cast<Input>(state.range(0))];
  double growth = 0;
  for (auto _ : state) {
    std::size_t signatureLength = 0;
    growth =
        std::max(growth, PeakGrowthMib([&] {
                   std::vector<char> bytes(std::filesystem::file_size(path));
                   std::ifstream(path, std::ios::binary)
                       .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                   const std::vector<char> copy(bytes);
                   unsigned char digest[EVP_MAX_MD_SIZE];
                   unsigned int digestLength = 0;
                   EVP_Digest(copy.data(), copy.size(), digest, &digestLength, EVP_sha256(), nullptr);
                   platform::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(material.key.get(), nullptr));
                   unsigned char signature[512];
                   signatureLength = sizeof signature;
                   if (EVP_PKEY_sign_init(context.get()) != 1 ||
                       EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1 ||
                       EVP_PKEY_sign(context.get(), signature, &signatureLength, digest, digestLength) != 1)
                     signatureLength = 0;
                 }));
    if (signatureLength != 256) return state.SkipWithError("RSA signature failed");
  }
  state.counters["peak_rss_growth_MiB"] = growth;
  state.SetLabel(kInputNames[state.range(0)]);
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

// The document as the Base64 text a host hands to the exports.
const std::string& DocumentText(Input input) {
  static std::string texts[kInputCount];
  std::string& text = texts[input];
  if (text.empty()) {
    const std::string bytes = ReadText(GetMaterial().inputs[input]);
    text.resize(4 * ((bytes.size() + 2) / 3) + 1);
    text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                         reinterpret_cast<const unsigned char*>(bytes.data()),
                                                         static_cast<int>(bytes.size()))));
  }
  return text;
}

// The first family's store with the signer's key, and its certificate; null store when
// either cannot be had.
struct ExportSigner {
  MrvStoreHandle* store = nullptr;
  std::string certificate;
};

const ExportSigner& GetExportSigner() {
  static const ExportSigner signer = [] {
    ExportSigner made;
    const Material& material = GetMaterial();
    if (!material.ready || MrvInitializeLibrary(nullptr) != MRV_OK) return made;
    made.certificate = ReadText(material.folder + "/signer.pem");
    const std::string p12 = ReadText(material.folder + "/signer.p12");
    std::string text(4 * ((p12.size() + 2) / 3) + 1, '\0');
    text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                         reinterpret_cast<const unsigned char*>(p12.data()),
                                                         static_cast<int>(p12.size()))));
    if (MrvOpenMemCertStore(text.c_str(), L"bench", &made.store) != MRV_OK) made.store = nullptr;
    return made;
  }();
  return signer;
}

// MrvSignPades over the document's Base64 text, PAdES-BES invisible. peak_rss_growth_per_document:
// the growth in units of the document's size (the decoded document and the Base64 answer are
// inherent: about 2.33).
void BM_MrvSignPadesExport(benchmark::State& state) {
  const ExportSigner& signer = GetExportSigner();
  if (signer.store == nullptr) return state.SkipWithError("no signing material");
  const auto input = static_cast<Input>(state.range(0));
  const std::string& text = DocumentText(input);
  MrvPdfSignOptions options{};
  options.profile = MRV_PADES_BES;
  double growth = 0;
  for (auto _ : state) {
    char* signedPdf = nullptr;
    std::int32_t rc = -1;
    growth = std::max(growth, PeakGrowthMib([&] {
                        rc = MrvSignPades(&options, signer.store, signer.certificate.c_str(), text.c_str(),
                                          &signedPdf);
                      }));
    MrvFreeBuffer(signedPdf);
    if (rc != MRV_OK) return state.SkipWithError("MrvSignPades failed");
  }
  const double documentMib = static_cast<double>(text.size() / 4 * 3) / 1048576.0;
  state.counters["peak_rss_growth_MiB"] = growth;
  state.counters["peak_rss_growth_per_document"] = growth / documentMib;
  state.SetLabel(kInputNames[input]);
}

// The export's floor: the same text decoded with EVP_DecodeBlock in pieces into one buffer,
// that buffer opened and signed as the path-based signing does, the signed document encoded
// with EVP_EncodeBlock into one buffer.
void BM_MrvSignPadesFloor(benchmark::State& state) {
  const Material& material = GetMaterial();
  if (!material.ready) return state.SkipWithError("material could not be made");
  const auto input = static_cast<Input>(state.range(0));
  const std::string& text = DocumentText(input);
  constexpr std::size_t kPiece = 64 * 1024;
  double growth = 0;
  for (auto _ : state) {
    bool ok = true;
    growth =
        std::max(growth, PeakGrowthMib([&] {
                   std::vector<unsigned char> bytes;
                   bytes.reserve(text.size() / 4 * 3);
                   unsigned char piece[kPiece / 4 * 3];
                   for (std::size_t at = 0; at < text.size(); at += kPiece) {
                     const int length = static_cast<int>(std::min(kPiece, text.size() - at));
                     const int decoded = EVP_DecodeBlock(
                         piece, reinterpret_cast<const unsigned char*>(text.data() + at), length);
                     std::size_t padding = 0;
                     if (at + kPiece >= text.size())
                       for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i)
                         ++padding;
                     bytes.insert(bytes.end(), piece, piece + decoded - static_cast<int>(padding));
                   }
                   QORCrypt2Lib::SignerCades cades(material.signer);
                   QORPDFCoreLib::PDFSignerSig pdfSigner(QORPDFCoreLib::cptPadesBes);
                   pdfSigner.SetAppearance(QORPDFCoreLib::PDFSigAppInvisible());
                   QORPades2Lib::SignerPadesBES bes;
                   bes.Signer = &cades;
                   bes.PdfSigner = &pdfSigner;
                   QORPades2Lib::SignedPades document;
                   document.Repair = true;
                   document.Open(std::move(bytes));
                   document.Sign(&bes);
                   std::vector<unsigned char> written;
                   document.WriteBuffer(written);
                   std::vector<unsigned char> encoded(4 * ((written.size() + 2) / 3) + 1);
                   ok = EVP_EncodeBlock(encoded.data(), written.data(), static_cast<int>(written.size())) > 0;
                 }));
    if (!ok) return state.SkipWithError("floor failed");
  }
  state.counters["peak_rss_growth_MiB"] = growth;
  state.SetLabel(kInputNames[input]);
}

// Reading: MrvOpenPades over the signed document's text with every signature's profile and signer
// read; nothing is verified. peak_rss_growth_per_document: the growth in units of the document's
// size.
void BM_MrvOpenPadesReadNoVerification(benchmark::State& state) {
  const ExportSigner& signer = GetExportSigner();
  if (signer.store == nullptr) return state.SkipWithError("no signing material");
  const auto input = static_cast<Input>(state.range(0));
  char* signedPdf = nullptr;
  MrvPdfSignOptions options{};
  options.profile = MRV_PADES_BES;
  if (MrvSignPades(&options, signer.store, signer.certificate.c_str(), DocumentText(input).c_str(),
                   &signedPdf) != MRV_OK)
    return state.SkipWithError("MrvSignPades failed");
  const std::string text = signedPdf;
  MrvFreeBuffer(signedPdf);
  double growth = 0;
  for (auto _ : state) {
    bool ok = false;
    growth = std::max(growth, PeakGrowthMib([&] {
                        MrvPadesHandle* pades = nullptr;
                        std::int32_t count = 0, profile = -1, length = 0;
                        char* subject = nullptr;
                        ok = MrvOpenPades(text.c_str(), &pades) == MRV_OK &&
                             MrvGetPadesCountSignatures(pades, &count) == MRV_OK && count == 1 &&
                             MrvGetPadesSignatureProfile(pades, 0, &profile) == MRV_OK &&
                             MrvGetPadesSignatureCertificateSubject(pades, 0, &subject, &length) == MRV_OK;
                        MrvFreeBuffer(subject);
                        MrvClosePades(pades);
                      }));
    if (!ok) return state.SkipWithError("reading failed");
  }
  const double documentMib = static_cast<double>(text.size() / 4 * 3) / 1048576.0;
  state.counters["peak_rss_growth_MiB"] = growth;
  state.counters["peak_rss_growth_per_document"] = growth / documentMib;
  state.SetLabel(kInputNames[input]);
}

}  // namespace

BENCHMARK(BM_SignInvisible)->DenseRange(kClassic, kRevisions40k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->DenseRange(kClassic, kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfsigSign)->DenseRange(kClassic, kRevisions40k)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAndVerify)->DenseRange(kClassic, kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfsigVerify)->DenseRange(kClassic, kLarge)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvSignPadesFloor)->DenseRange(kClassic, kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvSignPadesExport)->DenseRange(kClassic, kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvOpenPadesReadNoVerification)->DenseRange(kClassic, kLarge)->Unit(benchmark::kMillisecond);
