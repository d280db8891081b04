#pragma once

#include <cstddef>

namespace QORCertMgrc {

// One-shot iconv conversion of `inLength` bytes into a caller's buffer. Answers the
// number of bytes written, or -1 when the converter cannot be opened, a sequence is
// invalid or incomplete, UTF-8 or wide ("WCHAR_T") input is not Unicode text
// (foundation/cutil/qor_unicode.h), or the output does not fit.
long IconvConvert(const char* to, const char* from, const void* in, std::size_t inLength, void* out,
                  std::size_t outCapacity);

}  // namespace QORCertMgrc
