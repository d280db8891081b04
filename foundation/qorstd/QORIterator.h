#pragma once

#include <cstdint>

#include "foundation/qorstd/QORVector.h"

namespace qorstd {

// Polymorphic iterator that components hand out over their lists.
template <typename T>
class QORIterator {
 public:
  virtual ~QORIterator() = default;
  virtual bool HasNext() = 0;
  virtual T& Next() = 0;
  virtual void Reset() = 0;
};

// Walks a borrowed vector; it must not outlive the vector.
template <typename T>
class QORVectorIterator : public QORIterator<T> {
 public:
  explicit QORVectorIterator(QORVector<T>& vector) : vector_(&vector) {}

  bool HasNext() override { return position_ < vector_->size(); }
  // The position advances before the bounds check, so a call past the end throws
  // StdLibException 100 and leaves the position one further on.
  T& Next() override { return vector_->At(position_++); }
  void Reset() override { position_ = 0; }

 private:
  std::uint32_t position_ = 0;
  QORVector<T>* vector_;
};

}  // namespace qorstd
