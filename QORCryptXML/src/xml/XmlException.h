#pragma once

#include <cstdint>
#include <string>

#include "foundation/qorstd/QORException.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// Every failure of the XML signature library: code, message and the code's standard text.
class XmlException : public qorstd::QORException {
 public:
  XmlException(std::int32_t code, const wchar_t* message);
  XmlException(const XmlException&) = default;
  XmlException& operator=(const XmlException&) = default;
  ~XmlException() override;

  std::wstring GetDescription() const override { return description_; }
  qorstd::QORException* Clone() const override;
  [[noreturn]] void Throw() const override;

 private:
  std::wstring description_;
};

// The standard text of a code ("Unspecified error" for codes outside the table).
const wchar_t* XmlExceptionText(std::int32_t code);

[[noreturn]] void ThrowXmlException(std::int32_t code, const wchar_t* message);
[[noreturn]] void ThrowXmlException(std::int32_t code, const std::wstring& message);
// The text as an error record of the log, then XmlException code with the same text.
[[noreturn]] void ThrowLoggedXmlException(const CallbackLogger& log, std::int32_t code, const wchar_t* text);

}  // namespace QORCryptXmlLib
