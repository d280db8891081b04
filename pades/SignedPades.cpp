/*
 * Opens a PDF, lists its signatures as typed objects, gathers the validation data of its security
 * store, signs it, time-stamps its last CAdES signature and writes it out. The signature list and
 * the data added after the last signature are loaded on first use and dropped when a document is
 * opened or signed. Signature objects borrow pointers into the document owned by file_, so they
 * have to go before that document or its signature infos change. A signing that throws leaves
 * broken_ set, which blocks writing until a later signing succeeds or a document is opened.
 */
#include "pades/SignedPades.h"

#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORTsp2/src/TspClient.h"
#include "pades/PadesException.h"
#include "pades/PadesLibrary.h"
#include "pades/SignatureTypeDetector.h"
#include "pades/SignerPades.h"
#include "pdfcore/DSS.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFSignatureInfo.h"
#include "pdfcore/XRefTable.h"

using QORCrypt2Lib::SignedCades;
using QORPDFCoreLib::PDFDoc;
using QORPDFCoreLib::PDFSignatureInfo;

namespace QORPades2Lib {

namespace {

// Bytes that must be free in /Contents before a time stamp is requested.
constexpr std::int64_t kTimeStampSpace = 3800;

// Being noreturn, it lets code after a failed check rely on the tested pointer without an else
// branch.
[[noreturn]] void Fail(std::int32_t code, const wchar_t* message) { throw PadesException(code, message); }

std::unique_ptr<CallbackLogger> MakeLogger(const wchar_t* name) {
  return std::make_unique<CallbackLogger>(PadesLoggingState(), name);
}

template <typename Add>
void AddEach(const QORPDFCoreLib::DSSBytesVector& items, PadesValidationData& data, const CallbackLogger& log,
             Add add) {
  for (const QORPDFCoreLib::DSSBytes& item : items)
    add(data, std::vector<unsigned char>(item.begin(), item.end()), log);
}

// Non-null options select the lookup by creation window, and revision is then ignored; with null
// options revision alone decides.
void AddAll(const QORPDFCoreLib::DSS& dss, const QORPDFCoreLib::DSSRetrievalOptions* options,
            std::int32_t revision, PadesValidationData& data, const CallbackLogger& log) {
  AddEach(options ? dss.GetCerts(*options) : dss.GetCerts(revision), data, log,
          &SignedPdf::AddCertificateToCollection);
  AddEach(options ? dss.GetCRLs(*options) : dss.GetCRLs(revision), data, log, &SignedPdf::AddCRLToCollection);
  AddEach(options ? dss.GetOCSPs(*options) : dss.GetOCSPs(revision), data, log,
          &SignedPdf::AddOCSPResponseToCollection);
}

// One damaged item is skipped with the warning; the others still load.
template <typename Decode>
void AddItem(const CallbackLogger& log, const wchar_t* warning, Decode decode) {
  // Exceptions end here, so the code 100 thrown by the decoders below reaches no caller. Each
  // decoder appends as its last step, which keeps a damaged item out of the collection.
  try {
    decode();
  } catch (...) {
    log.LogWarn(warning);
  }
}

}  // namespace

SignedPdf::SignedPdf() : pdfLogger_(MakeLogger(L"SignedPdf")) {}

SignedPdf::~SignedPdf() = default;

const PadesValidationData& SignedPdf::GetValidationDataAddedAfterLastSignature() {
  if (!afterLastLoaded_) {
    LoadValidationDataAddedAfterLastSignature();
    // Set only after the load returns: an exception leaves the flag clear and the next call tries
    // again, while an empty result is remembered.
    afterLastLoaded_ = true;
  }
  return afterLast_;
}

void SignedPdf::AddCertificateToCollection(PadesValidationData& data, const std::vector<unsigned char>& der,
                                           const CallbackLogger& log) {
  AddItem(log, L"AddCertificateToCollection: A damaged certificate encountered. Ignoring...", [&] {
    QORCrypt2Lib::X509Certificate certificate(der.data(), static_cast<int>(der.size()));
    // A constructor that could not parse the bytes is recognised by its null handle; throwing
    // sends it down the same path as a decoding exception.
    if (certificate.GetX509() == nullptr) throw PadesException(100, L"");
    data.Certificates.push_back(certificate);
  });
}

void SignedPdf::AddCRLToCollection(PadesValidationData& data, const std::vector<unsigned char>& der,
                                   const CallbackLogger& log) {
  AddItem(log, L"AddCRLToCollection: A damaged CRL encountered. Ignoring...", [&] {
    QORCrypt2Lib::X509Crl crl(der.data(), static_cast<int>(der.size()));
    if (crl.GetX509Crl() == nullptr) throw PadesException(100, L"");
    data.Crls.push_back(crl);
  });
}

void SignedPdf::AddOCSPResponseToCollection(PadesValidationData& data, const std::vector<unsigned char>& der,
                                            const CallbackLogger& log) {
  AddItem(log, L"AddOCSPResponseToCollection: A damaged OCSP response encountered. Ignoring...", [&] {
    QOROcsp2Lib::OcspResponse response;
    response.Decode(der.data(), der.size());
    data.OcspResponses.push_back(response);
  });
}

SignedPadesBase::SignedPadesBase() : logger_(MakeLogger(L"SignedPadesBase")) {}

// Runs before any member is destroyed, so the document still exists when the signatures go,
// whatever order the members are declared in.
SignedPadesBase::~SignedPadesBase() {
  // The signatures point into the file's document.
  signatures_.clear();
}

void SignedPadesBase::ForgetSignatures() {
  signatures_.clear();
  signaturesLoaded_ = false;
  afterLast_.Clear();
  afterLastLoaded_ = false;
}

// Copies the caller's bytes and hands the copy to the moving overload, leaving the argument
// unchanged.
bool SignedPadesBase::Open(const std::vector<unsigned char>& bytes) {
  return Open(std::vector<unsigned char>(bytes));
}

bool SignedPadesBase::Open(std::vector<unsigned char>&& bytes) {
  // Must precede the replacement of file_, which destroys the old document that the listed
  // signatures point into.
  ForgetSignatures();
  file_ = std::make_unique<QORPDFCoreLib::PDFFile>();
  file_->SetRepair(Repair);
  broken_ = false;
  file_->OpenBuffer(std::move(bytes));
  return true;
}

void SignedPadesBase::Open(const std::wstring& path) {
  ForgetSignatures();
  file_ = std::make_unique<QORPDFCoreLib::PDFFile>();
  file_->SetRepair(Repair);
  broken_ = false;
  file_->OpenFile(path);
}

// Tells two states apart by text: nothing was opened, or a file object exists but holds no
// document.
PDFDoc* SignedPadesBase::RequireDoc() const {
  if (file_ == nullptr) Fail(100, L"_file == null");
  if (file_->GetDoc() == nullptr) Fail(100, L"doc == null");
  return file_->GetDoc();
}

void SignedPadesBase::LoadSignatures() {
  if (signaturesLoaded_) return;
  // Drops what an earlier pass left behind if it threw halfway; the loaded flag is set only once
  // every info has its object.
  signatures_.clear();
  PDFDoc* doc = RequireDoc();
  std::vector<PDFSignatureInfo>& infos = doc->GetSignatureInfos();
  // The reference matters: each signature keeps the address of its info, so a loop copy would
  // leave it dangling. Growing or rebuilding this vector invalidates the list as well.
  for (PDFSignatureInfo& info : infos) {
    if (info.GetSignatureDictionary() == nullptr) Fail(100, L"signatureDictionary == null");
    // The comparison is exact. An unknown value still gets an entry, so list positions match those
    // of the signature infos.
    const std::wstring subFilter = info.GetSignatureDictionary()->GetSubFilter();
    if (subFilter == L"ETSI.CAdES.detached")
      signatures_.push_back(CreatePadesBESSignature(&info));
    else if (subFilter == L"ETSI.RFC3161")
      signatures_.push_back(CreateDocTimeStampSignature(&info));
    else if (subFilter == L"adbe.pkcs7.detached" || subFilter == L"adbe.pkcs7.sha1")
      signatures_.push_back(CreatePadesBasicSignature(&info));
    else
      signatures_.push_back(CreateUnsupportedSignature(&info));
  }
  signaturesLoaded_ = true;
}

std::vector<std::unique_ptr<Signature>>& SignedPadesBase::GetSignatures() {
  LoadSignatures();
  return signatures_;
}

void SignedPadesBase::LoadAllValidationData() {
  all_.Clear();
  QORPDFCoreLib::DSS* dss =
      file_ != nullptr && file_->GetDoc() != nullptr ? file_->GetDoc()->GetDSS() : nullptr;
  if (dss == nullptr) {
    Log().LogError(L"LoadAllValidationData: Unable to obtain DSS dictionary.");
    Fail(141, L"");
  }
  AddAll(*dss, nullptr, -1, all_, Log());
}

void SignedPadesBase::LoadValidationDataAddedAfterLastSignature() {
  afterLast_.Clear();
  QORPDFCoreLib::DSS* dss =
      file_ != nullptr && file_->GetDoc() != nullptr ? file_->GetDoc()->GetDSS() : nullptr;
  if (dss == nullptr) {
    Log().LogError(L"LoadValidationDataAddedAfterLastSignature: Unable to obtain DSS dictionary.");
    Fail(141, L"");
  }
  auto& signatures = GetSignatures();
  // With no signature there is no point to count from, and the collection stays empty.
  if (signatures.empty()) return;
  PDFDoc* doc = file_->GetDoc();
  const std::int32_t last = doc->GetRevisionCount() - 1;
  const std::int32_t revision = doc->GetXRefTable()->FindNotBeforeRevision(
      signatures.back()->GetSignatureInfo()->GetSignatureDictionary()->GetObjectNumber(), last);
  // A signature made since opening is in no revision read: nothing was added after it.
  if (revision < 0) return;
  QORPDFCoreLib::DSSRetrievalOptions options;
  options.checkValidity = false;
  options.checkCreation = true;
  // With five revisions and the last signature in revision 2, the window is 3 to 4. If the
  // signature is in revision 4, the window 5 to 4 holds nothing.
  options.createdNotBeforeRevision = revision + 1;
  options.createdNotAfterRevision = last;
  AddAll(*dss, &options, 0, afterLast_, Log());
}

void SignedPadesBase::Sign(SignerPades* signer) {
  Log().LogDebug(L"Sign");
  // Replaced before any check, so even a rejected call discards the previous result.
  result_ = std::make_unique<SigningResult>();
  PDFDoc* doc = RequireDoc();
  // Checked before broken_ is set: a null signer leaves the document writable.
  if (signer == nullptr) Fail(100, L"signer == null");
  // The listed signatures point into the document's signature cache, which signing renews.
  ForgetSignatures();
  // Whatever a failed signing left in the file (a reserved field, a saved update with
  // empty /Contents, objects not yet saved) must not be written out.
  broken_ = true;
  signer->CreateSignature(doc, result_.get(), nullptr);
  broken_ = false;
}

// Adds a signature time stamp to the last signature by rewriting its /Contents in place. Only the
// last one qualifies, because later signatures cover the bytes of earlier ones. Code 103 means the
// last entry is missing or not PAdES-BES, 106 that it already has a time stamp, and 107 that its
// CMS, signer or dictionary is missing.
void SignedPadesBase::AddTimeStamp(QORTsp2Lib::TspClient* client) {
  Log().LogDebug(L"AddTimeStamp");
  result_ = std::make_unique<SigningResult>();
  if (client == nullptr) Fail(100, L"tspClient == null");
  RequireDoc();
  LoadSignatures();
  if (signatures_.empty()) Fail(103, L"");
  auto* last = dynamic_cast<SignaturePadesBES*>(signatures_.back().get());
  if (last == nullptr) Fail(103, L"");
  SignedCades* listed = last->GetSignedCades();
  if (listed == nullptr) Fail(107, L"");
  if (listed->GetSignerCount() == 0) Fail(107, L"signatures == null or signatures is empty");
  if (!listed->GetSigner(0)->GetTimeStamps().empty()) Fail(106, L"");
  PDFSignatureInfo* info = last->GetSignatureInfo();
  if (info == nullptr) Fail(107, L"Missing signature info.");
  if (info->GetSignatureDictionary() == nullptr) Fail(107, L"Missing signature dictionary");

  const QORPDFCoreLib::ByteVector contents = info->GetSignatureDictionary()->GetContentsValue();
  // Works on a fresh decoding, so a failed upgrade leaves the listed signature's own CMS object as
  // it was.
  SignedCades cades;
  cades.Decode(std::vector<unsigned char>(contents.begin(), contents.end()));
  // Space is the stored value's size less the re-encoded CMS. With 16000 bytes stored and 12500
  // encoded, 3500 remain and the call fails with 102 before the client is used; 12200 encoded
  // leaves exactly 3800 and passes.
  const std::int64_t space =
      static_cast<std::int64_t>(contents.size()) - static_cast<std::int64_t>(cades.Encode().size());
  if (space < kTimeStampSpace) {
    Log().LogErrorF(L"Free space required: %lu, free space allocated: %ld",
                    static_cast<unsigned long>(kTimeStampSpace), static_cast<long>(space));
    Fail(102, L"");
  }
  cades.Upgrade(SignedCades::cptCadesT, client, nullptr);
  const qorstd::QORByteArray encoded = cades.Encode();
  // The first check was an estimate, as the token's size is known only once it has arrived. The
  // value must still fit its reserved place, since growing it would shift the bytes behind it.
  if (encoded.size() > contents.size()) {
    Log().LogErrorF(L"Free space required: %ld, free space allocated: %ld", static_cast<long>(encoded.size()),
                    static_cast<long>(contents.size()));
    Fail(102, L"");
  }
  QORPDFCoreLib::ByteVector value(encoded.begin(), encoded.end());
  info->SetSignatureContents(value);

  SignedCades::SignerInfo* first = cades.GetSigner(0);
  if (first == nullptr) {
    Log().LogError(L"Created signature has no signature info.");
    Fail(101, L"Created signature has no signature info");
  }
  if (first->GetTimeStamps().empty()) {
    Log().LogError(L"Created signature has no signature timestamp attributes.");
    Fail(101, L"Created signature has no signature timestamp attributes");
  }
  result_->SetTimeStamp(first->GetTimeStamps().front().GetTimeStamp());
}

// The call name goes only into the log; callers see 100 for no file and 141 after a failed
// signing.
void SignedPadesBase::RequireWritable(const wchar_t* call) const {
  if (file_ == nullptr) Fail(100, L"_file == null");
  if (broken_) {
    Log().LogErrorF(L"%ls: the last signing failed; the document is not written.", call);
    Fail(141, L"");
  }
}

// The returned reference is out itself, whose former content is replaced.
std::vector<unsigned char>& SignedPadesBase::WriteBuffer(std::vector<unsigned char>& out) {
  RequireWritable(L"WriteBuffer");
  // The file's copy moves into out: no second copy of the document.
  out = file_->WriteBuffer();
  return out;
}

void SignedPadesBase::WriteFile(const std::wstring& path) {
  RequireWritable(L"WriteFile");
  file_->WriteFile(path);
}

void SignedPadesBase::WriteInPieces(const std::function<bool(std::int64_t)>& size,
                                    const QORPDFCoreLib::PDFFile::Consumer& consume) {
  RequireWritable(L"WriteInPieces");
  // The output is finished first so that its total length can be announced. If size answers false,
  // consume receives nothing and no error is raised.
  const std::int64_t total = file_->FinishOutput();
  if (size(total)) file_->ReadOutput(0, total, consume);
}

void SignedPades::LoadSignatures() {
  // Without this check the levels would be detected again on every access to the list.
  if (signaturesLoaded_) return;
  SignedPadesBase::LoadSignatures();
  try {
    // The base pass has already set signaturesLoaded_, so the detector's own GetSignatures calls
    // return the list instead of starting another load.
    SignatureTypeDetector().Detect(*this);
  } catch (...) {
    // A listing whose levels could not be set fails every time, never half-made.
    ForgetSignatures();
    throw;
  }
}

// The base class's listing loop calls this and the three functions below to choose the concrete
// type. The info stays owned by the document and must outlive the returned object.
std::unique_ptr<Signature> SignedPades::CreatePadesBESSignature(PDFSignatureInfo* info) {
  return std::make_unique<SignaturePadesBES>(info);
}
std::unique_ptr<Signature> SignedPades::CreateDocTimeStampSignature(PDFSignatureInfo* info) {
  return std::make_unique<SignatureDocTimeStamp>(info);
}
std::unique_ptr<Signature> SignedPades::CreatePadesBasicSignature(PDFSignatureInfo* info) {
  return std::make_unique<SignaturePadesBasic>(info);
}
std::unique_ptr<Signature> SignedPades::CreateUnsupportedSignature(PDFSignatureInfo* info) {
  return std::make_unique<SignatureUnsupported>(info);
}

}  // namespace QORPades2Lib
