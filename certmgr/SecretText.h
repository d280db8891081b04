#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace QORCertMgrc {

// Bytes of a secret (a PIN in UTF-8): wiped when released.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t capacity);
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  unsigned char* Data() { return bytes_.empty() ? nullptr : bytes_.data(); }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  // Shrinks the visible length without reallocating.
  void Truncate(std::size_t size);
  void Wipe();

 private:
  std::vector<unsigned char> bytes_;
  std::size_t size_ = 0;
};

// Overwrites the whole buffer of the string, then empties it.
void WipeString(std::wstring& text);
void WipeString(std::string& text);

// A wide PIN as UTF-8 (no terminator) in a wiped buffer; text that is not Unicode text
// throws qorstd::TextConversionError.
SecretBytes WideToUtf8Secret(const std::wstring& text);

// UTF-8 PIN bytes into `out` (wiped first), ending at the first NUL; with no
// intermediate copy left behind. Bytes before that NUL that are not UTF-8 text throw
// qorstd::TextConversionError and leave `out` empty: such a PIN is refused, never taken as
// none.
void Utf8ToWideSecret(const unsigned char* bytes, std::size_t length, std::wstring& out);

}  // namespace QORCertMgrc
