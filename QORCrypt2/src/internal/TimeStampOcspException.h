#pragma once

#include <cstdint>

#include "QOROcsp2/src/OcspException.h"

namespace QORCrypt2Lib {

// An OCSP failure met while a time stamp was verified. Clone and Throw are the OCSP
// exception's, so they yield a plain OcspException; keep one in a
// QORExceptionWrapper<TimeStampOcspException> to rethrow the full type.
class TimeStampOcspException : public QOROcsp2Lib::OcspException {
 public:
  TimeStampOcspException(int additionalValue, int code, const wchar_t* message)
      : QOROcsp2Lib::OcspException(code, message), additionalValue_(additionalValue) {}

  std::int32_t GetAdditionalValue() const { return additionalValue_; }

 private:
  std::int32_t additionalValue_;
};

}  // namespace QORCrypt2Lib
