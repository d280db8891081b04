#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace MrvApi {

// Which component exceptions an export turns into their family code, and what every
// other failure becomes. One mapper serves every export.
struct ExceptionMap {
  enum Families : std::uint32_t {
    kCrypt = 0x01,
    kTimeStamp = 0x02,
    kCard = 0x04,
    kPades = 0x08,
    kPdfCore = 0x10,
    kHttp = 0x20,
    kXml = 0x40,
  };
  std::uint32_t families;
  std::int32_t otherwise;  // code of an exception the export does not map
};

// The result code of the exception being handled. Whatever the table says,
// std::bad_alloc gives NTE_NO_MEMORY and the base library's out-of-bounds exception
// NTE_INVALID_PARAMETER.
std::int32_t MapCurrentException(const ExceptionMap& map) noexcept;

// The message of the last XML-signature exception an export of the calling thread turned
// into `code` (empty for any other code): the code alone cannot say, for example, which
// schema file was missing.
std::wstring LastXmlFailureMessage(std::int32_t code);

// Runs the body of an export; no exception leaves it.
template <typename Body>
std::int32_t Guarded(const ExceptionMap& map, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return MapCurrentException(map);
  }
}

// The tables the exports use.
inline constexpr ExceptionMap kCryptOnly{ExceptionMap::kCrypt, static_cast<std::int32_t>(0x80090020u)};
inline constexpr ExceptionMap kStoreOpen{ExceptionMap::kCrypt, static_cast<std::int32_t>(0x8009000Eu)};
inline constexpr ExceptionMap kPkcs11StoreOpen{ExceptionMap::kCrypt | ExceptionMap::kCard,
                                               static_cast<std::int32_t>(0x8009000Eu)};
inline constexpr ExceptionMap kCertificateLoad{ExceptionMap::kCrypt, static_cast<std::int32_t>(0x8009000Eu)};
inline constexpr ExceptionMap kTimeStampOptions{ExceptionMap::kCrypt | ExceptionMap::kTimeStamp,
                                                static_cast<std::int32_t>(0x80090020u)};
inline constexpr ExceptionMap kSigning{
    ExceptionMap::kCrypt | ExceptionMap::kTimeStamp | ExceptionMap::kHttp | ExceptionMap::kCard,
    static_cast<std::int32_t>(0x80090020u)};
inline constexpr ExceptionMap kUpgrade{ExceptionMap::kCrypt | ExceptionMap::kTimeStamp | ExceptionMap::kHttp,
                                       static_cast<std::int32_t>(0x80090020u)};

}  // namespace MrvApi
