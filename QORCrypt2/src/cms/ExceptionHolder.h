#pragma once

#include <memory>

#include "foundation/qorstd/QORException.h"

namespace QORCrypt2Lib {

// Keeps the first failure of a group of checks while the remaining checks run, as a
// clone so that its dynamic type survives; RethrowIfSet throws it with that type.
class ExceptionHolder {
 public:
  ExceptionHolder() = default;
  ExceptionHolder(const ExceptionHolder& other);
  ExceptionHolder& operator=(const ExceptionHolder& other);
  ~ExceptionHolder();

  // Holds a clone of exception in place of the held one; the given one stays the caller's.
  void Set(const qorstd::QORException& exception);
  void Reset() noexcept;
  // Throws a copy of the held exception with its own type; otherwise returns 0.
  int RethrowIfSet() const;

  bool IsSet() const { return held_ != nullptr; }
  const qorstd::QORException* Get() const { return held_.get(); }

 private:
  std::unique_ptr<qorstd::QORException> held_;
};

// Called inside a catch block: holds the exception being handled unless one is held
// already. Time-stamp and OCSP exceptions are held in their wrappers (so they are thrown
// again with their own type), any other QORException as a clone, a standard exception
// as a wrapper with code 101; anything else passes on.
void HoldFirstCurrentException(ExceptionHolder& holder);

// Runs check; its failure is held (unless one is held already) and the caller goes on.
template <typename Check>
void RunHeld(ExceptionHolder& held, Check check) {
  try {
    check();
  } catch (...) {
    HoldFirstCurrentException(held);
  }
}

// Runs step; a failure leaves at once, a held failure thrown in its place.
template <typename Step>
void RunYieldingToHeld(const ExceptionHolder& held, Step step) {
  try {
    step();
  } catch (...) {
    held.RethrowIfSet();
    throw;
  }
}

}  // namespace QORCrypt2Lib
