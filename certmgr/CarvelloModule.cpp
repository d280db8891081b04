/*
 * Connects the card manager to the extra entry points of the Carvello PKCS#11 library. The
 * constructor looks the functions up once, and the wrappers call through the stored pointers. For
 * PIN-pad prompts the direction reverses: SetPINPadDialog gives the library an adapter, whose Show
 * and Hide forward to the card manager's own dialog.
 */
#include "certmgr/CarvelloModule.h"

#include "certmgr/PKCS11Module.h"

namespace QORCertMgrc::Extensions::Starcos {

namespace {

struct DialogCodes {
  int operation;
  int pinKind;
};

// The middleware's dialog kinds as (operation, PIN kind) of the card manager.
DialogCodes MapDialogKind(int kind) {
  // For example, kind 3 gives operation 3 with PIN kind 2. A kind outside 1 to 9 is treated like
  // kind 2 and gives {0, 1}.
  switch (kind) {
    case 1:
      return {0, 4};
    case 2:
      return {0, 1};
    case 3:
      return {3, 2};
    case 4:
      return {3, 1};
    case 5:
      return {3, 4};
    case 6:
      return {1, 1};
    case 7:
      return {1, 4};
    case 8:
      return {2, 1};
    case 9:
      return {2, 4};
    default:
      return {0, 1};
  }
}

}  // namespace

int SPEDlgAdapter::Show(int kind, void*, void*) {
  // Without a target nothing is shown, yet the middleware gets the same 0 as after a shown notice.
  if (target_ == nullptr) return 0;
  DialogCodes codes = MapDialogKind(kind);
  target_->Show(codes.operation, codes.pinKind);
  return 0;
}

void SPEDlgAdapter::Hide() {
  if (target_ != nullptr) target_->Hide();
}

CarvelloModule::CarvelloModule(PKCS11Module* module) : Extension<PKCS11Module>(module) {
  if (module == nullptr) throw Exceptions::InvalidArgument(0, L"Extension target is null", L"target");
  if (!module->IsCarvelloModule()) {
    throw Exceptions::InvalidArgument(0, L"Module is not Carvello PKCS#11", L"module");
  }
  // The pointers taken from this library can be called only while it stays loaded.
  DynamicLibrary& library = module->GetLibrary();
  m_fnGetSlotListExPtr = reinterpret_cast<GetSlotListExFunction>(library.GetFunction("C_GetSlotListEx"));
  m_fnPINPadPseudoLoginPtr =
      reinterpret_cast<PINPadPseudoLoginFunction>(library.GetFunction("C_PINPadPseudoLogin"));
  // FindFunction returns null instead of throwing, so a library without this entry still gets the
  // extension.
  m_fnSetCorePINPadDialog =
      reinterpret_cast<SetCorePINPadDialogFunction>(library.FindFunction("C_SetCorePINPadDialog"));
}

// Turns the constructor's two expected failures, a wrong module and a missing entry point, into
// null for GetExtension; other exceptions pass through.
std::unique_ptr<CarvelloModule> CarvelloModule::CreateBuiltin(PKCS11Module& module) {
  try {
    return std::make_unique<CarvelloModule>(&module);
  } catch (const Exceptions::InvalidArgument&) {
    return nullptr;
  } catch (const Exceptions::FuncLoadFailed&) {
    return nullptr;
  }
}

CK_RV CarvelloModule::GetSlotListEx(CK_BBOOL tokenPresent, CK_SLOT_ID* slots, CK_ULONG* count,
                                    unsigned int extended) {
  if (m_fnGetSlotListExPtr == nullptr)
    throw VersionMismatchException(L"missing function m_fnGetSlotListExPtr");
  return m_fnGetSlotListExPtr(tokenPresent, slots, count, extended);
}

CK_RV CarvelloModule::PINPadPseudoLogin(CK_SESSION_HANDLE session) {
  if (m_fnPINPadPseudoLoginPtr == nullptr) {
    throw VersionMismatchException(L"missing function m_fnPINPadPseudoLoginPtr");
  }
  // The raw result goes back to the caller; a failure code does not become an exception here.
  return m_fnPINPadPseudoLoginPtr(session);
}

void CarvelloModule::SetCorePINPadDialog(Carvello::Core::SPEDlgImpl* dialog) {
  if (m_fnSetCorePINPadDialog == nullptr) {
    throw VersionMismatchException(L"missing function m_fnSetCorePINPadDialog");
  }
  m_fnSetCorePINPadDialog(dialog);
}

void CarvelloModule::SetPINPadDialog(PINPadDialog* dialog) {
  // Set before the adapter is installed, so a callback finds the new target at once. The library
  // receives the address of a member, which is valid only as long as this extension lives.
  adapter_.SetTarget(dialog);
  try {
    SetCorePINPadDialog(dialog != nullptr ? &adapter_ : nullptr);
  } catch (const VersionMismatchException&) {
    // The library cannot take a dialog; nothing is installed.
  }
}

}  // namespace QORCertMgrc::Extensions::Starcos
