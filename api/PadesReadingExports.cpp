// Reading PAdES signatures: count, kind, signer's subject, time-stamp token and box of each.

#include <openssl/asn1.h>

#include <memory>
#include <utility>
#include <vector>

#include "MorvaneExt.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORTsp2/src/TspTimeStamp.h"
#include "api/ExceptionMapper.h"
#include "api/HandleFromDer.h"
#include "api/PadesDocument.h"
#include "api/PadesHandle.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "pades/PadesException.h"
#include "pades/PadesSignature.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFSignatureBox.h"
#include "pdfcore/PDFSignatureInfo.h"

using namespace MrvApi;
using QORCrypt2Lib::SignedCms;
using QORPades2Lib::Signature;

namespace {

// Opening is the one map here that carries kNoMemory; the others carry kFail.
constexpr ExceptionMap kPadesOpen{
    ExceptionMap::kCrypt | ExceptionMap::kPdfCore | ExceptionMap::kPades | ExceptionMap::kTimeStamp,
    kNoMemory};
constexpr ExceptionMap kPadesSubject{ExceptionMap::kCrypt | ExceptionMap::kPdfCore | ExceptionMap::kPades,
                                     kFail};
constexpr ExceptionMap kPadesBox{ExceptionMap::kPdfCore | ExceptionMap::kPades, kFail};
constexpr ExceptionMap kPadesTimeStampToken{
    ExceptionMap::kCrypt | ExceptionMap::kPdfCore | ExceptionMap::kPades | ExceptionMap::kTimeStamp, kFail};

// These two are returned directly as result codes. The two below are thrown as CryptException
// codes inside a guarded body, so the map in use must include kCrypt.
constexpr std::int32_t kNoSignatures = FamilyCode(Family::kPades, 122);
constexpr std::int32_t kNotSupported = FamilyCode(Family::kPades, 104);
constexpr std::int32_t kNoSigner = 138;
constexpr std::int32_t kNoSignerCertificate = 139;

// The profile numbers of the signing export.
std::int32_t ProfileOf(const Signature* signature) {
  // An index outside the list arrives here as null, so these tests must accept a null signature.
  if (QORPades2Lib::IsSignaturePadesBES(signature)) return MRV_PADES_BES;
  if (QORPades2Lib::IsSignaturePadesBasic(signature)) return MRV_PADES_BASIC;
  if (QORPades2Lib::IsSignatureDocTimeStamp(signature)) return MRV_PADES_DOC_TIMESTAMP;
  return MRV_PADES_UNSUPPORTED;
}

// The signature at index, null outside the list.
const Signature* SignatureAt(PadesRecord& record, std::int32_t index) {
  // The answer points into the record's own list, so use it only while the record stays locked.
  // The negative test must precede the cast, which would turn -1 into a huge index.
  const auto& signatures = record.Get().GetSignatures();
  if (index < 0 || static_cast<std::size_t>(index) >= signatures.size()) return nullptr;
  return signatures[static_cast<std::size_t>(index)].get();
}

// The CMS container of a PAdES-BES or PAdES-Basic signature, null for the other kinds.
SignedCms* CmsOf(const Signature* signature) {
  // A dynamic_cast of null yields null, so a null signature also ends at the last return.
  if (const auto* bes = dynamic_cast<const QORPades2Lib::SignaturePadesBES*>(signature))
    return bes->GetSignedCades();
  if (const auto* basic = dynamic_cast<const QORPades2Lib::SignaturePadesBasic*>(signature))
    return basic->GetSignedCms();
  return nullptr;
}

// A missing container and one without signers are treated alike. The callers read signer 0 and
// ignore further ones.
const SignedCms::SignerInfo& FirstSigner(SignedCms* cms) {
  if (cms == nullptr || cms->GetSignerCount() == 0)
    QORCrypt2Lib::ThrowCryptException(kNoSigner, L"No signer was present.");
  return *cms->GetSigner(0);
}

// A document time stamp's token as decoded from /Contents still carries the zeros that
// pad the reserved space: the token is the DER object at the start.
std::vector<unsigned char> DerObjectAtStart(std::vector<unsigned char> bytes) {
  // ASN1_get_object moves cursor past the header and sets length to the content's size, so their
  // sum is the whole object. With the header 30 82 01 00 the cursor advances 4 and length is 256,
  // which keeps 260 bytes. An error, an indefinite length or a primitive tag gives a different
  // return value, and the bytes then stay as they are.
  const unsigned char* cursor = bytes.data();
  long length = 0;
  int tag = 0, objectClass = 0;
  if (ASN1_get_object(&cursor, &length, &tag, &objectClass, static_cast<long>(bytes.size())) ==
      V_ASN1_CONSTRUCTED)
    bytes.resize(static_cast<std::size_t>(cursor - bytes.data()) + static_cast<std::size_t>(length));
  return bytes;
}

// Runs body with the locked record: NTE_INVALID_HANDLE, then NTE_INVALID_PARAMETER for a
// missing output.
template <typename Body>
std::int32_t WithDocument(MrvPadesHandle* handle, bool outputGiven, Body&& body) {
  // The lock is held until body has returned, so the document cannot be used by another locked
  // call meanwhile.
  LockedHandle<PadesRecord> record = LockHandle<PadesRecord>(handle);
  if (!record) return kInvalidHandle;
  if (!outputGiven) return kInvalidParameter;
  return Guarded(kCryptOnly, [&] { return body(*record); });
}

// Runs body with the locked record and the signature at index (null outside the list):
// NTE_INVALID_HANDLE, NTE_INVALID_PARAMETER for a missing output, the PAdES family's 122
// for a document without signatures. The bytes body answers are copied into the output
// (null and 0 when empty, also after a failure).
template <typename Body>
std::int32_t SignatureBytes(MrvPadesHandle* handle, std::int32_t index, char** out, int32_t* length,
                            const ExceptionMap& map, Body&& body) {
  LockedHandle<PadesRecord> record = LockHandle<PadesRecord>(handle);
  if (!record) return kInvalidHandle;
  if (out == nullptr || length == nullptr) return kInvalidParameter;
  *out = nullptr;
  *length = 0;
  // This test comes before the index is looked at. A document without signatures therefore answers
  // 122 for every index, while a wrong index in a signed document answers kOk with a null output
  // and length 0.
  if (!record->SignaturesPresent()) return kNoSignatures;
  return Guarded(map, [&] {
    const Signature* signature = SignatureAt(*record, index);
    if (signature == nullptr) return kOk;
    // The body fills a local vector and the result buffer is made only after it succeeded, so a
    // code or an exception from the body leaves no buffer behind.
    std::vector<unsigned char> bytes;
    const std::int32_t result = body(signature, bytes);
    if (result != kOk) return result;
    return ReturnBytes(bytes.data(), bytes.size(), out, length);
  });
}

}  // namespace

MRV_API int32_t MrvOpenPades(const char* pdf, MrvPadesHandle** pades) {
  if (pdf == nullptr || pades == nullptr) return kInvalidParameter;
  return Guarded(kPadesOpen, [&] {
    // The PDF is decoded and opened once here; the reading exports then work on the record. A
    // failure throws before *pades is written.
    std::unique_ptr<QORPades2Lib::SignedPades> document = OpenDocument(DecodeDocument(pdf));
    // Read before the move below: inside the same call the order of evaluation could leave
    // document already empty.
    const bool present = !document->GetSignatures().empty();
    *pades = RegisterHandle<MrvPadesHandle>(std::make_shared<PadesRecord>(std::move(document), present));
    return kOk;
  });
}

MRV_API int32_t MrvClosePades(MrvPadesHandle* pades) {
  return HandleRegistry::Instance().Remove(pades, PadesRecord::kKind) ? kOk : kInvalidHandle;
}

MRV_API int32_t MrvGetPadesCountSignatures(MrvPadesHandle* pades, int32_t* count) {
  // The output is tested here but judged after the handle, so a bad handle with a null count
  // answers kInvalidHandle. The body dereferences count only once both have passed.
  return WithDocument(pades, count != nullptr, [&](PadesRecord& record) {
    *count = static_cast<int32_t>(record.Get().GetSignatures().size());
    return kOk;
  });
}

MRV_API int32_t MrvGetPadesSignatureProfile(MrvPadesHandle* pades, int32_t index, int32_t* profile) {
  return WithDocument(pades, profile != nullptr, [&](PadesRecord& record) {
    *profile = ProfileOf(SignatureAt(record, index));
    return kOk;
  });
}

MRV_API int32_t MrvGetPadesSignatureCertificateSubject(MrvPadesHandle* pades, int32_t index, char** subject,
                                                       int32_t* length) {
  return SignatureBytes(
      pades, index, subject, length, kPadesSubject,
      [](const Signature* signature, std::vector<unsigned char>& bytes) {
        SignedCms* cms = CmsOf(signature);
        // Document time stamps and unsupported kinds have no CMS container, and answer the PAdES
        // family's 104 instead of an empty output.
        if (cms == nullptr) return kNotSupported;
        const QORCrypt2Lib::X509Certificate& certificate = FirstSigner(cms).GetCertificate();
        // A CMS signature need not carry its signer's certificate. That case ends as exception
        // 139, apart from 138 for no signer at all.
        if (certificate.GetX509() == nullptr)
          QORCrypt2Lib::ThrowCryptException(kNoSignerCertificate, L"Signer's certificate not found.");
        const qorstd::QORByteArray& raw = certificate.GetSubjectRaw();
        // Copied because raw refers to data the certificate holds, while bytes is what
        // SignatureBytes hands on.
        bytes.assign(raw.begin(), raw.end());
        return kOk;
      });
}

MRV_API int32_t MrvGetPadesSignatureTimeStampDer(MrvPadesHandle* pades, int32_t index, char** der,
                                                 int32_t* length) {
  return SignatureBytes(
      pades, index, der, length, kPadesTimeStampToken,
      [](const Signature* signature, std::vector<unsigned char>& bytes) {
        // A document time stamp is itself the token, so it is exported directly and cut to its DER
        // object. When no token was decoded, bytes stays empty and the caller gets kOk with null
        // and 0.
        if (const auto* stamp = dynamic_cast<const QORPades2Lib::SignatureDocTimeStamp*>(signature)) {
          if (stamp->GetTimeStamp() != nullptr)
            bytes = DerObjectAtStart(stamp->GetTimeStamp()->Export(false));
          return kOk;
        }
        SignedCms* cms = CmsOf(signature);
        if (cms == nullptr) return kNotSupported;
        // For the CMS kinds the token hangs on the first signer. Only the first of several is
        // returned, and a signature without one gives kOk with an empty output.
        const auto& timeStamps = FirstSigner(cms).GetTimeStamps();
        if (!timeStamps.empty()) bytes = timeStamps.front().GetTimeStamp().Export(false);
        return kOk;
      });
}

MRV_API int32_t MrvGetPadesSignatureTimeStamp(MrvPadesHandle* pades, int32_t index,
                                              MrvTimeStampHandle** timeStamp) {
  // The handle still takes precedence over the missing output, as in the other exports, so it is
  // looked up just to choose the code.
  if (timeStamp == nullptr) return FindHandle<PadesRecord>(pades) ? kInvalidParameter : kInvalidHandle;
  // The token is fetched as DER through the export above and then loaded into a handle of its own,
  // so the checks of handle, index and kind stay in one place.
  return HandleFromDer(
      timeStamp,
      [&](char** der, int32_t* length) {
        return MrvGetPadesSignatureTimeStampDer(pades, index, der, length);
      },
      MrvLoadTimeStampDer);
}

MRV_API int32_t MrvGetPadesSignatureRect(MrvPadesHandle* pades, int32_t index, int32_t* page, float* left,
                                         float* bottom, float* width, float* height) {
  LockedHandle<PadesRecord> record = LockHandle<PadesRecord>(pades);
  if (!record) return kInvalidHandle;
  if (page == nullptr || left == nullptr || bottom == nullptr || width == nullptr || height == nullptr)
    return kInvalidParameter;
  *page = -1;
  *left = *bottom = *width = *height = 0;
  // The outputs were set to page -1 and a zero box before this point, so a caller that passes
  // valid pointers and a valid handle never reads stale values, whatever code follows.
  if (!record->SignaturesPresent()) return kNoSignatures;
  return Guarded(kPadesBox, [&] {
    const Signature* signature = SignatureAt(*record, index);
    const QORPDFCoreLib::PDFSignatureInfo* info =
        signature != nullptr ? signature->GetSignatureInfo() : nullptr;
    QORPDFCoreLib::PDFFile* file = record->Get().GetFile();
    // Each link from signature to page may be missing, including the signature itself for an index
    // outside the list. The answer is then kOk with page -1, not an error.
    if (info == nullptr || info->GetField() == nullptr || file == nullptr || file->GetDoc() == nullptr)
      return kOk;
    const QORPDFCoreLib::PDFSignatureBox box =
        QORPDFCoreLib::FindSignatureBox(*file->GetDoc(), *info->GetField());
    // A negative page means that no box was found; page 0 is valid. The box is written only
    // together with its page, so page alone tells a caller whether the rest counts.
    if (box.pageIndex < 0) return kOk;
    *page = box.pageIndex;
    *left = static_cast<float>(box.left);
    *bottom = static_cast<float>(box.bottom);
    *width = static_cast<float>(box.width);
    *height = static_cast<float>(box.height);
    return kOk;
  });
}
