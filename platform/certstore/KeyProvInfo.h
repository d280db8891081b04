#pragma once

// The sidecar file of a stored certificate: which key container holds its private key, in
// which key storage provider, and the certificate's friendly name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::certstore {

inline constexpr std::string_view kSidecarSuffix = ".keyinfo";

struct KeyProvInfo {
  std::string container;
  std::string provider;
  std::uint32_t providerType = 0;  // 0: a key storage provider (the only kind on Linux)
  std::uint32_t keySpec = 1;       // legacy key spec: 1 key exchange, 2 signature
};

struct CertificateProperties {
  std::optional<KeyProvInfo> keyProvInfo;
  std::string friendlyName;
};

// Text form: one "name=value" line per field (container, provider, provider_type, key_spec,
// friendly_name); unknown lines are skipped. A sidecar without a container has no key; one
// without a provider names the file key storage provider.
std::optional<CertificateProperties> ParseSidecar(std::string_view text);
// Nullopt when a value cannot be written (a line break or NUL in it).
std::optional<std::string> FormatSidecar(const CertificateProperties& properties);

std::optional<CertificateProperties> ReadSidecar(const std::filesystem::path& path);
bool WriteSidecar(const std::filesystem::path& path, const CertificateProperties& properties);

}  // namespace platform::certstore
