#include "certmgr/IconvConvert.h"

#include <iconv.h>

#include <memory>

namespace QORCertMgrc {

namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

}  // namespace

long IconvConvert(const char* to, const char* from, const void* in, std::size_t inLength, void* out,
                  std::size_t outCapacity) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  std::unique_ptr<void, IconvCloser> owner(cd);
  // iconv takes non-const input pointers but never writes through them.
  char* inPtr = static_cast<char*>(const_cast<void*>(in));
  std::size_t inLeft = inLength;
  char* outPtr = static_cast<char*>(out);
  std::size_t outLeft = outCapacity;
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return -1;
  // Flush any shift state.
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return -1;
  return static_cast<long>(outCapacity - outLeft);
}

}  // namespace QORCertMgrc
