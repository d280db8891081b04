/*
 * Defines the card manager's exceptions in two branches below QORException: CardError and its
 * subclasses hold a Cryptoki code, the others do not. A handler can therefore catch one failure,
 * all card failures or everything. Cloneable lets a caller keep an exception by its base type and
 * throw it again later as the original type.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/qorstd/QORException.h"

namespace QORCertMgrc::Exceptions {

// Gives a class its typed Clone and Throw.
template <typename Derived, typename Base>
class Cloneable : public Base {
 public:
  using Base::Base;
  // The cast holds only if Derived names the class being defined. A further subclass must go
  // through Cloneable itself, or its copy is cut down to the parent. The caller owns the returned
  // object.
  qorstd::QORException* Clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this)).release();
  }
  // Throwing through a base reference would copy only the base part; naming Derived keeps the full
  // type for handlers.
  [[noreturn]] void Throw() const override { throw Derived(static_cast<const Derived&>(*this)); }
};

// A failure caused by a Cryptoki result: the CK_RV in the low 32 bits of the code.
class CardError : public qorstd::QORException {
 public:
  // The Cryptoki code and errorNumber are separate values; the subclasses here that pass only a
  // code leave errorNumber at 0.
  explicit CardError(std::uint64_t cryptokiCode, std::int32_t errorNumber = 0,
                     const wchar_t* message = nullptr)
      : QORException(errorNumber, message), cryptokiCode_(cryptokiCode) {}

  std::uint64_t GetCryptokiCode() const { return cryptokiCode_; }
  // "Cryptoki error: " followed by the text of the code.
  std::wstring GetDescription() const override;
  qorstd::QORException* Clone() const override;
  [[noreturn]] void Throw() const override;

  // Text of a Cryptoki code; "Unknown error code" for codes outside the table.
  static std::wstring CodeText(std::uint64_t cryptokiCode);

 private:
  std::uint64_t cryptokiCode_;
};

class InvalidArgument : public Cloneable<InvalidArgument, CardError> {
 public:
  // A code of 0 marks an argument refused without a Cryptoki result, as in the CarvelloModule
  // constructor.
  InvalidArgument(std::uint64_t cryptokiCode, const wchar_t* message, std::wstring parameterName)
      : Cloneable(cryptokiCode, 0, message), parameterName_(std::move(parameterName)) {}

  const std::wstring& GetParameterName() const { return parameterName_; }
  std::wstring GetDescription() const override { return L"INvalid argument to parameter " + parameterName_; }

 private:
  std::wstring parameterName_;
};

class InvalidCardOperation : public Cloneable<InvalidCardOperation, CardError> {
 public:
  // The code tells the causes apart, since the description is the same for all of them.
  explicit InvalidCardOperation(std::uint64_t cryptokiCode) : Cloneable(cryptokiCode) {}
  std::wstring GetDescription() const override { return L"Operation invalid for current state of object"; }
};

class CardNotRecognized : public Cloneable<CardNotRecognized, CardError> {
 public:
  // 0xE1 is CKR_TOKEN_NOT_RECOGNIZED, the one result CheckRv maps to this class.
  CardNotRecognized() : Cloneable(0xE1) {}
  std::wstring GetDescription() const override { return L"Card not recognized"; }
};

class NotAuthorized : public Cloneable<NotAuthorized, CardError> {
 public:
  // The code separates a wrong PIN from a locked one; the flag tells whose PIN it was.
  NotAuthorized(std::uint64_t cryptokiCode, bool securityOfficerPin)
      : Cloneable(cryptokiCode), securityOfficerPin_(securityOfficerPin) {}

  bool IsSecurityOfficerPin() const { return securityOfficerPin_; }
  std::wstring GetDescription() const override { return L"Operation not authorized"; }

 private:
  bool securityOfficerPin_;
};

class CardOutOfMemory : public Cloneable<CardOutOfMemory, CardError> {
 public:
  // Fixed to 0x31, CKR_DEVICE_MEMORY; exhausted host memory is reported as std::bad_alloc instead.
  CardOutOfMemory() : Cloneable(0x31) {}
  std::wstring GetDescription() const override { return L"Card out of memory"; }
};

// The failures that carry no Cryptoki code.
class InvalidOperation : public Cloneable<InvalidOperation, qorstd::QORException> {
 public:
  // The reason, such as "PinDialog not set", becomes the message; GetDescription returns the same
  // general text whatever the reason.
  explicit InvalidOperation(const wchar_t* reason) : Cloneable(0, reason) {}
  std::wstring GetDescription() const override { return L"Operation invalid for current state of object"; }
};

class InternalError : public Cloneable<InternalError, qorstd::QORException> {
 public:
  // CheckRvOrThrow passes a leftover Cryptoki result as errorNumber, so the number is not always
  // an errno value.
  InternalError(std::int32_t errorNumber, const wchar_t* message) : Cloneable(errorNumber, message) {}
  std::wstring GetDescription() const override { return L"Internal error"; }
};

class NotImplemented : public Cloneable<NotImplemented, qorstd::QORException> {
 public:
  explicit NotImplemented(std::wstring what) : Cloneable(0, nullptr), what_(std::move(what)) {}

  const std::wstring& GetWhat() const { return what_; }
  std::wstring GetDescription() const override { return L"Operation not implemented: " + what_; }

 private:
  std::wstring what_;
};

// Thrown both when the PIN dialog is dismissed and for CKR_FUNCTION_CANCELED, so callers handle
// the two alike.
class UserCancelled : public Cloneable<UserCancelled, qorstd::QORException> {
 public:
  UserCancelled() : Cloneable(0, nullptr) {}
  std::wstring GetDescription() const override { return L"User cancelled action"; }
};

class FuncLoadFailed : public Cloneable<FuncLoadFailed, qorstd::QORException> {
 public:
  // DynamicLibrary passes its lookup error here, which is ENOENT for a missing symbol.
  FuncLoadFailed(std::int32_t errorNumber, std::string functionName)
      : Cloneable(errorNumber, nullptr), functionName_(std::move(functionName)) {}

  const std::string& GetFunctionName() const { return functionName_; }
  // No blank between the text and the name.
  std::wstring GetDescription() const override;

 private:
  std::string functionName_;
};

class FileOpenFailed : public Cloneable<FileOpenFailed, qorstd::QORException> {
 public:
  // Takes an errno-style number: for DynamicLibrary, ENOEXEC means the file is readable but could
  // not be loaded.
  FileOpenFailed(std::int32_t errorNumber, std::wstring path)
      : Cloneable(errorNumber, nullptr), path_(std::move(path)) {}

  const std::wstring& GetPath() const { return path_; }
  std::wstring GetDescription() const override { return L"Failed to open file " + path_; }

 private:
  std::wstring path_;
};

}  // namespace QORCertMgrc::Exceptions
