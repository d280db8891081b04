#pragma once

// Stream buffers the tokenizer and parser meet besides a whole string: get areas of a few
// bytes at a time, and none at all (every byte through underflow and uflow). Shared by the
// tests and the fuzz targets. Each holds its bytes in storage of exactly their size, so a
// read past the last one is a heap over-read that AddressSanitizer reports.
#include <algorithm>
#include <cstddef>
#include <streambuf>
#include <string_view>
#include <vector>

namespace QORPDFCoreLib::testing_buffers {

// Hands out the bytes in get areas of at most area bytes.
class SmallAreas : public std::streambuf {
 public:
  SmallAreas(std::string_view bytes, std::size_t area) : bytes_(bytes.begin(), bytes.end()), area_(area) {}

 protected:
  int_type underflow() override {
    const std::size_t at = gptr() == nullptr ? 0 : static_cast<std::size_t>(gptr() - bytes_.data());
    if (at >= bytes_.size()) return traits_type::eof();
    setg(bytes_.data(), bytes_.data() + at, bytes_.data() + std::min(bytes_.size(), at + area_));
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::vector<char> bytes_;
  std::size_t area_;
};

class NoGetArea : public std::streambuf {
 public:
  explicit NoGetArea(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}

 protected:
  int_type underflow() override {
    return at_ < bytes_.size() ? traits_type::to_int_type(bytes_[at_]) : traits_type::eof();
  }
  int_type uflow() override {
    return at_ < bytes_.size() ? traits_type::to_int_type(bytes_[at_++]) : traits_type::eof();
  }

 private:
  std::vector<char> bytes_;
  std::size_t at_ = 0;
};

}  // namespace QORPDFCoreLib::testing_buffers
