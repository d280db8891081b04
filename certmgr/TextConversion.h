#pragma once

#include <cstddef>
#include <string>

namespace QORCertMgrc {

// A blank-padded text field of a Cryptoki structure (CK_INFO, CK_SLOT_INFO,
// CK_TOKEN_INFO): trailing blanks (0x20 only) are cut, the rest is UTF-8 up to its
// first NUL; a field of blanks or a refused conversion gives "".
std::wstring FixedFieldToWide(const unsigned char* field, std::size_t width);

// The same field copied byte for byte, blanks included (serial number, UTC time).
std::string FixedFieldToNarrow(const unsigned char* field, std::size_t width);

// UTF-8 bytes a token gave to wide text, ending at the first NUL; "" for bytes that are
// not UTF-8 text.
std::wstring Utf8ToWide(const unsigned char* bytes, std::size_t length);

// Wide text to UTF-8 without terminator; text that is not Unicode text throws
// qorstd::TextConversionError.
std::string WideToUtf8(const std::wstring& text);

}  // namespace QORCertMgrc
