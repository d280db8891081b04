/*
 * Gives the extended exports their int32_t result values: zero for success, and for failures the
 * 32-bit patterns that hosts receive, built from unsigned literals by one constexpr helper. The
 * constants are inline, so several source files can include them without duplicate definitions.
 */
#pragma once

#include <cstdint>

// Result codes of the extended export family (the public header names them for hosts).
// First-family codes pass through these exports unchanged.
namespace MrvxApi {

// The patterns have the top bit set and do not fit a positive int32_t, so the conversion is
// written out here once. Code(0x87820001u) is -2021523455, which makes each failure below a
// negative number.
constexpr std::int32_t Code(std::uint32_t value) { return static_cast<std::int32_t>(value); }

inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kInitFailed = Code(0x87820001u);
inline constexpr std::int32_t kFileLoadFailed = Code(0x87820002u);
inline constexpr std::int32_t kUnknownHash = Code(0x87820004u);
inline constexpr std::int32_t kNoMemory = Code(0x87820005u);
inline constexpr std::int32_t kNoSigner = Code(0x87820008u);
inline constexpr std::int32_t kSignerNotInStore = Code(0x87820009u);
inline constexpr std::int32_t kInvalidState = Code(0x8782000Au);
inline constexpr std::int32_t kInvalidArgument = Code(0x87820011u);
inline constexpr std::int32_t kHttpFailed = Code(0x87820012u);
inline constexpr std::int32_t kContentNotFound = Code(0x87820013u);
inline constexpr std::int32_t kIndexOutOfRange = Code(0x87820014u);
inline constexpr std::int32_t kFileFailed = Code(0x87820015u);
inline constexpr std::int32_t kBase64Failed = Code(0x87820016u);
inline constexpr std::int32_t kCancelled = Code(0x87820017u);
inline constexpr std::int32_t kInvalidPath = Code(0x87820018u);
inline constexpr std::int32_t kSignerNotValid = Code(0x87820019u);
inline constexpr std::int32_t kUnknownSession = Code(0x8782001Au);
inline constexpr std::int32_t kUnsupportedCipher = Code(0x8782001Bu);
inline constexpr std::int32_t kBadJsonFilter = Code(0x8782001Cu);
inline constexpr std::int32_t kDigestMismatch = Code(0x8782001Du);
inline constexpr std::int32_t kUnspecified = Code(0x878200FFu);

// First-family codes the extended family tests for.
inline constexpr std::int32_t kNteNotFound = Code(0x80090011u);
// Like kNteNotFound, this value lies outside the 0x8782 range, so a test for the extended family's
// own codes by their upper half does not match it.
inline constexpr std::int32_t kNteInvalidParameter = Code(0x80090027u);

}  // namespace MrvxApi
