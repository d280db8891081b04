// MrvInitializeLibrary, MrvInitializeLogging, MrvInitializePkcs11, MrvFinalizePkcs11,
// MrvFinalizeLibrary, MrvSetCertStoreCa, MrvSetCertStoreRoot.

#include <mutex>

#include "MorvaneExt.h"
#include "QORCrypt2/src/pkcs/Pkcs11Loader.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "api/ExceptionMapper.h"
#include "api/LibraryContext.h"
#include "api/ResultCodes.h"
#include "api/StoreHandle.h"
#include "foundation/qorstd/Convert.h"
#include "pades/PadesLibrary.h"

using namespace MrvApi;

namespace {

// Parser and signature engine; the crypto core is started through the PAdES side.
constexpr int kXmlStartFlags = QORCryptXmlLib::kXmlStartParser | QORCryptXmlLib::kXmlStartEngine;

// Stops the XML signature engine, then the PDF and crypto cores; each step runs, and the
// cores' code wins when both fail. Stopping what is not started does nothing.
std::int32_t StopLibrary() {
  std::int32_t result = kOk;
  if (QORCryptXmlLib::Finalize(kXmlStartFlags) != 1) result = kXmlStopFailed;
  if (QORPades2Lib::FinalizeLibrary() != 1) result = kPadesStopFailed;
  return result;
}

}  // namespace

MRV_API int32_t MrvInitializeLibrary(const wchar_t* libraryPath) {
  if (!qorstd::IsUnicodeText(libraryPath)) return kInvalidParameter;
  return Guarded({0, kFail}, [&] {
    MrvLibraryContext& context = MrvLibraryContext::Instance();
    std::lock_guard setup(context.SetupMutex());
    std::int32_t result = kOk;
    if (QORPades2Lib::InitializeLibrary(1) != 1) {
      result = kPadesStartFailed;
    } else if (QORCryptXmlLib::Initialize(1, SchemaFolderOf(libraryPath).c_str(), kXmlStartFlags) != 1) {
      result = kXmlStartFailed;
    }
    if (result != kOk) {
      // The host has nothing to finalise after a failed first start: its steps are undone.
      if (!context.IsStarted()) StopLibrary();
      return result;
    }
    if (libraryPath != nullptr && *libraryPath != L'\0') context.SetLibraryPath(libraryPath);
    context.SetStarted(true);
    return result;
  });
}

MRV_API int32_t MrvInitializeLogging(const LogCallbackTable* callbacks) {
  return Guarded({0, kFail}, [&] {
    std::lock_guard setup(MrvLibraryContext::Instance().SetupMutex());
    std::int32_t result = kOk;
    if (!QORPades2Lib::InitializeLogging(callbacks)) result = kPadesStartFailed;
    if (!QORCryptXmlLib::InitializeLogging(callbacks)) result = kXmlStartFailed;
    return result;
  });
}

MRV_API int32_t MrvInitializePkcs11(void) {
  return Guarded({0, kFail}, [] {
    std::lock_guard setup(MrvLibraryContext::Instance().SetupMutex());
    return static_cast<std::int32_t>(QORCrypt2Lib::Pkcs11Loader::GetInstance().Initialize());
  });
}

MRV_API int32_t MrvFinalizePkcs11(void) {
  return Guarded({0, kFail}, [] {
    std::lock_guard setup(MrvLibraryContext::Instance().SetupMutex());
    return static_cast<std::int32_t>(QORCrypt2Lib::Pkcs11Loader::GetInstance().Finalize());
  });
}

MRV_API int32_t MrvFinalizeLibrary(void) {
  return Guarded({0, kFail}, [] {
    MrvLibraryContext& context = MrvLibraryContext::Instance();
    std::lock_guard setup(context.SetupMutex());
    context.ResetTimeStampClient();
    QORCryptXmlLib::FinalizeLogging();
    context.SetStarted(false);
    return StopLibrary();
  });
}

MRV_API int32_t MrvSetCertStoreCa(MrvStoreHandle* store) {
  if (!FindHandle<StoreRecord>(store)) return kInvalidHandle;
  MrvLibraryContext::Instance().SetCaStore(store);
  return kOk;
}

MRV_API int32_t MrvSetCertStoreRoot(MrvStoreHandle* store) {
  if (!FindHandle<StoreRecord>(store)) return kInvalidHandle;
  MrvLibraryContext::Instance().SetRootStore(store);
  return kOk;
}
