#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace MrvxApi {

// The Base64 text of a stored content: a string the extended family made (a loaded file, a
// download, gzip output, a host's text) or a first-family result buffer taken over as it
// stands, so that a signature stored as a new entry is never copied. Immutable once made;
// copies share the text, which goes (the buffer released to the first family) with the last.
class ContentText {
 public:
  ContentText() = default;
  ContentText(std::string text);
  ContentText(const char* text) : ContentText(text != nullptr ? std::string(text) : std::string()) {}

  // Holds the first family's buffer (null: an empty text) until the last copy goes. Should
  // no holder be had, the buffer is released and std::bad_alloc thrown.
  static ContentText TakeResultBuffer(char* buffer);

  // NUL-terminated; valid while a copy of this text lives.
  const char* c_str() const { return chars_ ? chars_.get() : ""; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view View() const { return std::string_view(c_str(), size_); }

  friend bool operator==(const ContentText& text, std::string_view other) { return text.View() == other; }
  friend std::ostream& operator<<(std::ostream& out, const ContentText& text) { return out << text.View(); }

 private:
  std::shared_ptr<const char> chars_;
  std::size_t size_ = 0;
};

}  // namespace MrvxApi
