/*
 * Turns a failed load of a decoder's shared libraries into a PDFException that carries the
 * loader's message, widened from UTF-8, under the caller's code, class and method.
 */
#include "pades/DecoderLibrary.h"

#include <string>

#include "foundation/qorstd/Convert.h"
#include "pdfcore/PDFException.h"
#include "platform/lazyload/LazyLibraries.h"

namespace QORPDFCoreLib {

void RequireDecoderLibrary(std::span<const char* const> sonames, std::int32_t code, const char* sourceClass,
                           const char* sourceMethod) {
  std::string error;
  if (platform::lazyload::Require(sonames, error)) return;
  throw PDFException(qorstd::ConvertToWide(error.c_str(), "UTF-8"), code, sourceClass, sourceMethod, nullptr);
}

}  // namespace QORPDFCoreLib
