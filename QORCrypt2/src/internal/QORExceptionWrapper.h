#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "foundation/qorstd/QORException.h"

namespace QORCrypt2Lib {

// Keeps a caught exception of another component in a qorstd::QORException holder;
// Throw rethrows the kept copy with its own type, not the wrapper.
template <typename T>
class QORExceptionWrapper : public qorstd::QORException {
 public:
  QORExceptionWrapper(const T& caught, int code, const wchar_t* message, const wchar_t* description)
      : qorstd::QORException(code, message),
        caught_(caught),
        description_(description != nullptr ? description : L"") {}
  // Code, message and description taken from the caught exception.
  explicit QORExceptionWrapper(const T& caught)
      : QORExceptionWrapper(caught, caught.GetErrorNumber(), caught.GetMessage().c_str(),
                            caught.GetDescription().c_str()) {}

  std::wstring GetDescription() const override { return description_; }
  qorstd::QORException* Clone() const override { return new (std::nothrow) QORExceptionWrapper(*this); }
  [[noreturn]] void Throw() const override { throw T(caught_); }

  const T& GetCaught() const { return caught_; }

 private:
  T caught_;
  std::wstring description_;
};

// A standard library exception: code 101 with empty message and description; Throw
// throws a plain standard exception carrying the caught one's text.
template <>
class QORExceptionWrapper<std::exception> : public qorstd::QORException {
 public:
  explicit QORExceptionWrapper(const std::exception& caught)
      : qorstd::QORException(101, nullptr), what_(caught.what() != nullptr ? caught.what() : "") {}

  std::wstring GetDescription() const override { return std::wstring(); }
  qorstd::QORException* Clone() const override { return new (std::nothrow) QORExceptionWrapper(*this); }
  [[noreturn]] void Throw() const override { throw std::runtime_error(what_); }

  const std::string& GetWhat() const { return what_; }

 private:
  std::string what_;
};

}  // namespace QORCrypt2Lib
