#pragma once

// File names of the private keys kept beside their certificates.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kKeyFileSuffix = ".key.pem";
inline constexpr std::size_t kMaxContainerNameLength = 200;

// A container name becomes a file name by keeping [A-Za-z0-9_-] and writing every other
// byte as %XX, so no name can reach outside its folder. Empty or over-long names give nullopt.
std::optional<std::string> KeyFileNameForContainer(std::string_view container);

// The container name of a key file name, or nullopt when the name is not one of ours.
std::optional<std::string> ContainerForKeyFileName(std::string_view fileName);

}  // namespace platform
