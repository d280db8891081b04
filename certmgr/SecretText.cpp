#include "certmgr/SecretText.h"

#include <string_view>

#include "foundation/qorstd/Convert.h"

namespace QORCertMgrc {

void Utf8ToWideSecret(const unsigned char* bytes, std::size_t length, qorstd::WipedWideText& out) {
  out.clear();
  if (bytes == nullptr || length == 0) return;
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  // The cut works on a view, so it makes no extra copy of the PIN; without a NUL, find gives npos
  // and substr keeps the whole text.
  out = qorstd::ToWideWiped(text.substr(0, text.find('\0')), "UTF-8");
}

}  // namespace QORCertMgrc
