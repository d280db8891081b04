#pragma once

#include <memory>
#include <string>
#include <vector>

#include "certmgr/DynamicLibrary.h"
#include "certmgr/Extensions.h"
#include "certmgr/Infos.h"
#include "certmgr/Pkcs11.h"
#include "certmgr/Reader.h"

namespace QORCertMgrc {

// One loaded PKCS#11 library: its function list, Cryptoki state, identification and
// the readers (slots) of the last slot list.
class PKCS11Module : public Extensions::Factory<PKCS11Module> {
 public:
  // Loads the library and reads its function list. Throws FileOpenFailed,
  // FuncLoadFailed, InternalError or a mapped Cryptoki exception.
  explicit PKCS11Module(const std::wstring& path);
  PKCS11Module(const PKCS11Module&) = delete;
  PKCS11Module& operator=(const PKCS11Module&) = delete;
  ~PKCS11Module() override;

  // C_Initialize without arguments, then C_GetInfo. A library that another user in the
  // process initialised already is used but never finalised by this object.
  void Initialize();
  // C_Finalize, once, and only when Initialize initialised Cryptoki.
  void Finalize();

  const ModuleInfo& GetInfo() const { return info_; }
  // With refresh, lists every slot again (token present or not) and rebuilds the
  // readers; earlier Reader objects are destroyed. Without, no Cryptoki call.
  std::vector<std::unique_ptr<Reader>>& GetSlotList(bool refresh, bool extended);

  bool IsCarvelloModule() const;
  bool IsGemaltoModule() const;
  CK_FUNCTION_LIST* GetFunctionList() const { return functionList_; }
  DynamicLibrary& GetLibrary() { return library_; }
  bool IsInitializedHere() const { return initializedHere_; }

  // Bounds of what a module may report for its slot list.
  static constexpr int kMaxSlotListAttempts = 16;
  static constexpr CK_ULONG kMaxSlots = 4096;

 private:
  DynamicLibrary library_;
  CK_FUNCTION_LIST* functionList_ = nullptr;
  std::vector<std::unique_ptr<Reader>> readers_;
  ModuleInfo info_;
  bool initializedHere_ = false;
};

}  // namespace QORCertMgrc
