/*
 * Supplies the description texts and copy functions that the exception classes do not define
 * inline.
 */
#include "certmgr/Exceptions.h"

#include "foundation/qorstd/Convert.h"

namespace QORCertMgrc::Exceptions {

std::wstring CardError::CodeText(std::uint64_t cryptokiCode) {
  // Cryptoki codes fill only the low 32 bits: 0x31 is "Card out of memory", but 0x100000031 is
  // unknown.
  if ((cryptokiCode >> 32) != 0) return L"Unknown error code";
  switch (cryptokiCode) {
    case 0x05:
      return L"General error";
    case 0x06:
      return L"Function failed for unknown reasons";
    case 0x30:
      return L"Device error";
    case 0x31:
      return L"Card out of memory";
    case 0x32:
      return L"Card removed";
    case 0xE0:
      return L"No card in reader";
    default:
      return L"Unknown error code";
  }
}

std::wstring CardError::GetDescription() const { return L"Cryptoki error: " + CodeText(cryptokiCode_); }

// CardError does not derive from Cloneable, so it spells out the same copy; the caller owns the
// result.
qorstd::QORException* CardError::Clone() const { return std::make_unique<CardError>(*this).release(); }

void CardError::Throw() const { throw CardError(*this); }

std::wstring FuncLoadFailed::GetDescription() const {
  return L"Could not load function" + qorstd::ConvertStringToWide(functionName_, "char");
}

}  // namespace QORCertMgrc::Exceptions
