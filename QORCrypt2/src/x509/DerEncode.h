#pragma once

#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {

// DER of an OpenSSL object through its i2d function (asked once for the length, once
// for the bytes); false when the encoder gives no bytes.
template <typename T>
bool EncodeDer(const T* object, int (*encode)(const T*, unsigned char**), qorstd::QORByteArray& der) {
  const int length = object != nullptr ? encode(object, nullptr) : 0;
  if (length <= 0) return false;
  qorstd::QORByteArray bytes(static_cast<std::size_t>(length));
  unsigned char* p = bytes.data();
  if (encode(object, &p) != length) return false;
  der.swap(bytes);
  return true;
}

}  // namespace QORCrypt2Lib
