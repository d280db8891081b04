/*
 * Turns time-stamp values into text and checked numbers: bytes into hex, a time into wide text, a
 * wide password into a narrow charset, ASN.1 integers into optional values. The functions share no
 * state. Both integer readers pass through one range check that throws, while hex and time
 * conversion answer null or unusable input with empty text.
 */
#include "QORTsp2/src/TspUtils.h"

#include <ctime>

#include "QORTsp2/src/TspException.h"
#include "foundation/cutil/qor_time.h"
#include "foundation/qorstd/Convert.h"
#include "platform/common/PrivateKeyRead.h"

namespace QORTsp2Lib {

std::string BytesToHex(const unsigned char* data, std::size_t count, std::size_t groupSize,
                       const char* separator) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  if (data == nullptr) return text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // Four bytes 01 02 03 04 with groupSize 2 and ":" give "0102:0304". The groupSize test must
    // precede the modulo, which would otherwise divide by zero.
    if (separator != nullptr && i > 0 && groupSize > 0 && i % groupSize == 0) text += separator;
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

std::wstring TimeToText(std::int64_t t, const char* format, bool local) {
  if (format == nullptr) return std::wstring();
  struct tm broken {};
  if ((local ? QOR_Time_LocalTime(t, &broken) : QOR_Time_GmTime(t, &broken)) != 0) return std::wstring();
  char buffer[1000];
  const std::size_t written = std::strftime(buffer, sizeof buffer, format, &broken);
  // strftime returns 0 when the text does not fit, and the buffer is then unspecified.
  if (written == 0) return std::wstring();
  return qorstd::ConvertToWide(buffer, written < 79 ? written : 79, "UTF-8");
}

qorstd::WipedText TspWideToNarrow(const wchar_t* text, bool ascii) {
  return platform::WideToCharsetWiped(text, ascii ? "ASCII" : "CP1250");
}

namespace {

std::uint64_t AsnIntegerToUInt(const ASN1_INTEGER* integer, std::uint64_t maximum) {
  std::uint64_t value = 0;
  // The maximum makes the callers' narrowing casts lossless: 65536 read as 16 bits throws instead
  // of becoming 0.
  if (ASN1_INTEGER_get_uint64(&value, integer) != 1 || value > maximum) {
    ThrowTspException(103, L"Error converting ASN1_INTEGER to int type");
  }
  return value;
}

}  // namespace

OptionalUInt32 AsnIntegerToOptionalUInt32(const ASN1_INTEGER* integer) {
  if (integer == nullptr) return {};
  return {1, static_cast<std::uint32_t>(AsnIntegerToUInt(integer, UINT32_MAX))};
}

OptionalUInt16 AsnIntegerToOptionalUInt16(const ASN1_INTEGER* integer) {
  if (integer == nullptr) return {};
  return {1, static_cast<std::uint16_t>(AsnIntegerToUInt(integer, UINT16_MAX))};
}

}  // namespace QORTsp2Lib
