#include <string>

#include "pdfcore/PDFException.h"
#include "pdfcore/PDFString.h"

namespace QORPDFCoreLib {
namespace {

// Days from 1970-01-01 to a proleptic Gregorian date (month 1..12).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Reads k decimal digits at pos; false when the text is too short or a character is no digit.
bool ReadField(const std::wstring& t, std::size_t pos, std::size_t k, int& value) {
  if (t.size() < pos + k) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + k; ++i) {
    if (t[i] < L'0' || t[i] > L'9') return false;
    v = v * 10 + (t[i] - L'0');
  }
  value = v;
  return true;
}

[[noreturn]] void DateError(const wchar_t* message) {
  ThrowPDFException(3, message, "PDFString", "DecodeDate");
}

}  // namespace

bool CalendarToTime(int year, int month, int day, int hour, int minute, int second, std::int64_t& result) {
  // Normalises like timegm: a day 31 in a 30-day month is the 1st of the next month.
  std::int64_t days = DaysFromCivil(year, month, 1) + (day - 1);
  std::int64_t t = days * 86400 + hour * 3600 + minute * 60 + second;
  std::int64_t first = 0;                                     // 1970-01-01
  std::int64_t last = DaysFromCivil(3001, 1, 1) * 86400 - 1;  // end of 3000
  if (year < 1970 || year > 3000 || t < first || t > last) return false;
  result = t;
  return true;
}

std::int64_t PDFString::DecodeDate() const {
  const std::wstring t = GetTextString();
  if (t.size() < 6) DateError(L"String is not a date");
  if (t[0] != L'D' || t[1] != L':') DateError(L"String is not a date, D: is missing");
  int year = 0;
  if (!ReadField(t, 2, 4, year)) DateError(L"String is not a valid date, year decode error");

  int fields[5] = {1, 1, 0, 0, 0};  // month, day, hour, minute, second
  const int low[5] = {1, 1, 0, 0, 0};
  const int high[5] = {12, 31, 23, 59, 59};
  std::size_t n = 4;
  for (int i = 0; i < 5; ++i) {
    int v = 0;
    if (!ReadField(t, 2 + n, 2, v) || v < low[i] || v > high[i]) break;
    fields[i] = v;
    n += 2;
  }

  int h = 0, m = 0;
  wchar_t sign = 0;
  if (t.size() >= n + 3 && (t[n + 2] == L'+' || t[n + 2] == L'-' || t[n + 2] == L'Z')) {
    sign = t[n + 2];
    int v = 0;
    if (ReadField(t, n + 3, 2, v) && v <= 23) {
      h = v;
      if (t.size() >= n + 6 && t[n + 5] == L'\'' && ReadField(t, n + 6, 2, v) && v <= 59) m = v;
    }
  }

  std::int64_t u = 0;
  if (!CalendarToTime(year, fields[0], fields[1], fields[2], fields[3], fields[4], u))
    DateError(L"String is not date, convert to time_t failed");
  if ((h == 0 && m == 0) || sign == L'Z') return u;
  std::int64_t s = h * 3600 + m * 60;
  return sign == L'+' ? u - s : u + s;
}

}  // namespace QORPDFCoreLib
