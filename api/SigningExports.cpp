// CMS and CAdES signing, co-signing and upgrade exports.

#include "MorvaneExt.h"
#include "api/Base64Data.h"
#include "api/ExceptionMapper.h"
#include "api/LibraryContext.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "api/StoreHandle.h"

using namespace MrvApi;

namespace {

// The shared path of the four signing exports, CMS and CAdES, attached and detached. Content
// arrives as Base64 either way: Sign decodes it whole to embed it, or only digests it when
// detached.
std::int32_t SignCommon(std::int32_t profile, MrvStoreHandle* store, const char* certificate,
                        const char* content, char** signature, bool detached) {
  // Held until return, so the store stays locked through the whole signing, including the use of
  // its private key.
  LockedHandle<StoreRecord> handle = LockHandle<StoreRecord>(store);
  if (!handle) return kInvalidHandle;
  // Checked after the handle, so a dead store with a null certificate gives kInvalidHandle.
  if (certificate == nullptr || content == nullptr || signature == nullptr) return kInvalidParameter;
  return Guarded(kSigning, [&] {
    // Sign finishes before ReturnBase64 starts, so an exception from signing leaves *signature
    // unwritten.
    return ReturnBase64(MrvLibraryContext::Instance().Sign(profile, *handle, certificate, content, detached),
                        signature);
  });
}

std::int32_t CoSignCommon(std::int32_t profile, MrvStoreHandle* store, const char* certificate,
                          const char* signedData, bool detached, const char* content, char** signature) {
  LockedHandle<StoreRecord> handle = LockHandle<StoreRecord>(store);
  if (!handle) return kInvalidHandle;
  // Content is required only when detached. The attached exports pass null, and CoSign does not
  // read it in that case.
  if (certificate == nullptr || signedData == nullptr || signature == nullptr ||
      (detached && content == nullptr))
    return kInvalidParameter;
  return Guarded(kSigning, [&] {
    return ReturnBase64(
        MrvLibraryContext::Instance().CoSign(profile, *handle, certificate, signedData, detached, content),
        signature);
  });
}

// No store takes part, so there is no handle to lock and only the arguments are checked. Unlike
// detached signing, a detached upgrade decodes the whole content into memory.
std::int32_t UpgradeCommon(std::int32_t profile, const char* signedData, bool detached, const char* content,
                           char** signature) {
  if (signedData == nullptr || signature == nullptr || (detached && content == nullptr))
    return kInvalidParameter;
  return Guarded(kUpgrade, [&] {
    return ReturnBase64(MrvLibraryContext::Instance().Upgrade(profile, signedData, detached, content),
                        signature);
  });
}

}  // namespace

MRV_API int32_t MrvSignCms(MrvStoreHandle* store, const char* certificate, const char* content,
                           char** signature) {
  // The CMS exports fix the profile, which makes Sign take its plain CMS branch, where no time
  // stamp client is involved.
  return SignCommon(kProfileCms, store, certificate, content, signature, false);
}

MRV_API int32_t MrvSignCmsDetached(MrvStoreHandle* store, const char* certificate, const char* content,
                                   char** signature) {
  return SignCommon(kProfileCms, store, certificate, content, signature, true);
}

MRV_API int32_t MrvCoSignCms(MrvStoreHandle* store, const char* certificate, const char* signedData,
                             char** signature) {
  return CoSignCommon(kProfileCms, store, certificate, signedData, false, nullptr, signature);
}

MRV_API int32_t MrvCoSignCmsDetached(MrvStoreHandle* store, const char* certificate, const char* signedData,
                                     const char* content, char** signature) {
  return CoSignCommon(kProfileCms, store, certificate, signedData, true, content, signature);
}

MRV_API int32_t MrvSignCades(int32_t profile, MrvStoreHandle* store, const char* certificate,
                             const char* content, char** signature) {
  // The host's profile goes through unchanged. Sign compares it with kProfileCms first; of the
  // rest, kProfileCadesT selects CAdES-T and other values select CAdES-BES.
  return SignCommon(profile, store, certificate, content, signature, false);
}

MRV_API int32_t MrvSignCadesDetached(int32_t profile, MrvStoreHandle* store, const char* certificate,
                                     const char* content, char** signature) {
  return SignCommon(profile, store, certificate, content, signature, true);
}

MRV_API int32_t MrvCoSignCades(int32_t profile, MrvStoreHandle* store, const char* certificate,
                               const char* signedData, char** signature) {
  return CoSignCommon(profile, store, certificate, signedData, false, nullptr, signature);
}

MRV_API int32_t MrvCoSignCadesDetached(int32_t profile, MrvStoreHandle* store, const char* certificate,
                                       const char* signedData, const char* content, char** signature) {
  // Content must be what the existing signature covers, since the detached signature does not
  // carry it; CoSign digests it for the new signer.
  return CoSignCommon(profile, store, certificate, signedData, true, content, signature);
}

MRV_API int32_t MrvUpgradeCades(int32_t profile, const char* signedData, char** signature) {
  // Upgrade has no CMS branch: kProfileCadesT asks for CAdES-T, and other values give the BES
  // level.
  return UpgradeCommon(profile, signedData, false, nullptr, signature);
}

MRV_API int32_t MrvUpgradeCadesDetached(int32_t profile, const char* signedData, const char* content,
                                        char** signature) {
  // Here the content is supplied separately and is placed in the container before the signature is
  // decoded.
  return UpgradeCommon(profile, signedData, true, content, signature);
}
