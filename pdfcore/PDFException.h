#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/qorstd/QORException.h"

namespace QORPDFCoreLib {

class PDFCoreLogger;

// The PDF core's plain exception: a code of the PDF core's code space and "PDFCore error";
// the detail of the failure goes to the log only.
class PDFCoreException : public qorstd::QORException {
 public:
  PDFCoreException(std::int32_t code, const wchar_t* message);

  std::wstring GetDescription() const override;
  qorstd::QORException* Clone() const override;
  [[noreturn]] void Throw() const override;
};

// The detailed exception: message, code, the throwing class and method, and the
// exception it wraps (copied, so the caller keeps its own).
class PDFException : public PDFCoreException {
 public:
  PDFException(const std::wstring& message, std::int32_t code, const std::string& sourceClass,
               const std::string& sourceMethod, const PDFException* inner);
  // Code 6 without an inner exception, else the inner exception's code.
  PDFException(const std::wstring& message, const std::string& sourceClass, const std::string& sourceMethod,
               const PDFException* inner);
  PDFException(const PDFException& other);
  PDFException& operator=(const PDFException&) = delete;
  ~PDFException() override;

  // "PDFException (text=..., errCode=..., sourceClass=..., sourceMethod=...)" and the inner chain.
  std::wstring GetFullDescription() const override;
  qorstd::QORException* Clone() const override;
  [[noreturn]] void Throw() const override;

  // Writes the text form at Error on the exception's own channel.
  PDFException& Log();

  const std::string& GetSourceClass() const { return sourceClass_; }
  const std::string& GetSourceMethod() const { return sourceMethod_; }
  const PDFException* GetInnerException() const { return inner_.get(); }

 private:
  std::unique_ptr<PDFCoreLogger> logger_;
  std::string sourceClass_;
  std::string sourceMethod_;
  std::unique_ptr<PDFException> inner_;
};

// Shorthand for the many throw sites that name "Unknown" as class and method.
[[noreturn]] void ThrowPDFException(std::int32_t code, const std::wstring& message);
[[noreturn]] void ThrowPDFException(std::int32_t code, const std::wstring& message,
                                    const std::string& sourceClass, const std::string& sourceMethod);

// Logs "Error %d | Additional information: %ls" when Error is enabled, then throws
// PDFCoreException(code, "PDFCore error").
[[noreturn]] void ThrowPDFCoreError(PDFCoreLogger* logger, std::int32_t code, const std::wstring& info);

// Only inside a catch-all handler: logs and rethrows PDF core exceptions unchanged, turns
// standard exceptions into PDFCoreException 6 and anything else into ThrowPDFCoreError.
[[noreturn]] void RethrowAsPDFCoreError(PDFCoreLogger* logger, std::int32_t code, const std::wstring& info);

}  // namespace QORPDFCoreLib
