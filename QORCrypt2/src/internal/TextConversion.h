#pragma once

#include <string>

namespace QORCrypt2Lib {

// Every byte a-z becomes A-Z; all other bytes stay (the "C" locale's toupper).
std::string ToUpperCopy(std::string text);

// Wide text in the named character set ("char" is UTF-8 here), taken up to its first NUL;
// null gives "". Text that is not Unicode text, an unknown character set or a character
// the set cannot hold throws qorstd::TextConversionError.
std::string WideToCharset(const wchar_t* text, const char* charset);

// WideToCharset into "ASCII" when ascii is set, else into the narrow set ("char").
std::string WideToNarrow(const wchar_t* text, bool ascii);

}  // namespace QORCrypt2Lib
