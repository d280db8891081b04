/*
 * Converts certificate properties to and from the name=value text of a sidecar file. Reading hands
 * a size-limited file to the parser, which starts from default values and overwrites them line by
 * line. Writing formats the whole text first and touches the disk only when that succeeds.
 * Formatting refuses an empty container and values with line breaks, because the parser would drop
 * the first and split the second.
 */
#include "platform/certstore/KeyProvInfo.h"

#include <charconv>

#include "platform/common/Files.h"
#include "platform/keystorage/KeyStorageProvider.h"

namespace platform::certstore {
namespace {

constexpr std::size_t kMaxSidecarSize = 16 * 1024;

// The end check rejects trailing text and from_chars reports overflow, so "12" gives 12 while "",
// "12x", "-1" and "4294967296" fail.
bool ParseNumber(std::string_view text, std::uint32_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool Writable(const std::string& value) {
  // The explicit length 3 keeps the NUL in the searched set; as a plain literal the set would end
  // before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

std::optional<CertificateProperties> ParseSidecar(std::string_view text) {
  CertificateProperties props;
  KeyProvInfo info;
  bool hasContainer = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline still counts: `end` is npos, the line takes the rest and the
    // empty text ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
    // Only the first '=' splits, so "friendly_name=a=b" yields the value "a=b".
    std::string_view name = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    if (name == "container") {
      info.container = value;
      hasContainer = !value.empty();
    } else if (name == "provider") {
      info.provider = value;
    } else if (name == "provider_type") {
      if (!ParseNumber(value, info.providerType)) return std::nullopt;
    } else if (name == "key_spec") {
      if (!ParseNumber(value, info.keySpec)) return std::nullopt;
    } else if (name == "friendly_name") {
      props.friendlyName = value;
    }
  }
  // Provider, type and key spec are dropped without a container, though a malformed number has
  // already failed the whole parse.
  if (hasContainer) {
    // A sidecar written by hand may leave the provider out: the keys live in the file provider.
    if (info.provider.empty()) info.provider = keystorage::kFileKeyStorageProviderName;
    props.keyProvInfo = std::move(info);
  }
  return props;
}

std::optional<std::string> FormatSidecar(const CertificateProperties& properties) {
  std::string text;
  if (properties.keyProvInfo) {
    const KeyProvInfo& info = *properties.keyProvInfo;
    if (info.container.empty() || !Writable(info.container) || !Writable(info.provider)) return std::nullopt;
    text += "container=" + info.container + "\n";
    text += "provider=" + info.provider + "\n";
    text += "provider_type=" + std::to_string(info.providerType) + "\n";
    text += "key_spec=" + std::to_string(info.keySpec) + "\n";
  }
  if (!Writable(properties.friendlyName)) return std::nullopt;
  if (!properties.friendlyName.empty()) text += "friendly_name=" + properties.friendlyName + "\n";
  return text;
}

std::optional<CertificateProperties> ReadSidecar(const std::filesystem::path& path) {
  auto data = ReadFileBounded(path, kMaxSidecarSize);
  if (!data) return std::nullopt;
  return ParseSidecar(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

bool WriteSidecar(const std::filesystem::path& path, const CertificateProperties& properties) {
  auto text = FormatSidecar(properties);
  if (!text) return false;
  return WriteFileAtomic(path, std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()),
                         0600);
}

}  // namespace platform::certstore
