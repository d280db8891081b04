#include "certmgr/SecretText.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string_view>

#include "foundation/qorstd/Convert.h"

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
  const qorstd::WipedText utf8 = qorstd::FromWideWiped(text, "UTF-8");
  SecretBytes out(utf8.size());
  std::copy(utf8.begin(), utf8.end(), out.Data());
  return out;
}

void Utf8ToWideSecret(const unsigned char* bytes, std::size_t length, std::wstring& out) {
  WipeString(out);
  if (bytes == nullptr || length == 0) return;
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  const qorstd::WipedWideText wide = qorstd::ToWideWiped(text.substr(0, text.find('\0')), "UTF-8");
  // Reserve first so the assignment cannot reallocate and leave a copy behind.
  out.reserve(wide.size());
  out.assign(wide.data(), wide.size());
}

}  // namespace QORCertMgrc
