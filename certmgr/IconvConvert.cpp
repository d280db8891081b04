#include "certmgr/IconvConvert.h"

#include <iconv.h>
#include <strings.h>

#include <memory>

#include "foundation/cutil/qor_unicode.h"

namespace QORCertMgrc {

namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// glibc's iconv takes values above U+10FFFF in UTF-8 and in wide text: both are checked
// before they reach it.
bool IsText(const char* from, const void* in, std::size_t inLength) {
  if (strcasecmp(from, "WCHAR_T") == 0)
    return inLength % sizeof(wchar_t) == 0 &&
           QOR_Unicode_CheckWide(static_cast<const wchar_t*>(in), inLength / sizeof(wchar_t),
                                 QOR_TEXT_UNICODE);
  if (strcasecmp(from, "UTF-8") == 0)
    return QOR_Unicode_CheckUtf8(static_cast<const char*>(in), inLength, QOR_TEXT_UNICODE);
  return true;
}

}  // namespace

long IconvConvert(const char* to, const char* from, const void* in, std::size_t inLength, void* out,
                  std::size_t outCapacity) {
  if (!IsText(from, in, inLength)) return -1;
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
