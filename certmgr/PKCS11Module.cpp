/*
 * Loads a Cryptoki library, takes its function list and keeps the readers built from its slots.
 * The constructor fetches only the function list; Initialize starts Cryptoki and reads the
 * identification that the vendor checks compare, so it comes before the slot list. GetSlotList
 * builds readers that point back at this module and must not outlive it. The destructor finalises
 * before it releases the library, because the function list leads into the library's code.
 */
#include "certmgr/PKCS11Module.h"

#include <algorithm>

#include "certmgr/CarvelloModule.h"
#include "certmgr/CheckRv.h"
#include "certmgr/Exceptions.h"

namespace QORCertMgrc {

using Exceptions::InternalError;
using Extensions::Starcos::CarvelloModule;

PKCS11Module::PKCS11Module(const std::wstring& path) : library_(path) {
  // A throw below destroys library_, which releases the library again.
  auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(library_.GetFunction("C_GetFunctionList"));
  CheckRvOrThrow(getFunctionList(&functionList_), 1, L"Unhandled return value of C_GetFunctionList");
  // A success without a list is refused too, so the other methods can use functionList_ unchecked.
  if (functionList_ == nullptr) throw InternalError(0, L"Unhandled return value of C_GetFunctionList");
}

PKCS11Module::~PKCS11Module() {
  try {
    Finalize();
  } catch (...) {
    // A failing finalisation must not stop the release.
  }
  info_ = ModuleInfo();
  readers_.clear();
  library_.Release();
  DestroyExtensions();
}

void PKCS11Module::Initialize() {
  CK_RV rv = functionList_->C_Initialize(nullptr);
  if (rv == CKR_OK) {
    // Set before C_GetInfo: if that call throws, the destructor still finalises Cryptoki.
    initializedHere_ = true;
  } else {
    rv = CheckRv(rv, 1);
    if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
      throw InternalError(static_cast<std::int32_t>(rv), L"Unhandled return value of C_Initialize");
    }
    initializedHere_ = false;
  }
  CK_INFO info{};
  CheckRvOrThrow(functionList_->C_GetInfo(&info), 1, L"Unhandled return value of C_GetInfo");
  info_ = ModuleInfo::From(info);
}

void PKCS11Module::Finalize() {
  if (!initializedHere_) return;
  // Cleared first: Cryptoki is ended once, whatever the answer.
  initializedHere_ = false;
  CheckRvOrThrow(functionList_->C_Finalize(nullptr), 1, L"Unhandled return value of C_Finalize");
}

std::vector<std::unique_ptr<Reader>>& PKCS11Module::GetSlotList(bool refresh, bool extended) {
  if (!refresh) return readers_;
  CarvelloModule* carvello = GetExtension<CarvelloModule>();
  // With the extension present, its own call lists the slots and receives extended; otherwise
  // extended has no effect. Null slots ask for the count alone.
  auto list = [&](CK_SLOT_ID* slots, CK_ULONG* count) {
    return carvello != nullptr ? carvello->GetSlotListEx(CK_FALSE, slots, count, extended ? 1u : 0u)
                               : functionList_->C_GetSlotList(CK_FALSE, slots, count);
  };
  const wchar_t* message = L"Unhandled return value of C_GetSlotList";

  CK_ULONG count = 0;
  CheckRvOrThrow(list(nullptr, &count), 1, message);
  // Dropped only once the count query has succeeded: a failure there keeps the old readers, a
  // later one leaves the list empty.
  readers_.clear();
  if (count == 0) return readers_;

  std::vector<CK_SLOT_ID> slots;
  CK_RV rv = CKR_BUFFER_TOO_SMALL;
  // A slot may appear between the calls; ask again with the larger count, a bounded
  // number of times.
  for (int attempt = 0; rv == CKR_BUFFER_TOO_SMALL && attempt < kMaxSlotListAttempts; ++attempt) {
    // Checked before each allocation. If 2 slots were counted and a third appears, the call
    // answers CKR_BUFFER_TOO_SMALL with count 3, and the next round offers room for 3.
    if (count > kMaxSlots) throw InternalError(static_cast<std::int32_t>(CKR_BUFFER_TOO_SMALL), message);
    slots.assign(count, 0);
    rv = list(slots.data(), &count);
  }
  CheckRvOrThrow(rv, 1, message);
  // The last call may report fewer slots than the buffer holds; a count above the buffer must not
  // make the loop read past it.
  count = std::min<CK_ULONG>(count, slots.size());
  for (CK_ULONG i = 0; i < count; ++i) readers_.push_back(std::make_unique<Reader>(slots[i], this));
  return readers_;
}

bool PKCS11Module::IsCarvelloModule() const {
  return info_.manufacturer == L"Q. OR" && info_.libraryDescription == L"Q.OR Carvello PKCS#11 Library";
}

bool PKCS11Module::IsGemaltoModule() const { return info_.manufacturer == L"Gemalto"; }

}  // namespace QORCertMgrc
