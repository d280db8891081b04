// The file certificate store reading what it finds in its folder: a sidecar text, a
// private key file and a certificate file, all from the input, through the store, the key
// storage provider and the pure parsers (sidecar and key file names, each read back from
// its own writing).
//
// Input: two little-endian 16-bit lengths (sidecar, key file), then the sidecar, the key
// file and the certificate.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/certstore/CertStore.h"
#include "platform/certstore/KeyProvInfo.h"
#include "platform/common/DataFolders.h"
#include "platform/common/KeyFileNames.h"
#include "platform/keystorage/KeyStorageProvider.h"
#include "tests/fuzz/exact_input.h"
#include "tests/fuzz/fuzz_work_folder.h"

namespace {

namespace cs = platform::certstore;
namespace ks = platform::keystorage;

// Truncating drops what an earlier input left under the same name. The stream closes when it goes
// out of scope, so the bytes are handed over before the caller opens the store.
void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool SameProperties(const cs::CertificateProperties& a, const cs::CertificateProperties& b) {
  if (a.friendlyName != b.friendlyName || a.keyProvInfo.has_value() != b.keyProvInfo.has_value())
    return false;
  // Presence was compared above, so an empty a means an empty b, and past this line both can be
  // dereferenced.
  if (!a.keyProvInfo) return true;
  const cs::KeyProvInfo& x = *a.keyProvInfo;
  const cs::KeyProvInfo& y = *b.keyProvInfo;
  return x.container == y.container && x.provider == y.provider && x.providerType == y.providerType &&
         x.keySpec == y.keySpec;
}

// Text the parsers reject is skipped; what they accept must survive a round trip, or the run
// aborts.
void CheckPureParsers(std::string_view sidecar, std::string_view keyFileName) {
  if (auto props = cs::ParseSidecar(sidecar)) {
    if (auto text = cs::FormatSidecar(*props)) {
      // Properties are compared rather than text, so a sidecar spelled differently from what
      // FormatSidecar writes still passes.
      auto again = cs::ParseSidecar(*text);
      if (!again || !SameProperties(*props, *again)) std::abort();
    }
  }
  // Stricter than the sidecar check: an accepted file name must come back byte for byte, so two
  // names cannot stand for one container.
  if (auto container = platform::ContainerForKeyFileName(keyFileName)) {
    auto name = platform::KeyFileNameForContainer(*container);
    if (!name || *name != keyFileName) std::abort();
  }
  // The same bytes now serve as a container name. The file name made from them must stay a single
  // path component, because such names are joined to the store folder below.
  if (auto name = platform::KeyFileNameForContainer(keyFileName)) {
    if (name->find('/') != std::string::npos || *name == "." || *name == "..") std::abort();
    auto container = platform::ContainerForKeyFileName(*name);
    if (!container || *container != keyFileName) std::abort();
  }
}

// Signs a fixed 32-byte hash and verifies the result with the same padding and flags. RSA keys get
// PKCS#1 padding with SHA256; other keys get null padding and no flag.
void UseKey(const ks::StorageKey& key) {
  (void)key.AlgorithmGroup();
  (void)key.LengthBits();
  std::vector<std::uint8_t> blob;
  (void)key.ExportPublicBlob(blob);
  const std::size_t size = key.SignatureSize();
  // The size comes from a key built from fuzzed data, so it is capped before it sizes a buffer.
  if (size > 4096) return;
  const std::uint8_t hash[32] = {1, 2, 3};
  std::vector<std::uint8_t> signature(size);
  std::size_t written = 0;
  const ks::SignPadding padding{"SHA256", 0};
  const bool rsa = key.AlgorithmGroup() == "RSA";
  if (key.SignHash(rsa ? &padding : nullptr, hash, signature.data(), signature.size(), written,
                   rsa ? ks::kFlagPadPkcs1 : 0) == ks::kStatusOk) {
    // The span below is built from written, so it has to lie within the buffer first.
    if (written > signature.size()) std::abort();
    (void)key.VerifySignature(rsa ? &padding : nullptr, hash, std::span(signature.data(), written),
                              rsa ? ks::kFlagPadPkcs1 : 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The initializer runs once, on the first input, so the store root is set before a store or
  // provider is opened.
  static const std::filesystem::path root = [] {
    const std::string& made = FuzzWorkFolder("platform_certstore");
    platform::SetStoresRoot(platform::Scope::CurrentUser, made);
    return std::filesystem::path(made);
  }();
  if (size < 4 || size > 256 * 1024) return 0;
  // Low byte first: 0x10 0x01 gives 16 + 256 = 272.
  const std::size_t sidecarLength = data[0] | (data[1] << 8);
  const std::size_t keyLength = data[2] | (data[3] << 8);
  // Both lengths are at most 65535, so the sum cannot overflow, and passing this check keeps the
  // certificate length computed below from wrapping under zero.
  if (4 + sidecarLength + keyLength > size) return 0;
  // Each piece in storage of its own size, so a read past one is not a read of the next.
  const std::uint8_t* rest = data + 4;
  const fuzzing::ExactInput sidecarBytes(rest, sidecarLength);
  const fuzzing::ExactInput keyBytes(rest + sidecarLength, keyLength);
  // The start of the key file doubles as a file name for the pure parsers, cut to 256 bytes.
  const fuzzing::ExactInput keyNameBytes(rest + sidecarLength, std::min<std::size_t>(keyLength, 256));
  const std::string_view sidecar = sidecarBytes.View();
  const std::string_view keyPem = keyBytes.View();
  // The certificate comes last, so its view already ends where the input ends and needs no copy.
  const std::string_view der(reinterpret_cast<const char*>(rest) + sidecarLength + keyLength,
                             size - 4 - sidecarLength - keyLength);

  CheckPureParsers(sidecar, keyNameBytes.View());

  const std::filesystem::path folder = root / "MY";
  std::error_code ec;
  // Files from the previous input are cleared so that a result depends on the current input alone.
  // The error_code overloads report file system errors without throwing.
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  WriteFile(folder / "cert.der", der);
  WriteFile(folder / "cert.keyinfo", sidecar);
  std::string container = "fuzz";
  // The key file is stored under the container the sidecar names, or "fuzz" if it names none, so
  // that the OpenKey call below asks for the container this file belongs to.
  if (auto props = cs::ParseSidecar(sidecar); props && props->keyProvInfo)
    container = props->keyProvInfo->container;
  const auto keyFile = platform::KeyFileNameForContainer(container);
  // A container that yields no file name falls back to a fixed one.
  WriteFile(folder / keyFile.value_or("fuzz.key.pem"), keyPem);

  cs::OpenOptions options;
  options.existingOnly = true;
  if (auto store = cs::CertStore::Open("MY", options)) {
    for (const cs::StoredCertificate& entry : store->Enumerate()) {
      // The thumbprint an entry reports must match one computed afresh from its own DER bytes.
      if (entry.thumbprint != cs::ComputeThumbprint(entry.der)) std::abort();
      (void)store->FindByFriendlyName(entry.properties.friendlyName);
      (void)store->FindBySubjectText("fuzz");
      (void)store->FindIssuer(entry.der);
      if (entry.properties.keyProvInfo) {
        (void)store->ImportPrivateKey(entry.thumbprint, keyPem, *entry.properties.keyProvInfo);
      }
    }
  }
  ks::Status status = 0;
  if (auto provider = ks::KeyStorageProvider::Open("", status)) {
    (void)provider->EnumerateKeys(0);
    // Goes through the provider instead of the store, so the key file is reached even when no
    // certificate was listed.
    if (auto key = provider->OpenKey(container, 0, 0, status)) UseKey(*key);
  }
  return 0;
}
