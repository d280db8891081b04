/*
 * Gives three kinds of PDF dictionary their entry rules: linearization parameters, file
 * specifications and signature references. IsAllowedEntry judges one key and value once the base
 * class has accepted them, and lets through keys it has no rule for. MatchesEntries hands a whole
 * entry map, with the class's KeyRule, to EntriesAllowedAndPresent to tell whether the map fits
 * the type. IsMandatoryEntry and KeyRule both state the required keys and must agree. The first
 * two types also fill in their required entries when built from scratch.
 */
#include "pdfcore/PDFOtherDictionaries.h"

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFEntryRules.h"
#include "pdfcore/PDFResolve.h"

namespace QORPDFCoreLib {

using namespace std::string_view_literals;

namespace {

// Feeds both KeyRule and IsMandatoryEntry, so the two stay in step. /P is left out because it is
// optional, though IsAllowedEntry still wants an integer for it. At namespace scope the list's
// backing array lasts as long as the program; a list kept from inside a function would not.
const std::initializer_list<const wchar_t*> kLinearizationKeys = {L"Linearized", L"L", L"H", L"O",
                                                                  L"E",          L"N", L"T"};

}  // namespace

// ---- PDFLinearizationParameterDictionary ----
PDFLinearizationParameterDictionary::PDFLinearizationParameterDictionary(std::int32_t byteOffset,
                                                                         std::int32_t byteSize,
                                                                         const PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token) {
  // The seven required keys get placeholders of the types IsAllowedEntry asks for, 0 or a fresh
  // array, so none is missing from a new dictionary. The real values have to be set afterwards.
  for (const wchar_t* key : {L"Linearized", L"L"}) SetDictEntryInternal(key, PDFInteger::Create(0), true);
  SetDictEntryInternal(L"H", std::make_unique<PDFArray>(), true);
  for (const wchar_t* key : {L"O", L"E", L"N", L"T"}) SetDictEntryInternal(key, PDFInteger::Create(0), true);
  logger_ = std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFLinearizationParameterDictionary");
}

// Sets no placeholders, unlike the constructor above: a required key that other lacks is not
// filled in.
PDFLinearizationParameterDictionary::PDFLinearizationParameterDictionary(const PDFDictionary& other)
    : PDFDictionary(other),
      logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFLinearizationParameterDictionary")) {}

// Written out because logger_ is a unique_ptr, which would make a defaulted copy constructor
// deleted. The copy gets its own logger.
PDFLinearizationParameterDictionary::PDFLinearizationParameterDictionary(
    const PDFLinearizationParameterDictionary& other)
    : PDFDictionary(other),
      logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFLinearizationParameterDictionary")) {}

PDFLinearizationParameterDictionary::~PDFLinearizationParameterDictionary() = default;

std::unique_ptr<PDFObj> PDFLinearizationParameterDictionary::Clone() const {
  return std::make_unique<PDFLinearizationParameterDictionary>(*this);
}

bool PDFLinearizationParameterDictionary::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFDictionary::IsAllowedEntry(key, value)) return false;
  PDFDoc* doc = GetDoc();
  if (KeyIsOneOf(key, {L"L", L"O", L"E", L"N", L"T", L"P"})) return IsIntegerValue(value, doc);
  if (key == L"H"sv) return IsArrayValue(value, doc);
  if (key == L"Linearized"sv) return IsNumberValue(value, doc);
  return true;
}

bool PDFLinearizationParameterDictionary::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

const PDFKeyRule& PDFLinearizationParameterDictionary::KeyRule() {
  // Unlike the other two classes, this one names no /Type: a linearization dictionary is
  // recognised by its keys and their values. The rule is built on the first call and then shared
  // by all instances.
  static const PDFKeyRule rule(kLinearizationKeys);
  return rule;
}

bool PDFLinearizationParameterDictionary::IsMandatoryEntry(const std::wstring& key) const {
  return KeyIsOneOf(key, kLinearizationKeys);
}

// ---- PDFFileSpecificationDictionary ----
PDFFileSpecificationDictionary::PDFFileSpecificationDictionary(std::int32_t byteOffset, std::int32_t byteSize,
                                                               const PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token) {
  // /Type is the one key IsMandatoryEntry asks for, so this entry is enough; /F, /UF and /EF are
  // left to the caller.
  SetDictEntryInternal(L"Type", PDFName::Create(L"Filespec"), true);
  logger_ = std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFFileSpecificationDictionary");
}

PDFFileSpecificationDictionary::PDFFileSpecificationDictionary(const PDFDictionary& other)
    : PDFDictionary(other),
      logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFFileSpecificationDictionary")) {}

PDFFileSpecificationDictionary::PDFFileSpecificationDictionary(const PDFFileSpecificationDictionary& other)
    : PDFDictionary(other),
      logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFFileSpecificationDictionary")) {}

PDFFileSpecificationDictionary::~PDFFileSpecificationDictionary() = default;

std::unique_ptr<PDFObj> PDFFileSpecificationDictionary::Clone() const {
  return std::make_unique<PDFFileSpecificationDictionary>(*this);
}

bool PDFFileSpecificationDictionary::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFDictionary::IsAllowedEntry(key, value)) return false;
  PDFDoc* doc = GetDoc();
  if (key == L"Type"sv) return IsNameWithValue(value, doc, L"Filespec");
  // These keys are optional, but one that is present with a value of another type makes the entry
  // refused.
  if (KeyIsOneOf(key, {L"UF", L"Desc", L"F"})) return IsStringValue(value, doc);
  if (KeyIsOneOf(key, {L"EF", L"RF", L"CI"})) return IsDictionaryValue(value, doc);
  return true;
}

bool PDFFileSpecificationDictionary::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

const PDFKeyRule& PDFFileSpecificationDictionary::KeyRule() {
  static const PDFKeyRule rule({L"Type"}, L"Filespec");
  return rule;
}

bool PDFFileSpecificationDictionary::IsMandatoryEntry(const std::wstring& key) const {
  return key == L"Type"sv;
}

// ---- PDFSignatureReferenceDictionary ----
bool PDFSignatureReferenceDictionary::ShouldDecryptEntry(const std::wstring& key) const {
  // The digest's bytes have to stay as they are stored, while strings under other keys are
  // decrypted as usual.
  return key != L"DigestValue"sv;
}

bool PDFSignatureReferenceDictionary::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFDictionary::IsAllowedEntry(key, value)) return false;
  PDFDoc* doc = GetDoc();
  if (key == L"TransformMethod"sv || key == L"DigestMethod"sv) return IsNameValue(value, doc);
  // /Type may be absent, as IsMandatoryEntry does not ask for it, but a value given here must be
  // SigRef.
  if (key == L"Type"sv) return IsNameWithValue(value, doc, L"SigRef");
  if (key == L"DigestValue"sv) return IsStringValue(value, doc);
  if (key == L"DigestLocation"sv) return IsArrayValue(value, doc);
  if (key == L"TransformParams"sv) return IsDictionaryValue(value, doc);
  return true;
}

bool PDFSignatureReferenceDictionary::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

const PDFKeyRule& PDFSignatureReferenceDictionary::KeyRule() {
  // The same three keys are spelled out again in IsMandatoryEntry, so change both together.
  static const PDFKeyRule rule({L"TransformMethod", L"DigestValue", L"DigestLocation"}, L"SigRef");
  return rule;
}

bool PDFSignatureReferenceDictionary::IsMandatoryEntry(const std::wstring& key) const {
  return KeyIsOneOf(key, {L"TransformMethod", L"DigestValue", L"DigestLocation"});
}

}  // namespace QORPDFCoreLib
