/*
 * Answers questions about one slot through its module's function list and opens cards on it.
 * Nothing is cached: each query asks the module again, and a failing answer throws instead of
 * returning a zeroed structure.
 */
#include "certmgr/Reader.h"

#include "certmgr/Card.h"
#include "certmgr/CheckRv.h"
#include "certmgr/PKCS11Module.h"

namespace QORCertMgrc {

SlotInfo Reader::GetSlotInfo() const {
  CK_SLOT_INFO info{};
  CheckRvOrThrow(module_->GetFunctionList()->C_GetSlotInfo(slotId_, &info), 1,
                 L"Unhandled return value of C_GetSlotInfo");
  return SlotInfo::From(info);
}

TokenInfo Reader::GetTokenInfo() const {
  CK_TOKEN_INFO info{};
  CheckRvOrThrow(module_->GetFunctionList()->C_GetTokenInfo(slotId_, &info), 1,
                 L"Unhandled return value of C_GetTokenInfo");
  return TokenInfo::From(info);
}

Card Reader::CreateCard(bool readWrite) { return Card(this, readWrite, nullptr, nullptr); }

}  // namespace QORCertMgrc
