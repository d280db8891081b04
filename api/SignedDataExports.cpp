// Reading CMS and CAdES signatures: signers, their certificates and signature time stamps.

#include <memory>
#include <vector>

#include "MorvaneExt.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "api/Base64Data.h"
#include "api/ExceptionMapper.h"
#include "api/HandleFromDer.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "api/SignedDataHandle.h"

using namespace MrvApi;
using QORCrypt2Lib::SignedCms;
using QORCrypt2Lib::ThrowCryptException;

namespace {

constexpr ExceptionMap kSignedDataOpen{ExceptionMap::kCrypt | ExceptionMap::kTimeStamp, kNoMemory};
// These two are component codes carried by a CryptException, not export results: they are thrown
// inside Guarded, which turns the exception into the returned code.
constexpr std::int32_t kNoSigner = 138;
constexpr std::int32_t kNoSignerCertificate = 139;
// The profile values MrvGetCadesSignatureProfile reports, chosen only by whether the signer has a
// time stamp.
constexpr std::int32_t kProfileBes = 1;
constexpr std::int32_t kProfileT = 2;

// Record and Container are named by the caller, Handle is deduced from out. The handle is
// registered only after decoding has succeeded, so a signature that fails to decode leaves no
// handle behind and *out unwritten.
template <typename Record, typename Container, typename Handle>
std::int32_t Open(const char* signedData, Handle** out) {
  if (signedData == nullptr || out == nullptr) return kInvalidParameter;
  return Guarded(kSignedDataOpen, [&] {
    const std::vector<unsigned char> bytes = DecodeBase64(signedData);
    auto container = std::make_unique<Container>();
    // If this throws, the unique_ptr frees the half-filled container and Guarded supplies the
    // result code.
    container->Decode(bytes);
    *out = RegisterHandle<Handle>(std::make_shared<Record>(std::move(container)));
    return kOk;
  });
}

// The record's kind goes to the registry along with the pointer, and a handle the registry does
// not remove gives kInvalidHandle.
template <typename Record, typename Handle>
std::int32_t Close(Handle* handle) {
  return HandleRegistry::Instance().Remove(handle, Record::kKind) ? kOk : kInvalidHandle;
}

// Runs body with the locked container: NTE_INVALID_HANDLE for anything that is not a live
// handle of the kind, NTE_INVALID_PARAMETER for a null output or a negative index.
template <typename Record, typename Handle, typename Body>
std::int32_t WithContainer(Handle* handle, bool argumentsGiven, Body&& body) {
  // The lock lives in this local until the function returns, so body has the container to itself,
  // and whatever it copies out is complete before the lock ends.
  LockedHandle<Record> record = LockHandle<Record>(handle);
  // The handle is judged before the arguments: a dead handle with a null output gives
  // kInvalidHandle, not kInvalidParameter. CertificateHandle and MrvGetCadesSignatureTimeStamp
  // keep the same order with FindHandle.
  if (!record) return kInvalidHandle;
  if (!argumentsGiven) return kInvalidParameter;
  return Guarded(kCryptOnly, [&] { return body(record->Get()); });
}

// The signer at index; the index is checked against the list before the container is
// asked. No signers: CryptException 138.
const SignedCms::SignerInfo* SignerAt(SignedCms& container, std::int32_t index, std::int32_t& result) {
  const std::uint32_t count = container.GetSignerCount();
  // The empty list comes first, so index 0 on a signature without signers throws 138 instead of
  // giving kInvalidParameter.
  if (count == 0) ThrowCryptException(kNoSigner, L"No signer was present.");
  // Callers have already refused negative indexes through argumentsGiven. With 2 signers, indexes
  // 0 and 1 pass and 2 sets result to kInvalidParameter.
  if (static_cast<std::uint32_t>(index) >= count) {
    result = kInvalidParameter;
    return nullptr;
  }
  return container.GetSigner(static_cast<std::uint32_t>(index));
}

// CMS does not oblige a signature to carry its signer's certificate, so a missing X509 is an
// expected case and is reported as 139. Callers use the returned reference inside their
// WithContainer body, while the handle is still locked.
const QORCrypt2Lib::X509Certificate& SignerCertificate(const SignedCms::SignerInfo& signer) {
  const QORCrypt2Lib::X509Certificate& certificate = signer.GetCertificate();
  if (certificate.GetX509() == nullptr)
    ThrowCryptException(kNoSignerCertificate, L"Signer's certificate not found.");
  return certificate;
}

// Does not go through SignerAt, so a signature without signers gives a count of 0 and kOk rather
// than the exception.
template <typename Record, typename Handle>
std::int32_t Count(Handle* handle, int32_t* count) {
  return WithContainer<Record>(handle, count != nullptr, [&](SignedCms& container) {
    *count = static_cast<int32_t>(container.GetSignerCount());
    return kOk;
  });
}

template <typename Record, typename Handle>
std::int32_t CertificateDer(Handle* handle, int32_t index, char** der, int32_t* length) {
  return WithContainer<Record>(handle, der != nullptr && length != nullptr && index >= 0,
                               [&](SignedCms& container) {
                                 std::int32_t result = kOk;
                                 // result changes only when the index is out of range; a missing
                                 // signer list or certificate leaves this lambda as an exception
                                 // instead.
                                 const SignedCms::SignerInfo* signer = SignerAt(container, index, result);
                                 if (signer == nullptr) return result;
                                 // Named so that the bytes outlive the call below, which copies
                                 // them into the host's own buffer.
                                 const qorstd::QORByteArray bytes = SignerCertificate(*signer).Export();
                                 return ReturnBytes(bytes.GetData(), bytes.size(), der, length);
                               });
}

template <typename Record, typename Handle>
std::int32_t CertificatePem(Handle* handle, int32_t index, char** pem) {
  return WithContainer<Record>(handle, pem != nullptr && index >= 0, [&](SignedCms& container) {
    std::int32_t result = kOk;
    const SignedCms::SignerInfo* signer = SignerAt(container, index, result);
    if (signer == nullptr) return result;
    // The exported PEM lives until the end of this full expression, long enough for ReturnText to
    // copy from its view.
    return ReturnText(SignerCertificate(*signer).ExportPEM(), pem);
  });
}

template <typename Record, typename Handle>
std::int32_t CertificateHandle(Handle* handle, int32_t index, MrvCertificateHandle** certificate) {
  // Refused here because the callback below only ever sees its own der and length, so
  // CertificateDer could not notice a null certificate. FindHandle decides which of the two codes
  // applies.
  if (certificate == nullptr || index < 0)
    return FindHandle<Record>(handle) ? kInvalidParameter : kInvalidHandle;
  // The lambda binds handle and index, leaving the der and length pair that HandleFromDer fills.
  // The container is locked only during the CertificateDer call, and the DER that comes out is an
  // independent copy, so the new certificate handle does not depend on the signature staying open.
  return HandleFromDer(
      certificate,
      [&](char** der, int32_t* length) { return CertificateDer<Record>(handle, index, der, length); },
      MrvLoadCertificateDer);
}

// The signature time stamps of a CAdES signer.
template <typename Body>
std::int32_t WithCadesSigner(MrvCadesHandle* handle, int32_t index, bool argumentsGiven, Body&& body) {
  // The index check is added to the caller's own argument checks, so a body only has to deal with
  // its time stamp list. That list is passed while the container is locked and is not to be kept
  // beyond the body.
  return WithContainer<CadesRecord>(handle, argumentsGiven && index >= 0, [&](SignedCms& container) {
    std::int32_t result = kOk;
    const SignedCms::SignerInfo* signer = SignerAt(container, index, result);
    if (signer == nullptr) return result;
    return body(signer->GetTimeStamps());
  });
}

}  // namespace

MRV_API int32_t MrvOpenCms(const char* signedData, MrvCmsHandle** cms) {
  return Open<CmsRecord, SignedCms>(signedData, cms);
}

MRV_API int32_t MrvOpenCades(const char* signedData, MrvCadesHandle** cades) {
  // The SignedCades is decoded as such but then held through a SignedCms pointer. Time stamps are
  // reached through SignerInfo, so no later call has to cast it back.
  return Open<CadesRecord, QORCrypt2Lib::SignedCades>(signedData, cades);
}

MRV_API int32_t MrvCloseCms(MrvCmsHandle* cms) { return Close<CmsRecord>(cms); }

MRV_API int32_t MrvCloseCades(MrvCadesHandle* cades) { return Close<CadesRecord>(cades); }

MRV_API int32_t MrvGetCmsCountSignatures(MrvCmsHandle* cms, int32_t* count) {
  return Count<CmsRecord>(cms, count);
}

MRV_API int32_t MrvGetCadesCountSignatures(MrvCadesHandle* cades, int32_t* count) {
  return Count<CadesRecord>(cades, count);
}

MRV_API int32_t MrvGetCmsSignatureCertificateDer(MrvCmsHandle* cms, int32_t index, char** der,
                                                 int32_t* length) {
  return CertificateDer<CmsRecord>(cms, index, der, length);
}

MRV_API int32_t MrvGetCadesSignatureCertificateDer(MrvCadesHandle* cades, int32_t index, char** der,
                                                   int32_t* length) {
  return CertificateDer<CadesRecord>(cades, index, der, length);
}

MRV_API int32_t MrvGetCmsSignatureCertificatePem(MrvCmsHandle* cms, int32_t index, char** pem) {
  return CertificatePem<CmsRecord>(cms, index, pem);
}

MRV_API int32_t MrvGetCadesSignatureCertificatePem(MrvCadesHandle* cades, int32_t index, char** pem) {
  return CertificatePem<CadesRecord>(cades, index, pem);
}

MRV_API int32_t MrvGetCmsSignatureCertificate(MrvCmsHandle* cms, int32_t index,
                                              MrvCertificateHandle** certificate) {
  return CertificateHandle<CmsRecord>(cms, index, certificate);
}

MRV_API int32_t MrvGetCadesSignatureCertificate(MrvCadesHandle* cades, int32_t index,
                                                MrvCertificateHandle** certificate) {
  return CertificateHandle<CadesRecord>(cades, index, certificate);
}

MRV_API int32_t MrvGetCadesSignatureCountTimeStamps(MrvCadesHandle* cades, int32_t index, int32_t* count) {
  // A signer without time stamps is a normal case here: count becomes 0 and the result is kOk.
  return WithCadesSigner(cades, index, count != nullptr, [&](const auto& timeStamps) {
    *count = static_cast<int32_t>(timeStamps.size());
    return kOk;
  });
}

MRV_API int32_t MrvGetCadesSignatureProfile(MrvCadesHandle* cades, int32_t index, int32_t* profile) {
  // Only the presence of a signature time stamp counts: none gives 1, one or more gives 2. The
  // stamps themselves are not examined.
  return WithCadesSigner(cades, index, profile != nullptr, [&](const auto& timeStamps) {
    *profile = timeStamps.empty() ? kProfileBes : kProfileT;
    return kOk;
  });
}

MRV_API int32_t MrvGetCadesSignatureTimeStampDer(MrvCadesHandle* cades, int32_t index, int32_t timeStampIndex,
                                                 char** der, int32_t* length) {
  return WithCadesSigner(cades, index, der != nullptr && length != nullptr && timeStampIndex >= 0,
                         [&](const auto& timeStamps) {
                           // Comes before the range check, so a signer without time stamps gives
                           // null, length 0 and kOk for whatever non-negative timeStampIndex was
                           // asked. With 2 stamps, index 2 gives kInvalidParameter.
                           if (timeStamps.empty()) return ReturnBytes(nullptr, 0, der, length);
                           if (static_cast<std::size_t>(timeStampIndex) >= timeStamps.size())
                             return kInvalidParameter;
                           const qorstd::QORByteArray token = timeStamps[timeStampIndex].GetValue();
                           return ReturnBytes(token.GetData(), token.size(), der, length);
                         });
}

MRV_API int32_t MrvGetCadesSignatureTimeStamp(MrvCadesHandle* cades, int32_t index, int32_t timeStampIndex,
                                              MrvTimeStampHandle** timeStamp) {
  // The same precedence as in WithContainer, applied early because the callback below does not see
  // timeStamp.
  if (timeStamp == nullptr || index < 0 || timeStampIndex < 0)
    return FindHandle<CadesRecord>(cades) ? kInvalidParameter : kInvalidHandle;
  return HandleFromDer(
      timeStamp,
      [&](char** der, int32_t* length) {
        // This can return kOk with a null der and length 0 when the signer has no time stamps, so
        // success here does not by itself mean that there is a token to load.
        return MrvGetCadesSignatureTimeStampDer(cades, index, timeStampIndex, der, length);
      },
      MrvLoadTimeStampDer);
}
