#pragma once

// The error of the extended API's HTTP client. It has no base class: the download and
// upload exports catch it by type and turn it into their transfer-failed result.

#include <cstdint>
#include <string>

namespace QORHttp {

class HttpException {
 public:
  static constexpr std::int32_t kInternal = 101;
  static constexpr std::int32_t kBadParameter = 102;
  static constexpr std::int32_t kOutOfBounds = 103;
  static constexpr std::int32_t kCommunication = 105;
  static constexpr std::int32_t kUnexpectedResponse = 114;
  static constexpr std::int32_t kServiceUnavailable = 120;
  static constexpr std::int32_t kUnauthorized = 121;
  static constexpr std::int32_t kUnexpectedStatus = 122;
  static constexpr std::int32_t kTimeout = 123;
  static constexpr std::int32_t kBase64Encoding = 124;
  static constexpr std::int32_t kBase64Decoding = 125;
  static constexpr std::int32_t kNotImplemented = 139;

  HttpException(std::int32_t code, std::wstring message);

  std::int32_t GetCode() const { return code_; }
  const std::wstring& GetMessage() const { return message_; }
  // The fixed English text of the code.
  const std::wstring& GetDescription() const { return description_; }

  static const wchar_t* DescriptionOf(std::int32_t code);

 private:
  std::int32_t code_;
  std::wstring message_;
  std::wstring description_;
};

[[noreturn]] void ThrowHttpException(std::int32_t code, const std::wstring& message = L"");

}  // namespace QORHttp
