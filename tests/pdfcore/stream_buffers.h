#pragma once

// Stream buffers the tokenizer and parser meet besides a whole string: get areas of a few
// bytes at a time, and none at all (every byte through underflow and uflow). Shared by the
// tests and the fuzz targets.
#include <algorithm>
#include <cstddef>
#include <streambuf>
#include <string>
#include <utility>

namespace QORPDFCoreLib::testing_buffers {

// Hands out the bytes in get areas of at most area bytes.
class SmallAreas : public std::streambuf {
 public:
  SmallAreas(std::string bytes, std::size_t area) : bytes_(std::move(bytes)), area_(area) {}

 protected:
  int_type underflow() override {
    const std::size_t at = gptr() == nullptr ? 0 : static_cast<std::size_t>(gptr() - bytes_.data());
    if (at >= bytes_.size()) return traits_type::eof();
    setg(bytes_.data(), bytes_.data() + at, bytes_.data() + std::min(bytes_.size(), at + area_));
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string bytes_;
  std::size_t area_;
};

class NoGetArea : public std::streambuf {
 public:
  explicit NoGetArea(std::string bytes) : bytes_(std::move(bytes)) {}

 protected:
  int_type underflow() override {
    return at_ < bytes_.size() ? traits_type::to_int_type(bytes_[at_]) : traits_type::eof();
  }
  int_type uflow() override {
    return at_ < bytes_.size() ? traits_type::to_int_type(bytes_[at_++]) : traits_type::eof();
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

}  // namespace QORPDFCoreLib::testing_buffers
