/*
 * Converts between number texts and values without touching the locale. Parsing accepts a text
 * only as a whole and leaves value unchanged on failure; formatting avoids exponents, which PDF
 * cannot express.
 */
#include "pdfcore/PDFNumberText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace QORPDFCoreLib {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void StripTrailingZeros(std::string& text) {
  // Without a decimal point the zeros count: 100 would shrink to 1.
  if (text.find('.') == std::string::npos) return;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
}

}  // namespace

bool ParseIntegerText(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    v = v * 10 + (text[i] - '0');
    // Stops long digit runs before 64 bits overflow, yet lets 2147483648 through because its
    // negative is valid. The range test below turns the positive one away.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

// The scan checks the syntax first, because from_chars alone would also take words such as inf and
// nan.
bool ParseRealText(std::string_view text, double& value) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t start = i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." fails.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != text.size()) return false;
  double parsed = 0.0;
  // Starts after the sign, since from_chars rejects a leading plus; the minus is put back below.
  auto result = std::from_chars(text.data() + start, text.data() + text.size(), parsed);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
  value = (start > 0 && text[0] == '-') ? -parsed : parsed;
  return true;
}

// With precision 6, 0.00001 first gives 1e-05, then 0.000010, and ends as 0.00001; 1234567 gives
// 1.23457e+06, then 1234567.
std::string FormatRealGeneral(double value, int precision) {
  char buffer[512];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, precision);
  std::string text(buffer, result.ptr);
  if (text.find_first_of("eE") == std::string::npos && std::isfinite(value)) return text;
  if (!std::isfinite(value)) return "0";
  // Below 1e-4 or at least 10^precision: fixed notation, trailing zeros dropped.
  result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed,
                         std::fabs(value) < 1.0 ? precision : 0);
  text.assign(buffer, result.ptr);
  StripTrailingZeros(text);
  return text;
}

std::string FormatRealFixed(double value, int decimals) {
  char buffer[512];
  if (!std::isfinite(value)) return "0";
  // Keeps the text within the buffer: 309 digits, a sign, a point and 100 decimals make 411
  // characters.
  if (decimals > 100) decimals = 100;
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return FormatRealGeneral(value, 20);
  return std::string(buffer, result.ptr);
}

}  // namespace QORPDFCoreLib
