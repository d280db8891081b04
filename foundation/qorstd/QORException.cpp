/*
 * Implements the exception base and the container library's own exception. GetFullDescription
 * joins the demangled class name, the number and message stored at construction, and the text from
 * the derived class's GetDescription. Clone and Throw copy the object as its own type, so a
 * derived class needs its own overrides to avoid being sliced.
 */
#include "foundation/qorstd/QORException.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <typeinfo>

#include "foundation/qorstd/Convert.h"

namespace qorstd {

QORException::QORException(std::int32_t errorNumber, const wchar_t* message)
    : errorNumber_(errorNumber), message_(message != nullptr ? message : L"") {}

QORException::~QORException() = default;

// typeid on the dereferenced object of a polymorphic class yields the most derived type, not
// QORException.
std::string QORException::GetClassName() const { return ReadableClassName(typeid(*this).name()); }

std::wstring QORException::GetFullDescription() const {
  std::wostringstream out;
  out << ConvertStringToWide(GetClassName(), "char");
  out << L" (ErrorNumber: " << errorNumber_;
  out << L", ErrorMessage: " << (message_.empty() ? std::wstring(L"<no message>") : message_);
  std::wstring description = GetDescription();
  out << L", ErrorDescription: " << (description.empty() ? std::wstring(L"<no description>") : description);
  out << L")";
  return out.str();
}

std::string ReadableClassName(const char* mangledName) {
  if (mangledName == nullptr) return "class <unknown>";
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free; on failure the mangled name is
  // used instead.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangledName, nullptr, nullptr, &status), &std::free);
  std::string name = (status == 0 && demangled) ? std::string(demangled.get()) : std::string(mangledName);
  return "class " + name;
}

std::wstring StdLibException::GetDescription() const {
  switch (GetErrorNumber()) {
    case kOutOfBounds:
      return L"Out of bounds.";
    case kOutOfMemory:
      return L"Out of memory.";
    default:
      return L"Unknown error.";
  }
}

// Returns null when the new object's memory cannot be allocated.
QORException* StdLibException::Clone() const { return new (std::nothrow) StdLibException(*this); }

void StdLibException::Throw() const { throw StdLibException(*this); }

void ThrowStdLibException(std::int32_t errorNumber, const wchar_t* message) {
  throw StdLibException(errorNumber, message);
}

}  // namespace qorstd
