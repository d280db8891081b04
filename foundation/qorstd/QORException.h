#pragma once

#include <cstdint>
#include <string>

namespace qorstd {

// Base of every exception class of the library: an error number and a wide message.
// Derived classes supply the text for the number, a heap clone and a typed rethrow.
class QORException {
 public:
  QORException(std::int32_t errorNumber, const wchar_t* message);
  QORException(const QORException&) = default;
  QORException& operator=(const QORException&) = default;
  virtual ~QORException();

  virtual std::wstring GetDescription() const = 0;
  // "<class> (ErrorNumber: n, ErrorMessage: m, ErrorDescription: d)".
  virtual std::wstring GetFullDescription() const;
  // A new heap copy of the dynamic type, owned by the caller.
  virtual QORException* Clone() const = 0;
  // Throws a copy as the dynamic type.
  [[noreturn]] virtual void Throw() const = 0;

  std::int32_t GetErrorNumber() const { return errorNumber_; }
  const std::wstring& GetMessage() const { return message_; }
  // Run-time name of the dynamic class, e.g. "class QORCrypt2Lib::CryptException".
  std::string GetClassName() const;

 private:
  std::int32_t errorNumber_;
  std::wstring message_;
};

// The base library's own exception, raised by its containers.
class StdLibException : public QORException {
 public:
  static constexpr std::int32_t kOutOfBounds = 100;
  static constexpr std::int32_t kOutOfMemory = 101;

  StdLibException(std::int32_t errorNumber, const wchar_t* message) : QORException(errorNumber, message) {}

  std::wstring GetDescription() const override;
  QORException* Clone() const override;
  [[noreturn]] void Throw() const override;
};

[[noreturn]] void ThrowStdLibException(std::int32_t errorNumber, const wchar_t* message);

// Demangled type name in the form "class Namespace::Name" (shared by exception classes).
std::string ReadableClassName(const char* mangledName);

}  // namespace qorstd
