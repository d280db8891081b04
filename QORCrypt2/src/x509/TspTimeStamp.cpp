/*
 * Holds a time-stamp token as uninterpreted bytes: Decode replaces the earlier bytes, or keeps
 * them when it refuses the input, and Export returns a copy.
 */
#include "QORCrypt2/src/x509/TspTimeStamp.h"

#include "QORTsp2/src/TspException.h"

namespace QORTsp2Lib {

TspTimeStamp::~TspTimeStamp() = default;

void TspTimeStamp::Decode(const unsigned char* data, int size) {
  if (data == nullptr) ThrowTspException(102, L"pData=NULL");
  if (size <= 0) ThrowTspException(102, L"nSize<=0");
  token_.assign(data, data + size);
}

std::vector<unsigned char> TspTimeStamp::Export(bool noAttributeCert) const {
  if (noAttributeCert) ThrowTspException(101, L"bNoAttributeCert");
  return token_;
}

}  // namespace QORTsp2Lib
