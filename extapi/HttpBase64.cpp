/*
 * Passes Base64 work on to the MrvxApi functions and changes only how failures are reported.
 * AsHttpErrors catches their MrvxException and raises an HttpException with the same message. Each
 * wrapper supplies its own code for coding failures; other exception types pass through.
 */
#include "extapi/HttpBase64.h"

#include "extapi/HttpException.h"
#include "extapi/MrvxException.h"
#include "extapi/TextHelpers.h"

namespace QORHttp {
namespace {

// The extended family's Base64 rules, reporting in the HTTP component's codes.
template <typename Work>
std::size_t AsHttpErrors(std::int32_t codingFailure, Work&& work) {
  try {
    return work();
  } catch (const MrvxApi::MrvxException& e) {
    // Bad arguments keep a separate code; the remaining error numbers become codingFailure.
    if (e.GetErrorNumber() == MrvxApi::MrvxException::kInvalidParameter)
      ThrowHttpException(HttpException::kBadParameter, e.GetMessage());
    ThrowHttpException(codingFailure, e.GetMessage());
  }
}

}  // namespace

std::size_t DecodeBase64Text(const char* text, std::vector<std::uint8_t>& bytes) {
  return AsHttpErrors(HttpException::kBase64Decoding, [&] { return MrvxApi::DecodeBase64Text(text, bytes); });
}

std::size_t EncodeBase64Bytes(const std::uint8_t* data, std::size_t count, std::string& text, int lineMode) {
  return AsHttpErrors(HttpException::kBase64Encoding,
                      [&] { return MrvxApi::EncodeBase64Bytes(data, count, text, lineMode); });
}

}  // namespace QORHttp
