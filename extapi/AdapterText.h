#pragma once

// Texts on their way through the adapter onto the first family, without copies: a text
// argument is borrowed, and a text answer is either copied into a string or its result
// buffer is taken over as it stands.
#include <string>
#include <string_view>

namespace MrvxApi {

// A NUL-terminated text argument, borrowed from a C string or a std::string.
class TextArg {
 public:
  TextArg(const char* text) : text_(text) {}
  TextArg(const std::string& text) : text_(text.c_str()) {}
  const char* c_str() const { return text_; }

 private:
  const char* text_;
};

// A first-family result buffer of text, released with the holder unless handed on.
class ResultText {
 public:
  ResultText() = default;
  ~ResultText();
  ResultText(const ResultText&) = delete;
  ResultText& operator=(const ResultText&) = delete;

  const char* Get() const { return text_; }
  std::string_view View() const { return text_ != nullptr ? std::string_view(text_) : std::string_view(); }
  // Replaces the held buffer (releasing the old one).
  void Reset(char* text);
  // Hands the buffer on: the holder no longer releases it.
  char* Release();

 private:
  char* text_ = nullptr;
};

// Where a text answer goes.
class TextOut {
 public:
  TextOut(std::string& text) : string_(&text) {}
  TextOut(ResultText& text) : buffer_(&text) {}
  // Takes a first-family buffer (not null): copied into the string and released, or held.
  void Take(char* text) const;

 private:
  std::string* string_ = nullptr;
  ResultText* buffer_ = nullptr;
};

}  // namespace MrvxApi
