#pragma once

#include <openssl/asn1.h>

#include <cstdint>

namespace QORCrypt2Lib {

// Seconds since 1970 (UTC) of an ASN.1 time, read through its GeneralizedTime text
// (-1 when that text cannot be read; a null time reads as now). False when OpenSSL
// cannot convert the time at all.
bool Asn1TimeToSeconds(const ASN1_TIME* time, std::int64_t& seconds);

}  // namespace QORCrypt2Lib
