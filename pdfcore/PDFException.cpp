/*
 * Builds, logs and translates the exceptions of the PDF core. The detailed kind owns a copy of its
 * inner exception, so a chain of causes prints as one nested text. The plain kind carries just a
 * code and a message. RethrowAsPDFCoreError, called from catch-all handlers, passes both kinds on
 * and converts the rest to the plain one.
 */
#include "pdfcore/PDFException.h"

#include <exception>
#include <typeinfo>

#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/TextConversion.h"

namespace QORPDFCoreLib {
namespace {

constexpr std::int32_t kGeneralError = 6;
const wchar_t* const kCoreMessage = L"PDFCore error";

std::wstring NarrowToWide(const std::string& text) {
  // Cuts at the first NUL; without one, find gives npos and substr keeps the whole text.
  return MultiByteStringToWide(text.substr(0, text.find('\0')), kCodePageAnsi);
}

}  // namespace

PDFCoreException::PDFCoreException(std::int32_t code, const wchar_t* message) : QORException(code, message) {}

std::wstring PDFCoreException::GetDescription() const { return L"No error description available"; }

qorstd::QORException* PDFCoreException::Clone() const { return new PDFCoreException(*this); }

// Throwing *this copies by static type, so a subclass without its own override would be sliced to
// this class.
void PDFCoreException::Throw() const { throw PDFCoreException(*this); }

PDFException::PDFException(const std::wstring& message, std::int32_t code, const std::string& sourceClass,
                           const std::string& sourceMethod, const PDFException* inner)
    : PDFCoreException(code, message.c_str()),
      logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFException")),
      sourceClass_(sourceClass),
      sourceMethod_(sourceMethod),
      inner_(inner != nullptr ? std::make_unique<PDFException>(*inner) : nullptr) {
  // Logged in the body because the text needs the sources and the inner copy already set.
  if (logger_->IsInfoEnabled()) logger_->Info(GetFullDescription());
}

// Delegates, so the Info line is written once. Wrapping an exception of code 18 keeps 18; a null
// inner gives 6.
PDFException::PDFException(const std::wstring& message, const std::string& sourceClass,
                           const std::string& sourceMethod, const PDFException* inner)
    : PDFException(message, inner != nullptr ? inner->GetErrorNumber() : kGeneralError, sourceClass,
                   sourceMethod, inner) {}

// The unique_ptr members can't be copied, so the copy gets its own logger and the inner chain is
// cloned level by level through this constructor. Unlike the constructors above, it logs nothing.
PDFException::PDFException(const PDFException& other)
    : PDFCoreException(other),
      logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFException")),
      sourceClass_(other.sourceClass_),
      sourceMethod_(other.sourceMethod_),
      inner_(other.inner_ != nullptr ? std::make_unique<PDFException>(*other.inner_) : nullptr) {}

// Defined where PDFCoreLogger is complete, which unique_ptr needs to delete it; the header only
// declares that class.
PDFException::~PDFException() = default;

std::wstring PDFException::GetFullDescription() const {
  std::wstring text = L"PDFException (text=" + GetMessage() + L", errCode=" +
                      std::to_wstring(GetErrorNumber()) + L", sourceClass=" + NarrowToWide(sourceClass_) +
                      L", sourceMethod=" + NarrowToWide(sourceMethod_) + L")";
  if (inner_ != nullptr) text += L", innerException= " + inner_->GetFullDescription();
  return text;
}

qorstd::QORException* PDFException::Clone() const { return new PDFException(*this); }

void PDFException::Throw() const { throw PDFException(*this); }

PDFException& PDFException::Log() {
  if (logger_->IsErrorEnabled()) logger_->Error(GetFullDescription());
  return *this;
}

void ThrowPDFException(std::int32_t code, const std::wstring& message) {
  throw PDFException(message, code, "Unknown", "Unknown", nullptr);
}

void ThrowPDFException(std::int32_t code, const std::wstring& message, const std::string& sourceClass,
                       const std::string& sourceMethod) {
  throw PDFException(message, code, sourceClass, sourceMethod, nullptr);
}

void ThrowPDFCoreError(PDFCoreLogger* logger, std::int32_t code, const std::wstring& info) {
  if (logger != nullptr && logger->IsErrorEnabled())
    logger->LogFormat(PDFCoreLogger::kError, L"Error %d | Additional information: %ls", code, info.c_str());
  throw PDFCoreException(code, kCoreMessage);
}

void RethrowAsPDFCoreError(PDFCoreLogger* logger, std::int32_t code, const std::wstring& info) {
  try {
    // Rethrows the exception being handled to sort it by type; with none in flight this ends in
    // std::terminate. PDFException must be caught before its base PDFCoreException, or its own Log
    // would be skipped.
    throw;
  } catch (PDFException& e) {
    e.Log();
    throw;
  } catch (PDFCoreException& e) {
    if (logger != nullptr) logger->Log(PDFCoreLogger::kError, e.GetFullDescription());
    throw;
  } catch (std::exception& e) {
    if (logger != nullptr) {
      std::string type = qorstd::ReadableClassName(typeid(e).name());
      logger->LogFormatA(PDFCoreLogger::kError, "Exception occured. Exception type=%s, exception text=%s",
                         type.c_str(), e.what());
    }
    // The code and info arguments aren't used here; they serve only exceptions that match none of
    // the typed handlers.
    throw PDFCoreException(kGeneralError, kCoreMessage);
  } catch (...) {
    ThrowPDFCoreError(logger, code, info);
  }
}

}  // namespace QORPDFCoreLib
