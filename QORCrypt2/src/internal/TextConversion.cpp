#include "QORCrypt2/src/internal/TextConversion.h"

#include <iconv.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

#include "foundation/qorstd/Convert.h"

namespace QORCrypt2Lib {

namespace {

class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (valid()) iconv_close(cd_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

template <typename T>
class WipedBuffer {
 public:
  explicit WipedBuffer(std::size_t size) : data_(size) {}
  WipedBuffer(const T* begin, const T* end) : data_(begin, end) {}
  ~WipedBuffer() { OPENSSL_cleanse(data_.data(), data_.size() * sizeof(T)); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  T* data() { return data_.data(); }
  std::size_t size() const { return data_.size(); }
  void Grow() {
    std::vector<T> larger(data_.size() * 2);
    std::copy(data_.begin(), data_.end(), larger.begin());
    OPENSSL_cleanse(data_.data(), data_.size() * sizeof(T));
    data_.swap(larger);
  }

 private:
  std::vector<T> data_;
};

}  // namespace

std::string ToUpperCopy(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string WideToCharset(const wchar_t* text, const char* charset) {
  if (text == nullptr || text[0] == L'\0' || charset == nullptr) return std::string();
  IconvHandle converter(qorstd::IconvCharsetName(charset), "WCHAR_T");
  if (!converter.valid()) return std::string();

  // The terminator is converted too, so the output ends in the set's own NUL.
  const std::size_t wideLength = std::wcslen(text) + 1;
  // Passwords pass through here: the work buffers are wiped before they are released.
  WipedBuffer<wchar_t> input(text, text + wideLength);
  // Room for the longest common encodings (4 bytes a character); grows on E2BIG.
  WipedBuffer<char> output(wideLength * 4 + 4);
  char* in = reinterpret_cast<char*>(input.data());
  std::size_t inLeft = wideLength * sizeof(wchar_t);
  std::size_t produced = 0;
  while (true) {
    char* out = output.data() + produced;
    std::size_t outLeft = output.size() - produced;
    const std::size_t rc = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
    produced = output.size() - outLeft;
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno != E2BIG) return std::string();
    output.Grow();
  }
  return std::string(output.data(), strnlen(output.data(), produced));
}

std::string WideToNarrow(const wchar_t* text, bool ascii) {
  return WideToCharset(text, ascii ? "ASCII" : "char");
}

}  // namespace QORCrypt2Lib
