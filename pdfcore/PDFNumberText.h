#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace QORPDFCoreLib {

// Number texts of the PDF syntax, independent of any locale.

// True when the whole text is an optionally signed decimal integer within 32 bits.
bool ParseIntegerText(std::string_view text, std::int32_t& value);
// True when the whole text is an optionally signed decimal number ("5.", ".5", "1.5e3").
bool ParseRealText(std::string_view text, double& value);

// printf "%.<precision>g" in the "C" locale; values that would need an exponent are
// written in fixed notation instead, since PDF has no exponent syntax.
std::string FormatRealGeneral(double value, int precision);
// printf "%.<decimals>f" in the "C" locale.
std::string FormatRealFixed(double value, int decimals);

}  // namespace QORPDFCoreLib
