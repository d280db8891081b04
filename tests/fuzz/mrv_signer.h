#pragma once

// Shared by the fuzz targets of the first export family that sign or decrypt: a test PKI's
// key in a memory store (opened with the PKI's test password) and its certificate, and the
// signatures of a signed PDF. The targets are built with MRV_FIXTURE_DIR; the PKI is made by
// the fuzz. ctest entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "MorvaneExt.h"
#include "pdfcore/DecodeBudget.h"
#include "tests/fuzz/mrv_readers.h"

struct FuzzSigner {
  MrvStoreHandle* store = nullptr;
  std::string certificate;
};

inline std::string ReadFixture(const char* name) {
  std::ifstream in(std::string(MRV_FIXTURE_DIR "/") + name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    std::fprintf(stderr, "no %s in " MRV_FIXTURE_DIR ": make the test PKI first (ctest -R '^fuzz\\.')\n",
                 name);
    std::abort();
  }
  return bytes;
}

// The test PKI's key and certificate <name>.p12 / <name>.pem in a memory store; starts the
// library on first use.
inline FuzzSigner* OpenFixtureSigner(const std::string& name) {
  if (!StartLibraryOnce()) std::abort();
  auto* made = new FuzzSigner;
  const std::string pkcs12 = ReadFixture((name + ".p12").c_str());
  char* base64 = nullptr;
  if (MrvBase64Encode(reinterpret_cast<const unsigned char*>(pkcs12.data()),
                      static_cast<int32_t>(pkcs12.size()), &base64) != MRV_OK ||
      MrvOpenMemCertStore(base64, L"test1234", &made->store) != MRV_OK)
    std::abort();
  MrvFreeBuffer(base64);
  made->certificate = ReadFixture((name + ".pem").c_str());
  return made;
}

// The signer of the PKI's EC key (0) or RSA key (1), opened on first use; the store is
// closed before the library's finalisation (exit handlers run last first).
template <int Key>
inline const FuzzSigner& KeySigner() {
  static const FuzzSigner* signer = [] {
    FuzzSigner* made = OpenFixtureSigner(Key == 0 ? "ee-ec" : "ee-rsa");
    std::atexit([] { MrvCloseCertStore(KeySigner<Key>().store); });
    return made;
  }();
  return *signer;
}

inline const FuzzSigner& TheSigner() { return KeySigner<0>(); }
// XAdES signing in the first family takes RSA keys only.
inline const FuzzSigner& TheRsaSigner() { return KeySigner<1>(); }

// The number of signatures of a PDF document (Base64 text) and whether one is of the kind
// given; -1 when it does not open.
inline int32_t CountSignatures(const char* pdf, int32_t profile, bool& found) {
  found = false;
  MrvPadesHandle* pades = nullptr;
  if (MrvOpenPades(pdf, &pades) != MRV_OK) return -1;
  int32_t count = -1;
  if (MrvGetPadesCountSignatures(pades, &count) == MRV_OK) {
    for (int32_t index = 0; index < count && !found; ++index) {
      int32_t kind = MRV_PADES_UNSUPPORTED;
      found = MrvGetPadesSignatureProfile(pades, index, &kind) == MRV_OK && kind == profile;
    }
  }
  MrvClosePades(pades);
  return count;
}

// Signs a document (Base64 text) with the EC signer. A signing that fails leaves no document;
// one that succeeds over a document that opened gives a document that opens again with one
// more signature, one of them of the kind made (a document whose own signatures the reading
// refuses may still be signed).
inline void SignPadesChecked(const MrvPdfSignOptions& options, const char* base64) {
  const FuzzSigner& signer = TheSigner();
  bool found = false;
  const int32_t before = CountSignatures(base64, options.profile, found);
  char* signedPdf = nullptr;
  const int32_t result = MrvSignPades(&options, signer.store, signer.certificate.c_str(), base64, &signedPdf);
  if (result != MRV_OK) {
    if (signedPdf != nullptr) __builtin_trap();
    return;
  }
  if (signedPdf == nullptr) __builtin_trap();
  if (before >= 0 && (CountSignatures(signedPdf, options.profile, found) != before + 1 || !found))
    __builtin_trap();
  MrvFreeBuffer(signedPdf);
}

// The start of the targets that sign outside documents: the decoding budget of the PDF
// core's targets (a full document budget under the sanitizers takes longer than the
// timeout), the signer, and the font of visible signatures.
inline void StartPadesSigning() {
  QORPDFCoreLib::DecodeBudget::SetDocumentDefault(4u << 20);
  (void)TheSigner();
  if (MrvSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf") != MRV_OK) std::abort();
}

// Signs arbitrary bytes as an outside document (the Base64 text of them), as
// SignPadesChecked does.
inline void SignPadesBytes(const MrvPdfSignOptions& options, const uint8_t* data, size_t size) {
  char* base64 = nullptr;
  if (MrvBase64Encode(data, static_cast<int32_t>(size), &base64) != MRV_OK) return;
  SignPadesChecked(options, base64);
  MrvFreeBuffer(base64);
}
