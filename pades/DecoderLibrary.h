#pragma once

// The image and font libraries are loaded at their first use (platform/lazyload): a decoder
// checks for its library before its first call, so that a missing one fails the call with
// the library's name instead of ending the process.

#include <cstdint>
#include <span>

namespace QORPDFCoreLib {

// Throws PDFException `code` from sourceClass::sourceMethod, whose text says which library
// cannot be loaded and why, unless every one of `sonames` is loaded.
void RequireDecoderLibrary(std::span<const char* const> sonames, std::int32_t code, const char* sourceClass,
                           const char* sourceMethod);

}  // namespace QORPDFCoreLib
