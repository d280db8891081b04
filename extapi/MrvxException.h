/*
 * Declares an exception that carries an internal code, and a helper that throws it. Description
 * and result code are not stored but derived from the code, so the constants here and the lookup
 * table behind GetDescription and GetResultCode have to change together.
 */
#pragma once

#include <cstdint>
#include <string>

#include "foundation/qorstd/QORException.h"

namespace MrvxApi {

// The extended family's exception: an internal code (100-115) with a wide message.
// Exports turn it into its result code (GetResultCode).
class MrvxException : public qorstd::QORException {
 public:
  // A constant without a table row still works, but reads as "Unspecified error" and gives the
  // unspecified result.
  static constexpr std::int32_t kInvalidParameter = 100;
  static constexpr std::int32_t kInternal = 101;
  static constexpr std::int32_t kInvalidState = 102;
  static constexpr std::int32_t kUnspecified = 103;
  static constexpr std::int32_t kBase64Decode = 104;
  static constexpr std::int32_t kBase64Encode = 105;
  static constexpr std::int32_t kFile = 106;
  static constexpr std::int32_t kNotImplemented = 107;
  static constexpr std::int32_t kInvalidPath = 108;
  static constexpr std::int32_t kXmlElementMissing = 109;
  static constexpr std::int32_t kXmlAttributeMissing = 110;
  static constexpr std::int32_t kXmlValueInvalid = 111;
  static constexpr std::int32_t kXmlParse = 112;
  static constexpr std::int32_t kSignerNotFound = 113;
  static constexpr std::int32_t kSignerNotInStore = 114;
  static constexpr std::int32_t kSignerNotValid = 115;

  MrvxException(std::int32_t code, const wchar_t* message) : QORException(code, message) {}
  // Only the pointer is passed on, so text after an embedded NUL is lost.
  MrvxException(std::int32_t code, const std::wstring& message) : QORException(code, message.c_str()) {}

  std::wstring GetDescription() const override;
  QORException* Clone() const override;
  [[noreturn]] void Throw() const override;
  std::int32_t GetResultCode() const;
};

[[noreturn]] void ThrowMrvxException(std::int32_t code, const wchar_t* message);

}  // namespace MrvxApi
