#pragma once

// Narrow copies of passwords and other secrets: wiped in full (the inline buffer of a
// short string included) when they go.

#include <openssl/crypto.h>

#include <string>

namespace QORHttpClientLib {

class WipedString {
 public:
  WipedString() = default;
  explicit WipedString(std::string text) : text_(std::move(text)) {}
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  ~WipedString() { Wipe(); }

  void Assign(std::string text) {
    Wipe();
    text_ = std::move(text);
  }
  void Wipe() {
    if (text_.capacity() > 0) OPENSSL_cleanse(text_.data(), text_.capacity());
    text_.clear();
  }
  std::string& Text() { return text_; }
  const std::string& Text() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// Wipes a wide secret field and empties it.
inline void WipeWide(std::wstring& text) {
  if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity() * sizeof(wchar_t));
  text.clear();
}

}  // namespace QORHttpClientLib
