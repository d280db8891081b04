#pragma once

#include <openssl/asn1.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/qorstd/Wiped.h"

namespace QORTsp2Lib {

// Two lower-case hex digits per byte; with a separator, it is written before every
// byte whose index is a positive multiple of groupSize (groupSize 0: never).
std::string BytesToHex(const unsigned char* data, std::size_t count, std::size_t groupSize,
                       const char* separator);

// t broken down in UTC (local time with local set) and formatted by strftime, cut to
// 79 characters; "" when the time cannot be broken down.
std::wstring TimeToText(std::int64_t t, const char* format, bool local);

// A password for key files: iconv into "ASCII" (ascii set) or "CP1250", wiped when
// released; "" for null or empty text and for any character the target set lacks.
qorstd::WipedText TspWideToNarrow(const wchar_t* text, bool ascii);

// An optional unsigned value of a TSTInfo field (copied as a pair).
template <typename T>
struct OptionalUInt {
  std::uint8_t present = 0;
  T value = 0;
  bool operator==(const OptionalUInt&) const = default;
};
using OptionalUInt32 = OptionalUInt<std::uint32_t>;
using OptionalUInt16 = OptionalUInt<std::uint16_t>;

// Null: absent. A value that is negative or needs more than 32 (16) bits:
// TspException 103 "Error converting ASN1_INTEGER to int type".
OptionalUInt32 AsnIntegerToOptionalUInt32(const ASN1_INTEGER* integer);
OptionalUInt16 AsnIntegerToOptionalUInt16(const ASN1_INTEGER* integer);

}  // namespace QORTsp2Lib
