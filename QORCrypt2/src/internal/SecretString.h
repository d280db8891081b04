#pragma once

#include <openssl/crypto.h>

#include <string>

namespace QORCrypt2Lib {

// Narrow text that holds a secret (a password); wiped when released.
class SecretString {
 public:
  SecretString() = default;
  // Takes the text and wipes the source's buffer.
  explicit SecretString(std::string&& text) { Assign(std::move(text)); }
  ~SecretString() { Wipe(text_); }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  void Assign(std::string&& text) {
    Wipe(text_);
    text_.assign(text);
    Wipe(text);
  }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }

 private:
  static void Wipe(std::string& text) {
    if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
  }
  std::string text_;
};

}  // namespace QORCrypt2Lib
