/*
 * Builds, checks and encodes the dictionary that holds a PDF signature. The base class supplies
 * value checks, accessors and encoding, while two concrete kinds, ordinary signatures and document
 * timestamps, add their /Type rule and mandatory keys. Each concrete constructor fills in
 * placeholder entries, which the setters replace after checking that the object is editable. The
 * size given to /Contents matters later: PDFSignatureInfo overwrites that hex string in place once
 * the signature exists, so its encoded length must not change.
 */
#include "pdfcore/PDFSignatureDictionary.h"

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFByteRange.h"
#include "pdfcore/PDFEntryCodec.h"
#include "pdfcore/PDFEntryRules.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFSingleTypeArray.h"
#include "pdfcore/PDFString.h"

namespace QORPDFCoreLib {

using namespace std::string_view_literals;

namespace {

constexpr const char* kClass = "PDFSignatureDictionary";

// Type is mandatory for a document timestamp but not here, so IsMandatoryEntry answers false for
// it on an ordinary signature.
const std::initializer_list<const wchar_t*> kStandardMandatory = {L"Filter", L"Contents", L"ByteRange"};
const std::initializer_list<const wchar_t*> kDocTSMandatory = {L"Filter", L"Contents", L"ByteRange",
                                                               L"SubFilter", L"Type"};

}  // namespace

PDFSignatureDictionary::PDFSignatureDictionary(std::int32_t byteOffset, std::int32_t byteSize,
                                               const PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token) {}

// The placeholders already have the kinds of object that IsAllowedEntry looks for: a name, a hex
// string and an array holding one empty range.
void PDFSignatureDictionary::SetRequiredEntries() {
  SetDictEntryInternal(L"Filter", PDFName::Create(L""), true);
  SetDictEntryInternal(L"Contents", PDFHexString::Create({}), true);
  auto byteRange = std::make_unique<PDFIntegerArray>();
  byteRange->Add(0).Add(0);
  SetDictEntryInternal(L"ByteRange", std::move(byteRange), true);
}

// The dictionary is built in a local buffer that replaces output at the end, so earlier content of
// output is dropped, and an exception from an entry leaves output untouched. Entries with a null
// value are left out.
void PDFSignatureDictionary::Encode(ByteVector& output, std::int32_t& offset, bool encrypt) {
  if (!isEditable()) ThrowPDFException(21, L"Object is not editable", kClass, "Encode");
  const std::int32_t start = offset;
  // The opening "<<" takes two bytes: with offset 100 the first entry starts at 102.
  std::int32_t running = offset + 2;
  ByteVector result = {'<', '<'};
  PDFObj* date = nullptr;
  for (const auto& [key, value] : GetEntries()) {
    if (value == nullptr) continue;
    if (key == L"M"sv) {
      date = value.get();
      continue;
    }
    // /Contents stays unencrypted even when encrypt is true. WriteContentsInPlace later encodes it
    // again with encryption off, and both forms must have the same size.
    AppendNamedEntry(result, running, key, *value, encrypt && ShouldDecryptEntry(key));
  }
  // Written last, so that the entries before it keep their places whatever the date.
  if (date != nullptr) AppendNamedEntry(result, running, L"M", *date, encrypt && ShouldDecryptEntry(L"M"));
  result.push_back('>');
  result.push_back('>');
  output = std::move(result);
  RecordEncoded(output, start, offset);
}

bool PDFSignatureDictionary::ShouldDecryptEntry(const std::wstring& key) const {
  return key != L"Contents"sv;
}

// The general dictionary rules come first and can only be narrowed here. Keys without a rule of
// their own pass once the base class has accepted them.
bool PDFSignatureDictionary::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFDictionary::IsAllowedEntry(key, value)) return false;
  PDFDoc* doc = GetDoc();
  auto* v = const_cast<PDFObj*>(value);
  if (key == L"Filter"sv || key == L"SubFilter"sv) return IsNameValue(value, doc);
  if (key == L"Contents"sv) return IsTypeof<PDFHexString>(v, doc);
  if (key == L"ByteRange"sv) {
    // A value that cannot be resolved makes the entry not allowed, so the exception does not
    // escape from a yes-or-no check.
    try {
      PDFArray* array = ResolvePDFObj<PDFArray>(v, doc, 0, true, true);
      return array != nullptr && array->IsByteRangeArray();
    } catch (const PDFException&) {
      return false;
    }
  }
  if (KeyIsOneOf(key, {L"Name", L"Location", L"Reason", L"ContactInfo", L"M"}))
    return IsStringValue(value, doc);
  return true;
}

// A failure while examining the value counts as a mismatch, so the IsAllowedEntry overrides get
// false and no PDFException.
bool PDFSignatureDictionary::HasTypeName(const PDFObj* value, const wchar_t* typeName) const {
  try {
    return IsNameWithValue(value, GetDoc(), typeName);
  } catch (const PDFException&) {
    return false;
  }
}

// The length of this value is also the space reserved for the signature, which PDFSignatureInfo
// uses in its coverage and size checks.
ByteVector PDFSignatureDictionary::GetContentsValue() const {
  PDFHexString* contents = GetContents();
  if (contents == nullptr)
    throw PDFException(L"Contents entry doesn't exist", kClass, "GetContentsValue", nullptr);
  return contents->GetByteString();
}

PDFHexString* PDFSignatureDictionary::GetContents() const {
  return ResolvePDFObj<PDFHexString>(GetDictEntry(L"Contents"), GetDoc());
}

std::wstring PDFSignatureDictionary::GetSubFilter() const {
  return GetNameValueOrEmpty(GetDictEntry(L"SubFilter"), GetDoc());
}

std::int64_t PDFSignatureDictionary::GetM() const {
  PDFObj* date = GetDictEntry(L"M");
  if (date == nullptr) throw PDFException(L"M entry doesn't exist", kClass, "GetM", nullptr);
  return GetPDFDateValue(date, GetDoc());
}

// CheckCoverage and CheckedRanges call CheckConsistency on the result themselves before they rely
// on the pairs.
PDFByteRange PDFSignatureDictionary::GetByteRangeValue() const {
  PDFObj* byteRange = GetDictEntry(L"ByteRange");
  if (byteRange == nullptr)
    throw PDFException(L"ByteRange entry doesn't exist", kClass, "GetByteRangeValue", nullptr);
  return PDFByteRange(byteRange, GetDoc());
}

// Takes the name of the public setter so that the exception points to the call that failed and not
// to this helper.
void PDFSignatureDictionary::RequireEditableSetter(const char* method) const {
  if (!isEditable()) throw PDFException(L"Object is not editable", kClass, method, nullptr);
}

// The array is taken over by value, so the caller has given it up even when the entry is refused.
// The original exception is attached as the cause.
void PDFSignatureDictionary::SetByteRange(std::unique_ptr<PDFArray> byteRange) {
  RequireEditableSetter("SetByteRange");
  try {
    SetDictEntry(L"ByteRange", std::move(byteRange), true);
  } catch (const PDFException& e) {
    throw PDFException(L"Can't set ByteRange", "PDFDictionary", "SetDictEntry<>", &e);
  }
}

// The number of bytes fixes the reservation: 8192 placeholder bytes become 2 x 8192 + 2 = 16386
// characters of "<...>", and a signature of at most 8191 bytes is accepted later.
void PDFSignatureDictionary::SetContents(const ByteVector& bytes) {
  RequireEditableSetter("SetContents");
  SetDictEntry(L"Contents", bytes, true);
}

void PDFSignatureDictionary::SetFilter(const std::wstring& name) {
  RequireEditableSetter("SetFilter");
  SetDictEntry(L"Filter", name, true);
}

void PDFSignatureDictionary::SetSubFilter(const std::wstring& name) {
  RequireEditableSetter("SetSubFilter");
  SetDictEntry(L"SubFilter", name, true);
}

// Creating the string and storing it share one try block, so a failure in either is reported as
// "Can't set M".
void PDFSignatureDictionary::SetM(const std::wstring& date) {
  RequireEditableSetter("SetM");
  try {
    SetDictEntry(L"M", PDFLiteralString::Create(date, PDFString::ASCIIString), true);
  } catch (const PDFException&) {
    throw PDFException(L"Can't set M", kClass, "SetM", nullptr);
  }
}

void PDFSignatureDictionary::SetText(const wchar_t* key, const std::wstring& text, const char* method) {
  RequireEditableSetter(method);
  SetDictEntryString(key, text, PDFString::TextString, true);
}

void PDFSignatureDictionary::SetName(const std::wstring& text) { SetText(L"Name", text, "SetName"); }
void PDFSignatureDictionary::SetReason(const std::wstring& text) { SetText(L"Reason", text, "SetReason"); }
void PDFSignatureDictionary::SetLocation(const std::wstring& text) {
  SetText(L"Location", text, "SetLocation");
}
void PDFSignatureDictionary::SetContactInfo(const std::wstring& text) {
  SetText(L"ContactInfo", text, "SetContactInfo");
}

// ---- PDFStandardSignatureDictionary ----
PDFStandardSignatureDictionary::PDFStandardSignatureDictionary(std::int32_t byteOffset, std::int32_t byteSize,
                                                               const PDFToken* token)
    : PDFSignatureDictionary(byteOffset, byteSize, token) {
  // Called here and not in the base constructor, where the virtual call would reach only the base
  // version and leave out /Type. Copies made by Clone skip this step and keep their own entries.
  SetRequiredEntries();
}

std::unique_ptr<PDFObj> PDFStandardSignatureDictionary::Clone() const {
  return std::make_unique<PDFStandardSignatureDictionary>(*this);
}

bool PDFStandardSignatureDictionary::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFSignatureDictionary::IsAllowedEntry(key, value)) return false;
  return key != L"Type"sv || HasTypeName(value, L"Sig");
}

bool PDFStandardSignatureDictionary::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

// Built on first use and then shared by all instances, so the returned reference stays valid.
const PDFKeyRule& PDFStandardSignatureDictionary::KeyRule() {
  static const PDFKeyRule rule(kStandardMandatory, L"Sig");
  return rule;
}

bool PDFStandardSignatureDictionary::IsMandatoryEntry(const std::wstring& key) const {
  return KeyIsOneOf(key, kStandardMandatory);
}

void PDFStandardSignatureDictionary::SetRequiredEntries() {
  PDFSignatureDictionary::SetRequiredEntries();
  SetDictEntryInternal(L"Type", PDFName::Create(L"Sig"), true);
}

// ---- PDFDocTSSignatureDictionary ----
PDFDocTSSignatureDictionary::PDFDocTSSignatureDictionary(std::int32_t byteOffset, std::int32_t byteSize,
                                                         const PDFToken* token)
    : PDFSignatureDictionary(byteOffset, byteSize, token) {
  SetRequiredEntries();
}

std::unique_ptr<PDFObj> PDFDocTSSignatureDictionary::Clone() const {
  return std::make_unique<PDFDocTSSignatureDictionary>(*this);
}

// Adds a test for /Type only. A different /SubFilter name is not refused by this override;
// ETSI.RFC3161 is just the value SetRequiredEntries starts with.
bool PDFDocTSSignatureDictionary::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFSignatureDictionary::IsAllowedEntry(key, value)) return false;
  return key != L"Type"sv || HasTypeName(value, L"DocTimeStamp");
}

bool PDFDocTSSignatureDictionary::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

const PDFKeyRule& PDFDocTSSignatureDictionary::KeyRule() {
  static const PDFKeyRule rule(kDocTSMandatory, L"DocTimeStamp");
  return rule;
}

bool PDFDocTSSignatureDictionary::IsMandatoryEntry(const std::wstring& key) const {
  return KeyIsOneOf(key, kDocTSMandatory);
}

// The base entries are set first, then the two keys that a timestamp needs in addition.
void PDFDocTSSignatureDictionary::SetRequiredEntries() {
  PDFSignatureDictionary::SetRequiredEntries();
  SetDictEntryInternal(L"Type", PDFName::Create(L"DocTimeStamp"), true);
  SetDictEntryInternal(L"SubFilter", PDFName::Create(L"ETSI.RFC3161"), true);
}

}  // namespace QORPDFCoreLib
