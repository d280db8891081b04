/*
 * Keeps one exception as a heap clone and can throw it again later. HoldFirstCurrentException
 * sorts the exception in flight by type and passes it to Set, unless the holder is already filled.
 * Copying a holder clones again, so no two holders share an exception.
 */
#include "QORCrypt2/src/cms/ExceptionHolder.h"

#include <new>

#include "QORCrypt2/src/internal/QORExceptionWrapper.h"
#include "QORCrypt2/src/internal/TimeStampOcspException.h"
#include "QOROcsp2/src/OcspException.h"
#include "QORTsp2/src/TspException.h"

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
  // Self-assignment needs no clone. Otherwise the clone is made before held_ changes, so a failed
  // clone leaves the old exception in place.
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

void HoldFirstCurrentException(ExceptionHolder& holder) {
  try {
    // Throws the current exception again so that the handlers can sort it by type. Outside a catch
    // block this would end the program.
    throw;
  } catch (const TimeStampOcspException& e) {
    // IsSet is tested inside each handler, so an unlisted type still passes on when the holder is
    // full.
    if (!holder.IsSet()) holder.Set(QORExceptionWrapper<TimeStampOcspException>(e));
  } catch (const QOROcsp2Lib::OcspException& e) {
    if (!holder.IsSet()) holder.Set(QORExceptionWrapper<QOROcsp2Lib::OcspException>(e));
  } catch (const QORTsp2Lib::TspException& e) {
    if (!holder.IsSet()) holder.Set(QORExceptionWrapper<QORTsp2Lib::TspException>(e));
  } catch (const qorstd::QORException& e) {
    if (!holder.IsSet()) holder.Set(e);
  } catch (const std::exception& e) {
    if (!holder.IsSet()) holder.Set(QORExceptionWrapper<std::exception>(e));
  }
}

}  // namespace QORCrypt2Lib
