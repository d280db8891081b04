// Time-stamp handle exports: loading a token and reading its fields and TSA certificate.

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "QORTsp2/src/TspCertificate.h"
#include "QORTsp2/src/TspException.h"
#include "api/ExceptionMapper.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "api/TimeStampHandle.h"

using namespace MrvApi;
using QORTsp2Lib::TspTimeStamp;

namespace {

constexpr ExceptionMap kTimeStampOnly{ExceptionMap::kTimeStamp, kFail};
constexpr ExceptionMap kTimeStampLoad{ExceptionMap::kTimeStamp, kNoMemory};
// Thrown both for a token without a TSA certificate and for one whose certificate has an empty
// subject, so a caller cannot tell the two cases apart.
constexpr std::int32_t kNoTsaCertificate = 120;
// Subject line flags of the presence test: any non-empty subject counts.
constexpr unsigned long kSubjectFlags = XN_FLAG_RFC2253;

// Runs body with the locked token of a handle: NTE_INVALID_HANDLE for anything that is
// not a live time-stamp handle, NTE_INVALID_PARAMETER for a null output.
template <typename Body>
std::int32_t WithTimeStamp(MrvTimeStampHandle* handle, bool outputsGiven, Body&& body) {
  // The record stays locked until the body has returned, so whatever the body reads from the token
  // remains valid while it is being passed out. The handle is tested before the outputs: a dead
  // handle with a null output gives kInvalidHandle.
  LockedHandle<TimeStampRecord> record = LockHandle<TimeStampRecord>(handle);
  if (!record) return kInvalidHandle;
  if (!outputsGiven) return kInvalidParameter;
  // The const view lets the readers look at the token but not change it. Its contents are set
  // once, by Decode in MrvLoadTimeStampDer.
  return Guarded(kTimeStampOnly, [&] { return body(static_cast<const TspTimeStamp&>(record->Get())); });
}

// The TSA certificate the token carries; present only with a non-empty subject.
const QORTsp2Lib::TspCertificate& TsaCertificate(const TspTimeStamp& timeStamp) {
  // The exports that call this do so inside a WithTimeStamp body, while the token is held. The
  // returned reference must not be kept beyond that.
  const QORTsp2Lib::TspCertificate* certificate = timeStamp.GetTsaCertificate();
  if (certificate == nullptr || certificate->GetSubjectStringX500(kSubjectFlags).empty())
    QORTsp2Lib::ThrowTspException(kNoTsaCertificate, L"TspTimeStamp - the token holds no TSA certificate");
  return *certificate;
}

}  // namespace

MRV_API int32_t MrvLoadTimeStampDer(const char* der, int32_t length, MrvTimeStampHandle** timeStamp) {
  // A length of 0 is let through and left for Decode to judge.
  if (der == nullptr || timeStamp == nullptr || length < 0) return kInvalidParameter;
  return Guarded(kTimeStampLoad, [&] {
    auto record = std::make_shared<TimeStampRecord>();
    // Decoding comes before registration. If it throws, the record is destroyed with its
    // shared_ptr, no handle ever exists and the caller's variable is not written.
    record->Get().Decode(reinterpret_cast<const unsigned char*>(der), length);
    *timeStamp = RegisterHandle<MrvTimeStampHandle>(std::move(record));
    return kOk;
  });
}

MRV_API int32_t MrvFreeTimeStamp(MrvTimeStampHandle* timeStamp) {
  return HandleRegistry::Instance().Remove(timeStamp, HandleKind::kTimeStamp) ? kOk : kInvalidHandle;
}

MRV_API int32_t MrvGetTimeStampVersion(MrvTimeStampHandle* timeStamp, int32_t* version) {
  // The body writes without a test of its own, because WithTimeStamp runs it only when the output
  // was found non-null. The readers that follow rely on the same order.
  return WithTimeStamp(timeStamp, version != nullptr, [&](const TspTimeStamp& token) {
    *version = token.GetVersion();
    return kOk;
  });
}

MRV_API int32_t MrvGetTimeStampTime(MrvTimeStampHandle* timeStamp, int64_t* time) {
  return WithTimeStamp(timeStamp, time != nullptr, [&](const TspTimeStamp& token) {
    *time = token.GetTime();
    return kOk;
  });
}

MRV_API int32_t MrvGetTimeStampGeneralizedTime(MrvTimeStampHandle* timeStamp, char** text) {
  return WithTimeStamp(timeStamp, text != nullptr, [&](const TspTimeStamp& token) {
    return ReturnText(token.GetGeneralizedTime(), text);
  });
}

MRV_API int32_t MrvGetTimeStampPolicyOid(MrvTimeStampHandle* timeStamp, char** oid) {
  return WithTimeStamp(timeStamp, oid != nullptr,
                       [&](const TspTimeStamp& token) { return ReturnText(token.GetPolicyOid(), oid); });
}

MRV_API int32_t MrvGetTimeStampSerialNumHex(MrvTimeStampHandle* timeStamp, char** text) {
  return WithTimeStamp(timeStamp, text != nullptr, [&](const TspTimeStamp& token) {
    return ReturnText(token.GetSerialNumberHex(), text);
  });
}

// RFC 3161 makes the nonce optional, so a token may carry none. That case is not singled out here;
// the caller gets whatever text GetNonceHex supplies for it.
MRV_API int32_t MrvGetTimeStampNonceHex(MrvTimeStampHandle* timeStamp, char** text) {
  return WithTimeStamp(timeStamp, text != nullptr,
                       [&](const TspTimeStamp& token) { return ReturnText(token.GetNonceHex(), text); });
}

MRV_API int32_t MrvGetTimeStampCertificateDer(MrvTimeStampHandle* timeStamp, char** der, int32_t* length) {
  // DER is binary and may contain zero bytes, so the length is as necessary as the pointer and
  // both must be given. The PEM export needs only the text.
  return WithTimeStamp(timeStamp, der != nullptr && length != nullptr, [&](const TspTimeStamp& token) {
    const std::vector<unsigned char> bytes = TsaCertificate(token).Export();
    return ReturnBytes(bytes.data(), bytes.size(), der, length);
  });
}

MRV_API int32_t MrvGetTimeStampCertificatePem(MrvTimeStampHandle* timeStamp, char** pem) {
  return WithTimeStamp(timeStamp, pem != nullptr, [&](const TspTimeStamp& token) {
    return ReturnText(TsaCertificate(token).ExportPEM(), pem);
  });
}

MRV_API int32_t MrvGetTimeStampCertificate(MrvTimeStampHandle* timeStamp,
                                           MrvCertificateHandle** certificate) {
  // Has to be caught here, because the DER call receives local variables and would not notice the
  // missing output. FindHandle keeps the usual order, with a dead handle reported ahead of a null
  // parameter.
  if (certificate == nullptr) {
    return FindHandle<TimeStampRecord>(timeStamp) ? kInvalidParameter : kInvalidHandle;
  }
  char* der = nullptr;
  int32_t length = 0;
  // Going through DER gives the new handle a certificate of its own, which outlives the token. The
  // token's lock ends with this call, and loading then needs only the buffer.
  std::int32_t result = MrvGetTimeStampCertificateDer(timeStamp, &der, &length);
  if (result == kOk) result = MrvLoadCertificateDer(der, length, certificate);
  // Runs whether or not the two steps succeeded, so the buffer is not leaked when loading fails.
  // The result was saved before and is not affected.
  MrvFreeBuffer(der);
  return result;
}
