/*
 * Adds a signature field to a PDF document, saves the update and then patches the saved bytes so
 * that the byte range matches the final layout. Validate must succeed before Prepare, which relies
 * on the appearance and the size checked there. Prepare asks the concrete signer for the version,
 * field prefix and dictionary through virtual methods, writes placeholders for what depends on the
 * layout, links dictionary, widget, form and page, and saves. FixByteRange can run only after that
 * save, since it works from the positions of the written objects.
 */
#include "pades/PDFSigner.h"

#include <climits>
#include <random>
#include <set>
#include <sstream>

#include "pades/PDFSignatureAppearance.h"
#include "pades/PDFXObject.h"
#include "pades/PadesObjectHelpers.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFString.h"

namespace QORPDFCoreLib {
namespace {

// Suffix draws before field naming gives up.
constexpr int kFieldNameAttempts = 20;
// The largest 32-bit value has ten digits, so four of them take at least as much room as any real
// byte range that later replaces them.
constexpr std::int32_t kPlaceholder = INT32_MAX;

// The number at the start of text the way a wide stream extracts an unsigned 32-bit value.
std::uint32_t LeadingNumber(const std::wstring& text) {
  std::wistringstream in(text);
  // Text without a leading number gives 0, "7_12" gives 7, and a number above 4294967295 is
  // clamped to that maximum.
  unsigned int value = 0;
  in >> value;
  return static_cast<std::uint32_t>(value);
}

std::unique_ptr<PDFArray> IntegerArray(std::initializer_list<std::int32_t> values) {
  auto array = std::make_unique<PDFArray>();
  for (std::int32_t v : values) array->Add(PDFInteger::Create(v));
  return array;
}

}  // namespace

PDFSigner::PDFSigner() : logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFSigner")) {
  // The engine lives inside the lambda and advances with each call, which is why the lambda must
  // be mutable.
  random_ = [engine = std::mt19937(std::random_device{}())]() mutable {
    return static_cast<std::uint32_t>(engine());
  };
}

// Defined here because the header only forward-declares the types held by unique_ptr, and deleting
// them needs their full definitions.
PDFSigner::~PDFSigner() = default;

void PDFSigner::SetAppearance(const PDFSignatureAppearance& appearance) { appearance_ = appearance.Clone(); }

void PDFSigner::SetContentsByteSize(int size) {
  // Stored unchecked; a negative or too large size is rejected only in Validate.
  contentsByteSize_ = size;
  logger_->LogFormatA(PDFCoreLogger::kInfo, "ContentsByteSize updated to: %d", size);
}

void PDFSigner::SetRandomSource(std::function<std::uint32_t()> source) { random_ = std::move(source); }

void PDFSigner::Validate(PDFDoc* doc) {
  if (filter_.empty()) ThrowPDFCoreError(logger_.get(), 3, L"Filter is not set");
  if (subFilter_.empty()) ThrowPDFCoreError(logger_.get(), 3, L"SubFilter is not set");
  if (appearance_ == nullptr) ThrowPDFCoreError(logger_.get(), 3, L"Signature Appearance is NULL");
  // The reservation and its hexadecimal form must fit a PDF file's 32-bit offsets.
  const std::int64_t hexSize = 2 * (static_cast<std::int64_t>(contentsByteSize_) + 1) + 2;
  // Each reserved byte becomes two hexadecimal digits, plus two delimiters: a size of 8192 gives 2
  // * 8193 + 2 = 16388 characters. The sum is made in 64 bits so that it cannot overflow before
  // the comparison.
  if (contentsByteSize_ < 0 || doc->GetFileSize() + hexSize > INT32_MAX)
    ThrowPDFCoreError(logger_.get(), 3, L"ContentsByteSize is out of range");
  appearance_->Validate(doc);
}

PDFDictionary* PDFSigner::AcroForm(PDFDoc* doc) {
  PDFDictionary* root = doc->GetRoot(-1);
  PDFDictionary* form = ResolvePDFObj<PDFDictionary>(root->GetDictEntry(L"AcroForm"), doc);
  if (form != nullptr) return form;
  logger_->Debug(L"AcroForm doesn't exists - let's create it");
  form = AddNew(doc, std::make_unique<PDFDictionary>());
  root->SetDictEntry(L"AcroForm", CreateDirect(form), true);
  return form;
}

// Takes one more than the highest number found after the prefix, so gaps are not refilled:
// Signature_1 and Signature_3 lead to Signature_4.
std::wstring PDFSigner::FindFieldName(PDFDoc* doc, PDFArray& fields) {
  logger_->Debug(L"Let's find signature field name");
  std::set<std::wstring> used;
  for (std::uint32_t i = 0; i < fields.GetSize(); ++i) {
    PDFDictionary* field = ResolvePDFObj<PDFDictionary>(fields.GetEntry(i), doc);
    if (field == nullptr) continue;
    std::wstring name;
    try {
      name = GetPDFTextStringValue(field->GetDictEntry(L"T"), doc);
    } catch (const std::exception&) {
      continue;  // not a text string: names no field we could collide with
    }
    if (!name.empty()) used.insert(name);
  }
  const std::wstring prefix = GetFieldNamePrefix();
  std::uint32_t next = 1;
  for (const std::wstring& name : used) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::uint32_t value = LeadingNumber(name.substr(prefix.size()));
    // A value of 4294967295 wraps next to 0, so the result may be a name already in use.
    if (value >= next) next = value + 1;
  }
  std::wstring candidate = prefix + std::to_wstring(next);
  // A taken candidate (the counter wrapped round) gets random suffixes; every new
  // candidate is checked against all names in use.
  for (int attempt = 0; used.count(candidate) != 0; ++attempt) {
    // Suffixes pile up on the same candidate, as in Signature_0_57_9031; if it is still taken
    // after 20 of them, error 9 is thrown.
    if (attempt == kFieldNameAttempts)
      ThrowPDFCoreError(logger_.get(), 9,
                        L"Failed to generate unique field name 20 times!!! Something is wrong...");
    candidate += L"_" + std::to_wstring(random_() % 10000 + 1);
  }
  return candidate;
}

// The order matters: the field name is chosen before the new widget joins /Fields, so it is
// compared with existing fields only, and the save follows the last change to the form, widget and
// page.
PDFSignatureInfo PDFSigner::Prepare(PDFDoc* doc) {
  UpdateDocumentVersion(doc);
  PDFSignatureDictionary* dictionary = AddNew(doc, CreateSignatureDictionary());
  dictionary->SetSubFilter(subFilter_);
  dictionary->SetFilter(filter_);
  dictionary->SetByteRange(IntegerArray({kPlaceholder, kPlaceholder, kPlaceholder, kPlaceholder}));
  // One byte more than the configured size, the same count Validate reckons with. The zeros keep
  // the place of the signature value.
  dictionary->SetContents(ByteVector(static_cast<std::size_t>(contentsByteSize_) + 1, 0));

  PDFDictionary* form = AcroForm(doc);
  PDFArray* fields = ResolvePDFObj<PDFArray>(form->GetDictEntry(L"Fields"), doc);
  if (fields == nullptr) {
    logger_->Debug(L"Fields doesn't exists - let's create it");
    fields = AddNew(doc, std::make_unique<PDFArray>());
    form->SetDictEntry(L"Fields", CreateDirect(fields), true);
  }
  const std::wstring fieldName = FindFieldName(doc, *fields);

  PDFDictionary* widget = AddNew(doc, std::make_unique<PDFDictionary>());
  fields->Add(CreateDirect(widget));
  widget->SetDictEntry(L"FT", PDFName::Create(L"Sig"), true);
  widget->SetDictEntry(L"Type", PDFName::Create(L"Annot"), true);
  widget->SetDictEntry(L"Subtype", PDFName::Create(L"Widget"), true);
  widget->SetDictEntry(L"T", PDFLiteralString::Create(fieldName, PDFString::TextString), true);
  widget->SetDictEntry(L"V", CreateDirect(dictionary), true);
  widget->SetDictEntry(L"F", PDFInteger::Create(132), true);  // Print and Locked
  widget->SetDictEntry(L"Rect", appearance_->CreateSignatureRectangle(doc), true);
  auto appearanceDictionary = std::make_unique<PDFDictionary>();
  appearanceDictionary->SetDictEntry(L"N", CreateDirect(appearance_->PrepareAppearanceObj(doc)), true);
  widget->SetDictEntry(L"AP", std::move(appearanceDictionary), true);

  PDFInteger* sigFlags = nullptr;
  try {
    sigFlags = ResolvePDFObj<PDFInteger>(form->GetDictEntry(L"SigFlags"), doc);
  } catch (const PDFException&) {
    // An entry that cannot be resolved as an integer counts as missing and is replaced below.
    sigFlags = nullptr;
  }
  if (sigFlags == nullptr) {
    form->SetDictEntry(L"SigFlags", PDFInteger::Create(3), true);
    logger_->Debug(L"Creating SigFlags");
  } else if (sigFlags->GetValue() == 3) {
    logger_->Debug(L"SigFlags value unchanged");
  } else {
    logger_->Debug(L"Changing SigFlags value");
    // In the PDF standard, 3 combines SignaturesExist and AppendOnly. Changing the resolved
    // integer itself also covers an entry that refers to an indirect object.
    sigFlags->SetValue(3);
  }

  PDFPage* page = doc->GetPage(appearance_->GetSignaturePage(), -1);
  // The widget's /P has to refer to the page, which is possible only for an indirect object.
  if (page == nullptr || page->IsDirect())
    ThrowPDFCoreError(logger_.get(), 10, L"Requested page number not found");
  widget->SetDictEntry(L"P", CreateDirect(page), true);
  PDFArray* annots = ResolvePDFObj<PDFArray>(page->GetDictEntry(L"Annots"), doc);
  if (annots == nullptr) {
    annots = AddNew(doc, std::make_unique<PDFArray>());
    page->SetDictEntry(L"Annots", CreateDirect(annots), true);
  }
  annots->Add(CreateDirect(widget));

  doc->GetFile()->SaveChangesIncrementally(true, dictionary->GetObjectNumber());
  if (logger_->IsDebugEnabled())
    logger_->LogFormat(PDFCoreLogger::kDebug, L"Prepared signature dictionary: %ls",
                       dictionary->Dump(0, false).c_str());
  FixByteRange(doc, *dictionary);
  LogSettings();
  return PDFSignatureInfo(static_cast<std::int32_t>(doc->GetFile()->GetOutputSize()), dictionary, fieldName,
                          widget);
}

// The range covers the whole output except the /Contents string. With the string at offset 1000,
// 200 bytes long, in an output of 1500 bytes, the array becomes [0 1000 1200 300].
void PDFSigner::FixByteRange(PDFDoc* doc, PDFSignatureDictionary& dictionary) {
  PDFFile& file = *doc->GetFile();
  PDFObj* contents = dictionary.GetDictEntry(L"Contents");
  PDFArray* byteRange = dynamic_cast<PDFArray*>(dictionary.GetDictEntry(L"ByteRange"));
  const std::int64_t a = contents->GetByteOffset();
  const std::int64_t s = contents->GetByteSize();
  const std::int64_t total = file.GetOutputSize();
  // Size and offset are read before the array is emptied, because they describe the placeholder as
  // saved.
  const std::int32_t placeholderSize = byteRange->GetByteSize();
  const std::int32_t at = byteRange->GetByteOffset();
  byteRange->SetValue({});
  for (std::int64_t v : {std::int64_t{0}, a, a + s, total - a - s})
    byteRange->Add(PDFInteger::Create(static_cast<std::int32_t>(v)));
  ByteVector text;
  std::int32_t running = at;
  byteRange->Encode(text, running);
  if (static_cast<std::int64_t>(text.size()) > placeholderSize || at < 0 ||
      static_cast<std::int64_t>(at) + placeholderSize > total)
    ThrowPDFCoreError(logger_.get(), 70,
                      L"New byterange is larger than prepared byterange - something is very wrong");
  // Blanks after the array fill the rest of the placeholder, so no later byte moves and the
  // offsets already written in the file stay valid.
  text.resize(static_cast<std::size_t>(placeholderSize), ' ');
  byteRange->SetByteSize(placeholderSize);
  file.OverwriteOutput(at, text.data(), text.size());
  // The saved bytes already hold the dictionary as it now stands.
  dictionary.ClearDirty();
  if (logger_->IsDebugEnabled())
    logger_->LogFormat(PDFCoreLogger::kDebug, L"New byteRange array: %ls", byteRange->Dump(0, true).c_str());
}

}  // namespace QORPDFCoreLib
