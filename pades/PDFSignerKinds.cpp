// The two kinds of PDF signer: CMS/CAdES signatures and document time stamps.
#include <ctime>

#include "pades/PDFSignatureAppearance.h"
#include "pades/PDFSigner.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFSignatureDictionary.h"

namespace QORPDFCoreLib {
namespace {

// The pointers refer to string literals, so copies of this struct own nothing and stay valid for
// the whole run.
struct ProfileTexts {
  const wchar_t* subFilter;
  const wchar_t* prefix;
  const wchar_t* settings;
};

// PAdES-BES and unknown values share the default branch. The two basic profiles differ only in the
// subfilter; with the same prefix, their fields are numbered in one sequence.
ProfileTexts TextsOf(std::int32_t profile) {
  switch (profile) {
    case cptPadesBasicDetached:
      return {L"adbe.pkcs7.detached", L"PAdES-Basic_", L"cryptoProfile = PAdES-Basic"};
    case cptPadesBasicSha1:
      return {L"adbe.pkcs7.sha1", L"PAdES-Basic_", L"cryptoProfile = PAdES-Basic"};
    default:
      return {L"ETSI.CAdES.detached", L"Signature_", L"cryptoProfile = PAdES-BES"};
  }
}

// gmtime_r fills the caller's own structure instead of a shared static one, so concurrent signers
// do not disturb each other's dates.
std::tm UtcParts(std::int64_t seconds) {
  std::tm parts{};
  const std::time_t time = static_cast<std::time_t>(seconds);
  gmtime_r(&time, &parts);
  return parts;
}

// Takes the base class and uses its public getters, so both kinds of signer can share it.
std::wstring CommonSettings(const PDFSigner& signer) {
  return L"m_contentsByteSize = " + std::to_wstring(signer.GetContentsByteSize()) + L"\nm_filter = " +
         signer.GetFilter() + L"\nm_subfilter = " + signer.GetSubFilter() + L"\n";
}

}  // namespace

// ---- PDFSignerSig ----
PDFSignerSig::PDFSignerSig(std::int32_t profile)
    : ownLogger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFSignerSig")),
      profile_(profile),
      clock_([] { return static_cast<std::int64_t>(std::time(nullptr)); }) {
  // The profile has no setter, so the subfilter chosen here stays in step with the prefix looked
  // up later. An unknown profile number is kept as given in profile_.
  SetSubFilterText(TextsOf(profile).subFilter);
}

PDFSignerSig::~PDFSignerSig() = default;

void PDFSignerSig::SetLocation(const std::wstring& text) {
  // Must be set before Prepare, which builds the dictionary; an empty text leaves the entry out.
  location_ = text;
  ownLogger_->LogFormat(PDFCoreLogger::kDebug, L"Location set (%ls)", text.c_str());
}

void PDFSignerSig::SetReason(const std::wstring& text) {
  reason_ = text;
  ownLogger_->LogFormat(PDFCoreLogger::kDebug, L"Reason set (%ls)", text.c_str());
}

void PDFSignerSig::SetName(const std::wstring& text) {
  signerName_ = text;
  ownLogger_->LogFormat(PDFCoreLogger::kDebug, L"Name set (%ls)", text.c_str());
}

void PDFSignerSig::SetClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

void PDFSignerSig::UpdateDocumentVersion(PDFDoc* doc) { doc->ElevatePDFVersion(1, 4); }

std::wstring PDFSignerSig::GetFieldNamePrefix() { return TextsOf(profile_).prefix; }

std::unique_ptr<PDFSignatureDictionary> PDFSignerSig::CreateSignatureDictionary() {
  auto dictionary = std::make_unique<PDFStandardSignatureDictionary>();
  dictionary->SetRequiredEntries();
  // The clock is read once per dictionary and the result kept, so /M, GetSigningTime and the
  // logged date agree.
  signingTime_ = clock_();
  const std::tm t = UtcParts(signingTime_);
  wchar_t date[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections. A clock value of 0 gives
  // D:19700101000000Z.
  std::swprintf(date, 64, L"D:%d%02d%02d%02d%02d%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  dictionary->SetM(date);
  if (!signerName_.empty()) dictionary->SetName(signerName_);
  if (!reason_.empty()) dictionary->SetReason(reason_);
  if (!location_.empty()) dictionary->SetLocation(location_);
  if (!contactInfo_.empty()) dictionary->SetContactInfo(contactInfo_);
  return dictionary;
}

void PDFSignerSig::LogSettings() {
  if (!Logger().IsDebugEnabled()) return;
  // Prepare calls this after CreateSignatureDictionary, so signingTime_ already holds the time
  // written to /M.
  const std::tm t = UtcParts(signingTime_);
  wchar_t date[64];
  std::swprintf(date, 64, L"%d.%d.%d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
                t.tm_min, t.tm_sec);
  Logger().Debug(L"Used signature settings (\n" + std::wstring(TextsOf(profile_).settings) + L"\n" +
                 CommonSettings(*this) + L"m_signerName = " + signerName_ + L"\nm_signReason = " + reason_ +
                 L"\nm_signLocation = " + location_ + L"\nsignDate = " + date + L"\n)");
}

// ---- PDFSignerDocTS ----
PDFSignerDocTS::PDFSignerDocTS() {
  SetSubFilterText(L"ETSI.RFC3161");
  // SetAppearance stores a clone, so a temporary is enough. With subfilter and appearance set
  // here, a caller need not supply either before Validate.
  SetAppearance(PDFSigAppInvisible());
}

void PDFSignerDocTS::UpdateDocumentVersion(PDFDoc* doc) {
  doc->ElevatePDFVersion(1, 7);
  doc->AddExtension(L"ESIC", L"1.7", 1);
}

std::wstring PDFSignerDocTS::GetFieldNamePrefix() { return L"DocTimeStamp_"; }

std::unique_ptr<PDFSignatureDictionary> PDFSignerDocTS::CreateSignatureDictionary() {
  // No signing time is written here, unlike in PDFSignerSig; Prepare adds the filter, subfilter,
  // byte range and contents.
  auto dictionary = std::make_unique<PDFDocTSSignatureDictionary>();
  dictionary->SetRequiredEntries();
  return dictionary;
}

void PDFSignerDocTS::LogSettings() {
  if (!Logger().IsDebugEnabled()) return;
  Logger().Debug(L"Used signature settings (\ncryptoProfile = PAdES Document Time-stamp\n" +
                 CommonSettings(*this) + L")");
}

}  // namespace QORPDFCoreLib
