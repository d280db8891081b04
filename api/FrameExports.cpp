// MrvFreeBuffer, MrvGetErrorMessage, MrvGetVersionLibrary.

#include <memory>
#include <string>

#include "MorvaneExt.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORTsp2/src/TspException.h"
#include "api/ExceptionMapper.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "certmgr/Exceptions.h"
#include "httpclient/HttpClientException.h"
#include "pades/PadesException.h"
#include "pdfcore/PDFException.h"

namespace MrvApi {
namespace {

constexpr const wchar_t* kLibraryVersion = L"Morvane Version 4.3.3.0";

// A temporary exception of the code's family and its text prefix; none for codes
// without a text.
struct FamilyText {
  // Points to a string literal, so nothing owns or frees it.
  const wchar_t* prefix = nullptr;
  std::unique_ptr<qorstd::QORException> exception;
};

// Splits a code into its family in the upper 16 bits and the component number in the lower 16: a
// crypto code ending in 0x0074 gives component 116. The exception is built only for its texts and
// is not thrown.
FamilyText MakeFamilyException(std::uint32_t code) {
  const auto component = static_cast<std::int32_t>(code & 0xFFFFu);
  switch (code & 0xFFFF0000u) {
    case static_cast<std::uint32_t>(Family::kCrypt):
      return {L"QORCrypt2:", std::make_unique<QORCrypt2Lib::CryptException>(component, nullptr)};
    case static_cast<std::uint32_t>(Family::kTimeStamp):
      return {L"QORTsp2:", std::make_unique<QORTsp2Lib::TspException>(component, nullptr)};
    case static_cast<std::uint32_t>(Family::kCard):
      return {L"QORCertMgrc:", std::make_unique<QORCertMgrc::Exceptions::CardError>(component)};
    case static_cast<std::uint32_t>(Family::kPades):
      return {L"QORPades2:", std::make_unique<QORPades2Lib::PadesException>(component, L"")};
    case static_cast<std::uint32_t>(Family::kPdfCore):
      return {L"QORPDFCore:", std::make_unique<QORPDFCoreLib::PDFCoreException>(component, L"PDFCore error")};
    case static_cast<std::uint32_t>(Family::kHttp):
      return {L"QORHttpClient:", std::make_unique<QORHttpClientLib::HttpClientException>(component, nullptr)};
    // The slot is searched with the whole code, family included, since that is how the mapper
    // filed it. The temporary string lives until the return expression is done, long enough for
    // the constructor to read it.
    case static_cast<std::uint32_t>(Family::kXml):
      return {L"QORCryptXML:",
              std::make_unique<QORCryptXmlLib::XmlException>(
                  component, LastXmlFailureMessage(static_cast<std::int32_t>(code)).c_str())};
    default:
      return {};
  }
}

}  // namespace
}  // namespace MrvApi

using namespace MrvApi;

// Returns kOk whatever the pointer; HandleFromDer also calls it with null when a getter gave
// nothing.
MRV_API int32_t MrvFreeBuffer(void* buffer) {
  ReleaseResultBuffer(buffer);
  return kOk;
}

// The language is ignored. A code outside the known families gives kNotFound and a null message.
MRV_API int32_t MrvGetErrorMessage(int32_t code, int32_t /*language*/, wchar_t** message) {
  if (message == nullptr) return kInvalidParameter;
  // The map names no family, so a component exception raised while building the text becomes kFail
  // and not a code that looks like the one being explained.
  return Guarded({0, kFail}, [&] {
    FamilyText family = MakeFamilyException(static_cast<std::uint32_t>(code));
    if (family.exception == nullptr) {
      *message = nullptr;
      return kNotFound;
    }
    // The text is prefix, description and, if there is one, a comma and the message:
    // "QORPDFCore:", then the description, then ", PDFCore error".
    std::wstring text = family.prefix + family.exception->GetDescription();
    // The card family's text carries no message.
    const bool withMessage =
        (static_cast<std::uint32_t>(code) & 0xFFFF0000u) != static_cast<std::uint32_t>(Family::kCard);
    // Without the empty check a code with no message would end in a stray comma.
    if (withMessage && !family.exception->GetMessage().empty())
      text += L", " + family.exception->GetMessage();
    return ReturnWideText(text, message);
  });
}

MRV_API int32_t MrvGetVersionLibrary(wchar_t** version) {
  if (version == nullptr) return kInvalidParameter;
  return ReturnWideText(kLibraryVersion, version);
}
