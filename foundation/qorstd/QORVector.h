#pragma once

#include <cstdint>
#include <vector>

#include "foundation/qorstd/QORException.h"

namespace qorstd {

// A vector that owns its elements, with checked access and removal.
template <typename T>
class QORVector : public std::vector<T> {
 public:
  using Base = std::vector<T>;
  using Base::Base;
  QORVector() = default;
  QORVector(const Base& other) : Base(other) {}
  QORVector(Base&& other) : Base(std::move(other)) {}

  T& At(std::uint32_t index) {
    if (index >= this->size()) ThrowStdLibException(StdLibException::kOutOfBounds, nullptr);
    return (*this)[index];
  }
  const T& At(std::uint32_t index) const {
    if (index >= this->size()) ThrowStdLibException(StdLibException::kOutOfBounds, nullptr);
    return (*this)[index];
  }
  // A copy of the element, for callers that must not keep a reference into the vector.
  T AtCopy(std::uint32_t index) const { return At(index); }

  void RemoveAt(std::uint32_t index) {
    if (index >= this->size()) ThrowStdLibException(StdLibException::kOutOfBounds, nullptr);
    this->erase(this->begin() + index);
  }
};

}  // namespace qorstd
