#pragma once

#include <memory>
#include <string>

#include "certmgr/Exceptions.h"
#include "certmgr/Extensions.h"
#include "certmgr/PINDialogs.h"
#include "certmgr/Pkcs11.h"
#include "certmgr/SPEDlgImpl.h"

namespace QORCertMgrc {
class PKCS11Module;
}

namespace QORCertMgrc::Extensions::Starcos {

// Presents a card manager PIN-pad notice to the middleware in its own interface.
class SPEDlgAdapter : public Carvello::Core::SPEDlgImpl {
 public:
  // Maps the middleware's dialog kind to an operation and PIN kind and shows the
  // target's notice. The two further arguments are not used.
  int Show(int kind, void* argument1, void* argument2) override;
  void Hide() override;
  ~SPEDlgAdapter() override = default;

  void SetTarget(PINPadDialog* target) { target_ = target; }
  PINPadDialog* GetTarget() const { return target_; }

 private:
  PINPadDialog* target_ = nullptr;
};

// The vendor middleware's entries beyond the standard, found in the module's library.
class CarvelloModule : public Extension<PKCS11Module> {
 public:
  using GetSlotListExFunction = CK_RV (*)(CK_BBOOL tokenPresent, CK_SLOT_ID* slots, CK_ULONG* count,
                                          unsigned int extended);
  using PINPadPseudoLoginFunction = CK_RV (*)(CK_SESSION_HANDLE session);
  using SetCorePINPadDialogFunction = void (*)(Carvello::Core::SPEDlgImpl* dialog);

  // An entry point that the library lacks.
  class VersionMismatchException
      : public Exceptions::Cloneable<VersionMismatchException, qorstd::QORException> {
   public:
    explicit VersionMismatchException(const wchar_t* message) : Cloneable(100, message) {}
    std::wstring GetDescription() const override { return GetMessage(); }
  };

  // Throws InvalidArgument for a null module or one that is not the Carvello library,
  // FuncLoadFailed when C_GetSlotListEx or C_PINPadPseudoLogin is missing.
  explicit CarvelloModule(PKCS11Module* module);
  ~CarvelloModule() override = default;

  // The built-in creator: the extension, or null when the module has none.
  static std::unique_ptr<CarvelloModule> CreateBuiltin(PKCS11Module& module);

  virtual bool IsAvailable() { return true; }
  virtual void SetPINPadDialog(PINPadDialog* dialog);

  CK_RV GetSlotListEx(CK_BBOOL tokenPresent, CK_SLOT_ID* slots, CK_ULONG* count, unsigned int extended);
  CK_RV PINPadPseudoLogin(CK_SESSION_HANDLE session);
  void SetCorePINPadDialog(Carvello::Core::SPEDlgImpl* dialog);

 private:
  SPEDlgAdapter adapter_;
  GetSlotListExFunction m_fnGetSlotListExPtr = nullptr;
  PINPadPseudoLoginFunction m_fnPINPadPseudoLoginPtr = nullptr;
  SetCorePINPadDialogFunction m_fnSetCorePINPadDialog = nullptr;
};

}  // namespace QORCertMgrc::Extensions::Starcos
