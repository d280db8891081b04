#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "QORTsp2/src/TimeStampToken.h"

namespace QORTsp2Lib {

// An RFC 3161 TimeStampReq over a hash the caller computed.
class TimeStampRequest {
 public:
  static constexpr std::size_t kMaxNonceBytes = 512;

  virtual ~TimeStampRequest();

  // DER of the request: version 1, the imprint with the digest's OID, reqPolicy and nonce
  // when set, certReq. No imprint or no algorithm: 102; a nonce over 512 bytes: 103;
  // encoding failures: 113.
  std::vector<unsigned char> Encode() const;

  TspMessageImprint imprint;
  std::vector<unsigned char> nonce;  // big-endian; empty = none
  std::string policy;                // dotted; empty = none
  bool certReq = true;
};

}  // namespace QORTsp2Lib
