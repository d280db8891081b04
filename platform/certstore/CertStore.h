#pragma once

// A system certificate store ("MY", "ROOT", "CA", "REQUEST", ...) kept as a folder:
// certificates as DER files (*.der or *.cer), each with an optional sidecar
// (<name>.keyinfo, see KeyProvInfo.h) and, for certificates with a private key, the
// key as an unencrypted PKCS#8 PEM file named after its container (mode 0600).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/certstore/KeyProvInfo.h"
#include "platform/common/DataFolders.h"

namespace platform::certstore {

using Thumbprint = std::array<std::uint8_t, 20>;  // SHA-1 of the certificate's encoding

std::string ThumbprintHex(const Thumbprint& thumbprint);  // lower-case
Thumbprint ComputeThumbprint(std::span<const std::uint8_t> der);

struct OpenOptions {
  Scope scope = Scope::CurrentUser;
  bool existingOnly = false;  // fail when the store does not exist (standard names always do)
  bool readOnly = false;

  // From the numeric open flags of system stores: 0x10000 current user, 0x20000 local
  // machine, 0x8000 read-only, 0x4000 existing store only.
  static OpenOptions FromSystemStoreFlags(std::uint32_t flags);
};

struct StoredCertificate {
  std::string fileName;  // file name inside the store folder
  std::vector<std::uint8_t> der;
  Thumbprint thumbprint{};
  CertificateProperties properties;
};

class CertStore {
 public:
  static constexpr std::size_t kMaxCertificateSize = 1024 * 1024;
  static constexpr std::size_t kMaxCertificates = 65536;

  // Nullptr when the name is not a valid store name, the store does not exist and
  // existingOnly is set, or the folder cannot be made.
  static std::unique_ptr<CertStore> Open(std::string_view name, const OpenOptions& options);

  class PassKey {  // only Open constructs
    friend class CertStore;
    PassKey() = default;
  };
  CertStore(PassKey, std::string name, std::filesystem::path folder, Scope scope, bool readOnly)
      : name_(std::move(name)), folder_(std::move(folder)), scope_(scope), readOnly_(readOnly) {}

  const std::string& Name() const { return name_; }
  const std::filesystem::path& Folder() const { return folder_; }
  Scope StoreScope() const { return scope_; }

  // Every readable certificate file, ordered by file name.
  std::vector<StoredCertificate> Enumerate() const;

  std::optional<StoredCertificate> FindByThumbprint(const Thumbprint& thumbprint) const;
  // The encoded subject name equals `subjectDer` byte for byte.
  std::optional<StoredCertificate> FindBySubjectName(std::span<const std::uint8_t> subjectDer) const;
  // The subject's attribute values, joined by ", ", contain `text` (ASCII letters compared
  // without regard to case).
  std::optional<StoredCertificate> FindBySubjectText(std::string_view text) const;
  // The friendly name equals `name` byte for byte.
  std::optional<StoredCertificate> FindByFriendlyName(std::string_view name) const;
  // The encoded SubjectPublicKeyInfo equals `spkiDer` byte for byte.
  std::optional<StoredCertificate> FindByPublicKey(std::span<const std::uint8_t> spkiDer) const;
  // The first certificate that can have issued `certDer` (names, key identifiers and key
  // usage agree; the signature is not checked).
  std::optional<StoredCertificate> FindIssuer(std::span<const std::uint8_t> certDer) const;

  // Adds a DER certificate; a certificate already present is kept. False for data that is
  // not exactly one certificate, a read-only store or a write failure.
  bool Add(std::span<const std::uint8_t> der, Thumbprint* thumbprint = nullptr);
  // Removes the certificate and its sidecar; its key file stays (keys belong to the key
  // storage layer).
  bool Delete(const Thumbprint& thumbprint);
  bool SetProperties(const Thumbprint& thumbprint, const CertificateProperties& properties);

  // Stores the private key of a certificate of this store: `keyPem` is a PEM private key
  // (unencrypted) that must match the certificate's public key. It is written as PKCS#8
  // PEM under the container's name with mode 0600, and the sidecar names the container.
  bool ImportPrivateKey(const Thumbprint& thumbprint, std::string_view keyPem, const KeyProvInfo& info);

 private:
  std::optional<StoredCertificate> FindFirst(
      const std::function<bool(const StoredCertificate&)>& match) const;
  bool EnsureFolder() const;

  std::string name_;
  std::filesystem::path folder_;
  Scope scope_;
  bool readOnly_;
};

// The folder name of a store name (ASCII upper case, as system store names are not case
// sensitive), or nullopt for names that are not plain folder names.
std::optional<std::string> StoreFolderName(std::string_view name);

}  // namespace platform::certstore
