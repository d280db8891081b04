/*
 * Signs a PDF in place with one of three values: a CMS signature, a CAdES signature or an RFC 3161
 * token. Each CreateSignature checks its inputs, turns a size estimate into a reservation through
 * PrepareField, hashes the covered ranges of the prepared file, builds the value and stores it
 * with WriteContents. The order is fixed, because the ranges to hash are known only once the field
 * is prepared. The total set by PrepareField travels on to CheckFits, so a value that outgrew its
 * reservation is refused before it is written.
 */
#include "pades/SignerPades.h"

#include <climits>

#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORTsp2/src/TspClient.h"
#include "pades/PDFSigner.h"
#include "pades/PadesException.h"
#include "pades/PadesLibrary.h"
#include "pades/SignedRanges.h"
#include "pades/SigningResult.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFSignatureInfo.h"

using QORCrypt2Lib::CryptHash;
using QORCrypt2Lib::SignedCades;
using QORCrypt2Lib::SignedCms;
using QORCrypt2Lib::SignerCades;
using QORCrypt2Lib::SignerCms;
using QORPDFCoreLib::PDFDoc;
using QORPDFCoreLib::PDFSignatureInfo;
using QORPDFCoreLib::PDFSigner;
using QORPDFCoreLib::PDFSignerSig;

namespace QORPades2Lib {

namespace {

constexpr std::uint32_t kDefaultEstimate = 90000;

[[noreturn]] void Fail(std::int32_t code, const wchar_t* message) { throw PadesException(code, message); }

[[noreturn]] void FailLogged(const CallbackLogger& log, std::int32_t code, const wchar_t* message) {
  log.LogError(message);
  throw PadesException(code, message);
}

// The digest the signer signs with: its own setting, else that of its certificate's
// signature.
CryptHash::HashAlgorithm SignerDigest(const SignerCms& signer) {
  // SignDigest receives only the digest bytes, so the algorithm chosen here must be the one the
  // signer declares in the signature.
  if (signer.GetHashAlgorithm() != CryptHash::cptHashNone)
    return static_cast<CryptHash::HashAlgorithm>(signer.GetHashAlgorithm());
  return CryptHash::GetHashAlgFromName(signer.GetCertificate().GetSignatureHashAlgName().c_str());
}

void WriteContents(PDFSignatureInfo& info, const std::vector<unsigned char>& value) {
  QORPDFCoreLib::ByteVector bytes(value.begin(), value.end());
  info.SetSignatureContents(bytes);
}

// Entry check shared by the two CMS-based signers. It runs before PrepareField, so a refusal here
// leaves the document unchanged.
void CheckCadesSigner(const CallbackLogger& log, PDFDoc* doc, const SignerCades* signer,
                      const PDFSigner* pdfSigner) {
  log.LogDebug(L"CreateSignature");
  if (doc == nullptr) Fail(100, L"doc == null");
  if (signer == nullptr) Fail(100, L"signerCades == null");
  if (pdfSigner == nullptr) Fail(100, L"_pdfSigner == null");
  if (signer->GetSignedAttributes() == SignerCms::cptAttributeSigningTime)
    Fail(101, L"SignerCades has inhibited property (cptAttributeSigningTime)");
}

}  // namespace

SignerPades::SignerPades(const wchar_t* loggerName)
    : logger_(std::make_unique<CallbackLogger>(PadesLoggingState(), loggerName)) {}

SignerPades::~SignerPades() = default;

// Only 0 is replaced, and signing then goes on. The error record is the one trace that the
// reservation rests on a fallback.
void SignerPades::ApplyDefaultEstimate(std::uint32_t& estimate) const {
  if (estimate != 0) return;
  estimate = kDefaultEstimate;
  logger_->LogErrorF(L"Signature size estimation failed. Using estimate %lu",
                     static_cast<unsigned long>(estimate));
}

std::int32_t SignerPades::ComputeTotalEstimate(std::uint32_t estimate) const {
  // With SizeFactor 1, an estimate of 90000 gives 99000 and 10000 gives 11000. The negated test
  // below also catches NaN, which total < 0 would let through to the cast. The largest total
  // accepted is 1073741821, whose hexSize in PrepareField is 2147483646, one below INT32_MAX.
  const double total = static_cast<double>(SizeFactor) * static_cast<double>(1.1f) * estimate;
  // A reservation's hex form and the file must stay within 32-bit offsets.
  if (!(total >= 0) || total > INT32_MAX / 2 - 2) {
    logger_->LogErrorF(L"Total estimate size does not fit the reservation: %.0f", total);
    Fail(102, L"");
  }
  return static_cast<std::int32_t>(total);
}

PDFSignatureInfo SignerPades::PrepareField(PDFDoc* doc, PDFSigner* pdfSigner, std::uint32_t estimate,
                                           const CallbackLogger& log, const std::int32_t* type,
                                           std::int32_t& total) const {
  ApplyDefaultEstimate(estimate);
  total = ComputeTotalEstimate(estimate);
  if (type != nullptr)
    log.LogDebugF(L"CreateSignature - SignatureType: %d, estimate size: %lu, total estimate size: %ld", *type,
                  static_cast<unsigned long>(estimate), static_cast<long>(total));
  else
    log.LogDebugF(L"CreateSignature - Estimate size: %lu, total estimate size: %ld",
                  static_cast<unsigned long>(estimate), static_cast<long>(total));
  // The same bound as the PDF signer's, checked before the document is touched.
  const std::int64_t hexSize = 2 * (static_cast<std::int64_t>(total) + 1) + 2;
  // The sum is taken in 64 bits so that it cannot wrap. For a total of 99000, hexSize is 198004,
  // which leaves room for a file of up to 2147285643 bytes.
  if (static_cast<std::int64_t>(doc->GetFileSize()) + hexSize > INT32_MAX) {
    logger_->LogErrorF(L"Total estimate size %ld does not fit the document", static_cast<long>(total));
    Fail(102, L"");
  }
  // The size must be set before PrepareSignature, which reserves the space from it. It stays set
  // on the caller's signer afterwards.
  pdfSigner->SetContentsByteSize(total);
  return doc->PrepareSignature(*pdfSigner);
}

void SignerPades::CheckFits(std::int64_t total, std::size_t length) const {
  // A value exactly as long as the total still fits. The cast is sound because
  // ComputeTotalEstimate never returns a negative total.
  if (static_cast<std::uint64_t>(total) >= length) return;
  logger_->LogErrorF(L"Estimate size: %ld, total sign size: %ld", static_cast<long>(total),
                     static_cast<long>(length));
  Fail(102, L"");
}

// Messages from the shared helpers are logged under the base name SignerPades, while this class's
// own steps use ownLogger_.
SignerPadesBasic::SignerPadesBasic()
    : SignerPades(L"SignerPades"),
      ownLogger_(std::make_unique<CallbackLogger>(PadesLoggingState(), L"SignerPadesBasic")) {}

SignerPadesBasic::~SignerPadesBasic() = default;

// The result parameter is unnamed because this signer reports nothing back; a record passed in
// stays as it was.
void SignerPadesBasic::CreateSignature(PDFDoc* doc, SigningResult*, ExternalDigest* external) {
  const CallbackLogger& log = *ownLogger_;
  CheckCadesSigner(log, doc, Signer, PdfSigner);
  if (external != nullptr) Fail(100, L"External digest is not supported");
  const auto* sigSigner = dynamic_cast<const PDFSignerSig*>(PdfSigner);
  // A signer that is not a PDFSignerSig gets -1, which matches neither profile, so it is refused
  // by the same test as a wrong profile.
  const std::int32_t profile = sigSigner != nullptr ? sigSigner->GetProfile() : -1;
  if (profile != QORPDFCoreLib::cptPadesBasicDetached && profile != QORPDFCoreLib::cptPadesBasicSha1)
    FailLogged(log, 100,
               L"PDF Signer has invalid signature profile. Supported profiles are cptPadesBasicDetached and "
               L"cptPadesBasicSha1 for PAdES-Basic.");

  const std::int32_t type = AddTimeStamp ? SignedCms::cptSignatureTimeStamped : 0;
  std::int32_t total = 0;
  PDFSignatureInfo info = [&] {
    SignedCms sizing;
    // The size is estimated for a time-stamped signature even when AddTimeStamp is off, so the
    // reservation does not depend on that flag. The sizing object lives only inside the lambda and
    // shares no state with the real signature.
    const auto estimate =
        static_cast<std::uint32_t>(sizing.EstimateSize(*Signer, SignedCms::cptSignatureTimeStamped, true));
    return PrepareField(doc, PdfSigner, estimate, log, &type, total);
  }();

  std::vector<unsigned char> encoded;
  if (profile == QORPDFCoreLib::cptPadesBasicDetached) {
    SignedCms cms;
    cms.SignDigest(*Signer, type, HashSignedRanges(info, SignerDigest(*Signer)));
    encoded = cms.Encode();
  } else {
    // Here the SHA-1 digest of the ranges is itself the content that gets signed, whereas the
    // detached branch signs the ranges' digest directly. SignerDigest therefore plays no part in
    // how the ranges are hashed.
    SignedCms cms(HashSignedRanges(info, CryptHash::cptHashSha1));
    cms.Sign(*Signer, type, false);
    encoded = cms.Encode();
  }
  SignedCms check;
  // The finished encoding is parsed back before it is stored, so a decoding error thrown here
  // leaves /Contents unwritten.
  check.Decode(encoded);

  CheckFits(total, encoded.size());
  WriteContents(info, encoded);
}

SignerPadesBES::SignerPadesBES()
    : SignerPades(L"SignerPades"),
      ownLogger_(std::make_unique<CallbackLogger>(PadesLoggingState(), L"SignerPadesBES")) {}

SignerPadesBES::~SignerPadesBES() = default;

void SignerPadesBES::CreateSignature(PDFDoc* doc, SigningResult* result, ExternalDigest* external) {
  const CallbackLogger& log = *ownLogger_;
  CheckCadesSigner(log, doc, Signer, PdfSigner);
  if (external != nullptr) Fail(100, L"External digest is not supported");

  const std::int32_t level = AddTimeStamp ? SignedCades::cptCadesT : SignedCades::cptCadesBes;
  std::int32_t total = 0;
  PDFSignatureInfo info = [&] {
    SignedCades sizing;
    const auto estimate =
        static_cast<std::uint32_t>(sizing.EstimateSize(*Signer, SignedCades::cptCadesT, true));
    return PrepareField(doc, PdfSigner, estimate, log, &level, total);
  }();

  SignedCades cades;
  cades.SignDigest(*Signer, level, HashSignedRanges(info, SignerDigest(*Signer)));
  const std::vector<unsigned char> encoded = cades.Encode();
  CheckFits(total, encoded.size());
  WriteContents(info, encoded);

  // The value is already in the document at this point; what follows only fills the caller's
  // record. An exception from here on does not undo the write.
  if (result == nullptr) return;
  SignedCades::SignerInfo* first = cades.GetSigner(0);
  if (first == nullptr) {
    log.LogError(L"Created signature has no signature info.");
    Fail(101, L"Created signature has no signature info");
  }
  if (AddTimeStamp) {
    if (first->GetTimeStamps().empty()) {
      log.LogError(L"Created signature has no signature timestamp attributes.");
      Fail(101, L"Created signature has no signature timestamp attributes");
    }
    // The token belongs to the local cades object, so the record must take its own copy before
    // this method returns.
    const QORTsp2Lib::TspTimeStamp& token = first->GetTimeStamps().front().GetTimeStamp();
    result->SetTimeStamp(token);
    result->SetSigningTime(token.GetTime());
  } else {
    // Without a token, the time comes from the M entry of the prepared signature dictionary, not
    // from the signature value.
    result->SetSigningTime(info.GetSignatureDictionary()->GetM());
  }
  // Read back from the signature just made, so the record shows what was really used, including a
  // digest derived from the certificate.
  result->SetDigestAlgorithm(CryptHash::GetHashAlgFromName(first->GetDigestAlgorithmName().c_str()));
}

SignerDocTimeStamp::SignerDocTimeStamp()
    : SignerPades(L"SignerPades"),
      ownLogger_(std::make_unique<CallbackLogger>(PadesLoggingState(), L"SignerDocTimeStamp")) {}

SignerDocTimeStamp::~SignerDocTimeStamp() = default;

void SignerDocTimeStamp::CreateSignature(PDFDoc* doc, SigningResult* result, ExternalDigest* external) {
  const CallbackLogger& log = *ownLogger_;
  log.LogDebug(L"CreateSignature");
  if (doc == nullptr) Fail(100, L"doc == null");
  if (Tsp == nullptr) Fail(100, L"tsp == null");
  if (PdfSigner == nullptr) Fail(100, L"_pdfSigner == null");
  if (external != nullptr) Fail(100, L"External digest is not supported");

  std::int32_t total = 0;
  PDFSignatureInfo info = PrepareField(doc, PdfSigner, TokenEstimate, log, nullptr, total);

  const std::int32_t asked = Tsp->GetHashAlgorithm();
  // Only these four client settings are used as they are; any other value falls back to SHA-256
  // for both the digest and the request.
  const auto algorithm = (asked == 1 || asked == 2 || asked == 4 || asked == 5)
                             ? static_cast<CryptHash::HashAlgorithm>(asked)
                             : CryptHash::cptHashSha256;
  const std::vector<unsigned char> digest = HashSignedRanges(info, algorithm);
  // The client asks for the imprint of its own setting: it is made to match the digest.
  const QORTsp2Lib::TspHashAlgorithm saved = Tsp->m_eHashAlg;
  Tsp->m_eHashAlg = static_cast<QORTsp2Lib::TspHashAlgorithm>(algorithm);
  std::unique_ptr<QORTsp2Lib::TspTimeStamp> token;
  try {
    token = Tsp->TimeStamp(digest.data(), static_cast<int>(digest.size()), true);
  } catch (...) {
    // The client is borrowed, so its setting is put back on the failure path as well as on
    // success. Otherwise its next request would use this call's algorithm.
    Tsp->m_eHashAlg = saved;
    throw;
  }
  Tsp->m_eHashAlg = saved;
  const std::vector<unsigned char> der = token->Export(false);

  CheckFits(total, der.size());
  WriteContents(info, der);
  if (result == nullptr) return;
  result->SetTimeStamp(*token);
  result->SetSigningTime(token->GetTime());
  result->SetDigestAlgorithm(algorithm);
  // Of the three signers, only this one records the digest of the covered ranges.
  result->SetDigest(digest);
}

std::vector<unsigned char> HashSignedRanges(PDFSignatureInfo& info, CryptHash::HashAlgorithm algorithm) {
  CryptHash hash(algorithm);
  info.ForEachSignedRange([&](const unsigned char* data, std::size_t size) {
    while (size > 0) {
      // Update takes an int length, so a long range is fed in pieces of at most 2^30 bytes: 1.5
      // GiB goes in as 2^30 and then 2^29. One hash object runs across the ranges, so the digest
      // covers them joined in the order they are handed over.
      const int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
      hash.Update(data, chunk);
      data += chunk;
      size -= static_cast<std::size_t>(chunk);
    }
  });
  qorstd::QORByteArray digest;
  hash.Final(digest);
  return std::vector<unsigned char>(digest.begin(), digest.end());
}

}  // namespace QORPades2Lib
