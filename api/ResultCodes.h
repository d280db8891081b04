#pragma once

#include <cstdint>

// The result codes of the first export family (the public header names them for hosts).
namespace MrvApi {

inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kNoMemory = static_cast<std::int32_t>(0x8009000Eu);
inline constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0x80090011u);
inline constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80090020u);
inline constexpr std::int32_t kInvalidHandle = static_cast<std::int32_t>(0x80090026u);
inline constexpr std::int32_t kInvalidParameter = static_cast<std::int32_t>(0x80090027u);

// Component families: the base plus the component code's low 16 bits.
enum class Family : std::uint32_t {
  kCrypt = 0x87810000u,
  kTimeStamp = 0x87830000u,
  kCard = 0x87840000u,
  kPades = 0x87850000u,
  kPdfCore = 0x87860000u,
  kHttp = 0x87870000u,
  kXml = 0x87880000u,
};

constexpr std::int32_t FamilyCode(Family family, std::int64_t componentCode) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(family) |
                                   (static_cast<std::uint32_t>(componentCode) & 0xFFFFu));
}

// Codes the exports return without a component exception.
inline constexpr std::int32_t kPadesStartFailed = FamilyCode(Family::kPades, 0x82);
inline constexpr std::int32_t kPadesStopFailed = FamilyCode(Family::kPades, 0x83);
inline constexpr std::int32_t kXmlStartFailed = FamilyCode(Family::kXml, 0xBE);
inline constexpr std::int32_t kXmlStopFailed = FamilyCode(Family::kXml, 0xBF);

}  // namespace MrvApi
