#include "QORCrypt2/src/cms/ExceptionHolder.h"

#include <new>

namespace QORCrypt2Lib {

namespace {

std::unique_ptr<qorstd::QORException> CloneOf(const qorstd::QORException& exception) {
  std::unique_ptr<qorstd::QORException> copy(exception.Clone());
  if (!copy) throw std::bad_alloc();
  return copy;
}

}  // namespace

ExceptionHolder::ExceptionHolder(const ExceptionHolder& other) {
  if (other.held_) held_ = CloneOf(*other.held_);
}

ExceptionHolder& ExceptionHolder::operator=(const ExceptionHolder& other) {
  if (this == &other) return *this;
  std::unique_ptr<qorstd::QORException> copy;
  if (other.held_) copy = CloneOf(*other.held_);
  held_ = std::move(copy);
  return *this;
}

ExceptionHolder::~ExceptionHolder() = default;

void ExceptionHolder::Set(const qorstd::QORException& exception) {
  // Cloned before the old copy goes, so Set with the held exception itself is safe.
  std::unique_ptr<qorstd::QORException> copy = CloneOf(exception);
  held_ = std::move(copy);
}

void ExceptionHolder::Reset() noexcept { held_.reset(); }

int ExceptionHolder::RethrowIfSet() const {
  if (held_) held_->Throw();
  return 0;
}

}  // namespace QORCrypt2Lib
