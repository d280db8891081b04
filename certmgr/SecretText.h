#pragma once

#include <cstddef>

#include "foundation/qorstd/Wiped.h"

namespace QORCertMgrc {

// UTF-8 PIN bytes into `out` (wiped first), ending at the first NUL; with no
// intermediate copy left behind. Bytes before that NUL that are not UTF-8 text throw
// qorstd::TextConversionError and leave `out` empty: such a PIN is refused, never taken as
// none.
void Utf8ToWideSecret(const unsigned char* bytes, std::size_t length, qorstd::WipedWideText& out);

}  // namespace QORCertMgrc
