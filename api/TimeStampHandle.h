#pragma once

#include "QORTsp2/src/TspTimeStamp.h"
#include "api/HandleRegistry.h"

namespace MrvApi {

// A time-stamp handle: one decoded RFC 3161 token.
class TimeStampRecord : public HandleRecord {
 public:
  static constexpr HandleKind kKind = HandleKind::kTimeStamp;

  TimeStampRecord() : HandleRecord(kKind) {}

  QORTsp2Lib::TspTimeStamp& Get() { return timeStamp_; }

 private:
  QORTsp2Lib::TspTimeStamp timeStamp_;
};

}  // namespace MrvApi
