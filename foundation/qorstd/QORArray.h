#pragma once

#include <vector>

#include "foundation/qorstd/QORVector.h"

namespace qorstd {

// Contiguous, growable buffer that owns its elements (QORArray<unsigned char> is the
// system's binary buffer: DER, digests, signatures, file contents).
template <typename T>
class QORArray : public QORVector<T> {
 public:
  using Base = QORVector<T>;
  using Base::Base;
  QORArray() = default;
  QORArray(const std::vector<T>& other) : Base(other) {}
  QORArray(std::vector<T>&& other) : Base(std::move(other)) {}

  // Null when empty.
  T* GetData() { return this->empty() ? nullptr : this->data(); }
  const T* GetData() const { return this->empty() ? nullptr : this->data(); }
  // Just past the last element; null when empty.
  T* GetEnd() { return this->empty() ? nullptr : this->data() + this->size(); }
  const T* GetEnd() const { return this->empty() ? nullptr : this->data() + this->size(); }
};

using QORByteArray = QORArray<unsigned char>;

}  // namespace qorstd
