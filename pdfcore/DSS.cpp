#include "pdfcore/DSS.h"

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"

namespace QORPDFCoreLib {
namespace {

std::int32_t AbsoluteRevision(PDFDoc* doc, std::int32_t revision, const char* sourceClass,
                              const char* method) {
  try {
    return doc->GetXRefTable()->GetAbsoluteRevNum(revision);
  } catch (const PDFException& e) {
    throw PDFException(e.GetMessage(), e.GetErrorNumber(), sourceClass, method, &e);
  }
}

}  // namespace

DSSData::DSSData(PDFStreamContent* object, PDFDoc* doc, std::int32_t notBeforeRevision,
                 std::int32_t notAfterRevision)
    : doc_(doc), object_(object), notBefore_(notBeforeRevision), notAfter_(notAfterRevision) {
  if (doc == nullptr) ThrowPDFException(32, L"doc can't be NULL", "DSSData", "ctor");
  if (object == nullptr) ThrowPDFException(22, L"obj can't be NULL", "DSSData", "ctor");
  data_ = object->GetDecodedData(doc);
}

bool DSSData::IsValid(std::int32_t revision) const {
  std::int32_t a = AbsoluteRevision(doc_, revision, "DSSData", "IsValid");
  return a >= notBefore_ && (notAfter_ == -1 || notAfter_ >= a);
}

DSS::DSS(PDFDoc* doc) : doc_(doc) {
  if (doc == nullptr) ThrowPDFException(32, L"doc can't be NULL", "DSS", "ctor");
  logger_ = std::make_unique<PDFCoreLogger>(L"QORPDFCore.DSS");
}

DSS::~DSS() = default;

std::int32_t DSS::Absolute(std::int32_t revision, const char* sourceClass, const char* method) const {
  return AbsoluteRevision(doc_, revision, sourceClass, method);
}

void DSS::LoadValidationData() {
  logger_->Debug(L"Entering <LoadValidationData>");
  std::int32_t count = doc_->GetXRefTable()->GetRevisionCount(false);
  for (std::int32_t i = 0; i < count; ++i) {
    try {
      LoadRevision(i);
    } catch (const PDFException& e) {
      logger_->LogFormat(PDFCoreLogger::kWarn,
                         L"DSS::LoadValidationData - Revision: %d, PDFException occured: %ls", i,
                         e.GetFullDescription().c_str());
    }
  }
  logger_->Debug(L"Exiting <LoadValidationData>");
}

void DSS::LoadRevision(std::int32_t i) {
  PDFDictionary* catalog = doc_->GetRoot(i);
  PDFObj* entry = catalog->GetDictEntry(L"DSS");
  if (entry == nullptr) return;
  PDFDictionary* store = ResolvePDFObj<PDFDictionary>(entry, doc_);
  if (store == nullptr) return;
  struct Kind {
    const wchar_t* key;
    std::vector<DSSData>* items;
    const wchar_t* format;
    PDFArray* array;
  };
  Kind kinds[] = {
      {L"Certs", &certs_, L"DSS Cert loaded: (objNum: %d, notBeforeRev: %d, notAfterRev: %d)", nullptr},
      {L"CRLs", &crls_, L"DSS CRL loaded: (objNum: %d, notBeforeRev: %d, notAfterRev: %d)", nullptr},
      {L"OCSPs", &ocsps_, L"DSS OCSP loaded: (objNum: %d, notBeforeRev: %d, notAfterRev: %d)", nullptr},
  };
  // All three arrays are resolved before any item is read.
  for (Kind& kind : kinds) kind.array = ResolvePDFObj<PDFArray>(store->GetDictEntry(kind.key), doc_);
  XRefTable* table = doc_->GetXRefTable();
  for (Kind& kind : kinds) {
    if (kind.array == nullptr) continue;
    for (std::uint32_t e = 0; e < kind.array->GetSize(); ++e) {
      try {
        PDFStreamContent* stream = ResolvePDFObj<PDFStreamContent>(kind.array->GetEntry(e), doc_);
        if (stream == nullptr) continue;
        ByteVector data = stream->GetDecodedData(doc_);
        if (ValidationDataExists(data, i, *kind.items)) continue;
        std::int32_t number = stream->GetObjectNumber();
        std::int32_t notBefore = table->FindNotBeforeRevision(number, i);
        std::int32_t notAfter = table->FindNotAfterRevision(number, i);
        kind.items->emplace_back(stream, doc_, notBefore, notAfter);
        logger_->LogFormat(PDFCoreLogger::kDebug, kind.format, number, notBefore, notAfter);
      } catch (const PDFException& ex) {
        logger_->LogFormat(PDFCoreLogger::kWarn,
                           L"DSS::LoadValidationData - Revision: %d, PDFException occured: %ls", i,
                           ex.GetFullDescription().c_str());
      }
    }
  }
}

bool DSS::ValidationDataExists(const ByteVector& data, std::int32_t revision,
                               const std::vector<DSSData>& items) const {
  std::int32_t a = Absolute(revision, "DSS", "ValidationDataExists");
  for (const DSSData& item : items) {
    if (!item.IsValid(a)) continue;
    const DSSBytes& bytes = item.GetData();
    if (bytes.size() == data.size() && std::equal(bytes.begin(), bytes.end(), data.begin())) return true;
  }
  return false;
}

DSSBytesVector DSS::GetCerts(std::int32_t revision) const {
  return GetValidationDatas(revision, certs_, L"Cert");
}
DSSBytesVector DSS::GetCRLs(std::int32_t revision) const {
  return GetValidationDatas(revision, crls_, L"CRL");
}
DSSBytesVector DSS::GetOCSPs(std::int32_t revision) const {
  return GetValidationDatas(revision, ocsps_, L"OCSP");
}
DSSBytesVector DSS::GetCerts(const DSSRetrievalOptions& options) const {
  return GetValidationDatas(options, certs_, L"Cert");
}
DSSBytesVector DSS::GetCRLs(const DSSRetrievalOptions& options) const {
  return GetValidationDatas(options, crls_, L"CRL");
}
DSSBytesVector DSS::GetOCSPs(const DSSRetrievalOptions& options) const {
  return GetValidationDatas(options, ocsps_, L"OCSP");
}

DSSBytesVector DSS::GetValidationDatas(std::int32_t revision, const std::vector<DSSData>& items,
                                       const wchar_t* kind) const {
  logger_->Debug(L"Entering <GetValidationDatas>");
  std::int32_t a = Absolute(revision, "DSS", "GetValidationDatas");
  DSSBytesVector result;
  for (const DSSData& item : items)
    if (a >= item.GetNotBeforeRevision() &&
        (item.GetNotAfterRevision() == -1 || item.GetNotAfterRevision() >= a))
      result.push_back(item.GetData());
  logger_->LogFormat(PDFCoreLogger::kDebug,
                     L"%ls validation data retrieved. (revisionNumber: %d[%d], count: %d)", kind, revision, a,
                     static_cast<int>(result.size()));
  return result;
}

DSSBytesVector DSS::GetValidationDatas(const DSSRetrievalOptions& options, const std::vector<DSSData>& items,
                                       const wchar_t* kind) const {
  logger_->Debug(L"Entering <GetValidationDatas>");
  std::int32_t v = 0;
  std::int32_t nb = 0;
  std::int32_t na = 0;
  if (options.checkValidity) v = Absolute(options.validInRevision, "DSS", "GetValidationDatas");
  if (options.checkCreation) {
    nb = Absolute(options.createdNotBeforeRevision, "DSS", "GetValidationDatas");
    na = Absolute(options.createdNotAfterRevision, "DSS", "GetValidationDatas");
  }
  if (options.checkCreation && na < nb) {
    logger_->Warn(
        L"Bad parameters (options.createdNotBeforeRevision > options.createdNotAfterRevision). Returning "
        L"empty "
        L"vector.");
    return {};
  }
  if (options.checkCreation && options.checkValidity && v < nb) {
    logger_->Warn(
        L"Bad parameters (options.createdNotBeforeRevision > options.validInRevision). Returning empty "
        L"vector.");
    return {};
  }
  DSSBytesVector result;
  for (const DSSData& item : items) {
    if (options.checkValidity && !item.IsValid(v)) continue;
    if (options.checkCreation && (item.GetNotBeforeRevision() < nb || item.GetNotBeforeRevision() > na))
      continue;
    result.push_back(item.GetData());
  }
  if (logger_->IsDebugEnabled()) {
    std::wstring text = std::wstring(kind) + L" validation data retrieved. Count: " +
                        std::to_wstring(result.size()) + L". Retrieval options: ";
    text += options.checkValidity ? L"Valid in revision: " + std::to_wstring(v) + L". "
                                  : L"Validity in particular revision not checked. ";
    text += options.checkCreation ? L"Created not befor revision: " + std::to_wstring(nb) +
                                        L", Created not after revision: " + std::to_wstring(na) + L"."
                                  : L"Creation moment not checked.";
    logger_->Debug(text);
  }
  return result;
}

}  // namespace QORPDFCoreLib
