#pragma once

// Shared by the export benchmarks: a throw-away RSA-2048 signer made with openssl (its
// certificate, key and PKCS#12 in a fresh folder, removed with the material, the PKCS#12 opened
// as a memory store), content bytes, and the process's resident-size counters.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "MorvaneExt.h"
#include "bench/api/Base64Text.h"
#include "tests/support/TempFolder.h"

struct SignerMaterial {
  mrvtest::TempFolder scratch;  // goes with the material
  std::string folder;           // scratch's path
  std::string certificate, key, certificatePem;
  MrvStoreHandle* store = nullptr;  // null when the signer could not be made
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder's name starts with prefix. A self-signed signer is not listed by the store, but
// its key is in it.
inline SignerMaterial MakeSignerMaterial(const std::string& prefix) {
  SignerMaterial made;
  made.scratch = mrvtest::TempFolder(prefix);
  made.folder = made.scratch.Path();
  if (made.folder.empty()) return made;
  made.certificate = made.folder + "/signer.pem";
  made.key = made.folder + "/signer.key";
  const std::string p12 = made.folder + "/signer.p12";
  const std::string command =
      "OPENSSL_CONF=/dev/null openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 30 -subj /CN=Bench "
      "-addext keyUsage=digitalSignature -keyout " +
      made.key + " -out " + made.certificate + " >/dev/null 2>&1 && OPENSSL_CONF=/dev/null openssl pkcs12 " +
      "-export -in " + made.certificate + " -inkey " + made.key + " -passout pass:bench -out " + p12;
  if (std::system(command.c_str()) != 0) return made;
  made.certificatePem = ReadText(made.certificate);
  MrvOpenMemCertStore(Base64(ReadText(p12)).c_str(), L"bench", &made.store);
  return made;
}

// Content bytes of the given size that do not compress to nothing.
inline std::string Content(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + (i >> 13));
  return content;
}

// A field of /proc/self/status in KiB, or -1.
inline long StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}
