#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QORTsp2/src/TimeStampToken.h"

namespace QORTsp2Lib {

// A decoded RFC 3161 TimeStampResp: its status and, when granted, its token.
class TimeStampResponse {
 public:
  virtual ~TimeStampResponse();

  // Empty: 116; not a TimeStampResp: 107; a status outside 0..5 or a failure without a
  // known failure bit: 117; the token's own decoding failures pass through.
  void Decode(const std::vector<unsigned char>& bytes);

  // "PKIS_granted" .. "PKIS_revocationNotification"; "" for other numbers.
  static const char* StatusName(int status);
  // The PKIFailureInfo name of a bit number; "" for other numbers.
  static const char* FailureName(int bit);

  TimeStampToken token;
  std::int32_t status = 0;
  std::string statusText;
  std::int32_t failureInfo = 0;
  std::string summary;
  bool hasToken = false;
};

}  // namespace QORTsp2Lib
