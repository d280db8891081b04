#pragma once

// The DER value at the start of a zero-padded PDF /Contents (a signature or a time-stamp
// token may itself end in zero bytes, so the padding cannot be stripped).
#include <openssl/asn1.h>

#include <vector>

namespace mrvtest {

inline std::vector<unsigned char> DerPrefix(const std::vector<unsigned char>& contents) {
  const unsigned char* p = contents.data();
  long length = 0;
  int tag = 0, cls = 0;
  if (contents.empty() || ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(contents.size())) & 0x80)
    return contents;
  return std::vector<unsigned char>(contents.data(), p + length);
}

}  // namespace mrvtest
