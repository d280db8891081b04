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

// The EC signer; the store is closed before the library's finalisation (exit handlers run
// last first).
inline const FuzzSigner& TheSigner() {
  static const FuzzSigner* signer = [] {
    FuzzSigner* made = OpenFixtureSigner("ee-ec");
    std::atexit([] { MrvCloseCertStore(TheSigner().store); });
    return made;
  }();
  return *signer;
}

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
