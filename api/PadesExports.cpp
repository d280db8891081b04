// PAdES signing, signature time-stamp and font exports.

#include <memory>

#include "MorvaneExt.h"
#include "api/ExceptionMapper.h"
#include "api/LibraryContext.h"
#include "api/PadesDocument.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "api/StoreHandle.h"
#include "foundation/qorstd/Convert.h"

using namespace MrvApi;

namespace {

// Signing works with the store's key, so this map includes the card family; the time-stamp map
// below does without it.
constexpr ExceptionMap kPadesSigning{ExceptionMap::kCrypt | ExceptionMap::kTimeStamp | ExceptionMap::kHttp |
                                         ExceptionMap::kCard | ExceptionMap::kPades | ExceptionMap::kPdfCore,
                                     kFail};
constexpr ExceptionMap kPadesTimeStamp{ExceptionMap::kCrypt | ExceptionMap::kTimeStamp | ExceptionMap::kHttp |
                                           ExceptionMap::kPades | ExceptionMap::kPdfCore,
                                       kFail};

// The context's answer, its document encoded into a result buffer on success.
template <typename Work>
std::int32_t ReturnDocument(const ExceptionMap& map, char** out, Work&& work) {
  // Both the work and the encoding run inside the guard, so an exception from either goes through
  // the same map. When work answers a code other than kOk, document may be null and is not
  // touched.
  return Guarded(map, [&] {
    std::unique_ptr<QORPades2Lib::SignedPades> document;
    const std::int32_t result = work(document);
    return result == kOk ? ReturnBase64(*document, out) : result;
  });
}

// Checks the wide texts before any work starts. The appearance is optional, so its texts are
// looked at only when it is given.
bool TextsAreUnicode(const MrvPdfSignOptions& options) {
  const MrvPdfAppearanceOptions* appearance = options.appearance;
  return qorstd::IsUnicodeText(options.location) && qorstd::IsUnicodeText(options.signerName) &&
         qorstd::IsUnicodeText(options.reason) &&
         (appearance == nullptr || (qorstd::IsUnicodeText(appearance->anchorPropertyName) &&
                                    qorstd::IsUnicodeText(appearance->anchorPlaceholderText) &&
                                    qorstd::IsUnicodeText(appearance->description)));
}

}  // namespace

MRV_API int32_t MrvSignPades(const MrvPdfSignOptions* options, MrvStoreHandle* store, const char* certificate,
                             const char* pdf, char** signedPdf) {
  // The handle comes first: a call with a bad handle and a null pdf answers kInvalidHandle. The
  // lock lasts until the export returns, which covers SignPades and the encoding; SignPades relies
  // on its caller for that.
  LockedHandle<StoreRecord> handle = LockHandle<StoreRecord>(store);
  if (!handle) return kInvalidHandle;
  if (options == nullptr || certificate == nullptr || pdf == nullptr || signedPdf == nullptr ||
      !TextsAreUnicode(*options))
    return kInvalidParameter;
  return ReturnDocument(kPadesSigning, signedPdf, [&](std::unique_ptr<QORPades2Lib::SignedPades>& document) {
    return MrvLibraryContext::Instance().SignPades(*options, *handle, certificate, pdf, document);
  });
}

MRV_API int32_t MrvTimeStampPades(const char* pdf, char** pdfOut, MrvStoreHandle** store) {
  // The store is optional here. A null store pointer leaves this handle empty and the call goes
  // on, while a pointer to a handle that cannot be locked is refused.
  LockedHandle<StoreRecord> handle;
  if (store != nullptr) {
    handle = LockHandle<StoreRecord>(*store);
    if (!handle) return kInvalidHandle;
  }
  if (pdf == nullptr || pdfOut == nullptr) return kInvalidParameter;
  return ReturnDocument(kPadesTimeStamp, pdfOut, [&](std::unique_ptr<QORPades2Lib::SignedPades>& document) {
    // Without a store a null record is passed, and TimeStampPades then attaches no authentication
    // key.
    return MrvLibraryContext::Instance().TimeStampPades(pdf, handle ? &*handle : nullptr, document);
  });
}

MRV_API int32_t MrvSetPadesFont(const wchar_t* fontPath) {
  // SetPadesFont adds its own checks and refuses null, an empty path and a file that does not
  // exist with this same code.
  if (!qorstd::IsUnicodeText(fontPath)) return kInvalidParameter;
  return Guarded(kCryptOnly, [&] { return MrvLibraryContext::Instance().SetPadesFont(fontPath); });
}
