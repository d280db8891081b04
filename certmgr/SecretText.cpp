#include "certmgr/SecretText.h"

#include <openssl/crypto.h>

#include "certmgr/IconvConvert.h"

namespace QORCertMgrc {

SecretBytes::SecretBytes(std::size_t capacity) : bytes_(capacity), size_(capacity) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_) {
  other.bytes_.clear();
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    size_ = other.size_;
    other.bytes_.clear();
    other.size_ = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { Wipe(); }

void SecretBytes::Truncate(std::size_t size) {
  if (size < size_) {
    OPENSSL_cleanse(bytes_.data() + size, size_ - size);
    size_ = size;
  }
}

void SecretBytes::Wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
  bytes_.shrink_to_fit();
  size_ = 0;
}

void WipeString(std::wstring& text) {
  if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity() * sizeof(wchar_t));
  text.clear();
}

void WipeString(std::string& text) {
  if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

SecretBytes WideToUtf8Secret(const std::wstring& text) {
  if (text.empty()) return SecretBytes();
  SecretBytes out(text.size() * 4);
  long written =
      IconvConvert("UTF-8", "WCHAR_T", text.data(), text.size() * sizeof(wchar_t), out.Data(), out.Size());
  if (written < 0) return SecretBytes();
  out.Truncate(static_cast<std::size_t>(written));
  return out;
}

void Utf8ToWideSecret(const unsigned char* bytes, std::size_t length, std::wstring& out) {
  WipeString(out);
  if (bytes == nullptr || length == 0) return;
  SecretBytes wide(length * sizeof(wchar_t));
  long written = IconvConvert("WCHAR_T", "UTF-8", bytes, length, wide.Data(), wide.Size());
  if (written < 0) return;
  const wchar_t* chars = reinterpret_cast<const wchar_t*>(wide.Data());
  std::size_t count = static_cast<std::size_t>(written) / sizeof(wchar_t);
  std::size_t end = 0;
  while (end < count && chars[end] != L'\0') ++end;
  // Reserve first so the assignment cannot reallocate and leave a copy behind.
  out.reserve(end);
  out.assign(chars, end);
}

}  // namespace QORCertMgrc
