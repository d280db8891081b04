/*
 * Decides what an encryption dictionary may contain and fills in the entries it must have. The
 * general class checks the keys common to such dictionaries, and the standard handler's class
 * first asks it and then adds narrower checks of its own. IsAllowedEntry judges a single value,
 * while MatchesEntries tests a whole entry map against the key rule of its class. The constructors
 * put the mandatory keys in place, so a new object has them before real values are set.
 */
#include "pdfcore/PDFEncryptionDictionary.h"

#include "pdfcore/PDFEntryRules.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFString.h"

namespace QORPDFCoreLib {

using namespace std::string_view_literals;

PDFEncryptionDictionary::PDFEncryptionDictionary(std::int32_t byteOffset, std::int32_t byteSize,
                                                 const PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token) {
  SetDictEntryInternal(L"Filter", PDFName::Create(L""), true);
  logger_ = std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFEncryptionDictionary");
}

// Copies the entries of any dictionary without checking them here. The logger is held by a
// unique_ptr and can't be copied, so every copy makes its own.
PDFEncryptionDictionary::PDFEncryptionDictionary(const PDFDictionary& other)
    : PDFDictionary(other), logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFEncryptionDictionary")) {}

PDFEncryptionDictionary::PDFEncryptionDictionary(const PDFEncryptionDictionary& other)
    : PDFDictionary(other), logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFEncryptionDictionary")) {}

PDFEncryptionDictionary::~PDFEncryptionDictionary() = default;

std::unique_ptr<PDFObj> PDFEncryptionDictionary::Clone() const {
  return std::make_unique<PDFEncryptionDictionary>(*this);
}

bool PDFEncryptionDictionary::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFDictionary::IsAllowedEntry(key, value)) return false;
  PDFDoc* doc = GetDoc();
  if (KeyIsOneOf(key, {L"Filter", L"SubFilter", L"StrF", L"StmF", L"EFF"})) return IsNameValue(value, doc);
  if (key == L"V"sv) return IsIntegerValue(value, doc);
  if (key == L"Length"sv) {
    if (!IsIntegerValue(value, doc)) return false;
    // The value may be a reference, so it is resolved before the test; if that throws a
    // PDFException, the entry counts as not allowed. 128 passes because 128 % 8 is 0, while 100
    // leaves 4 and is refused. Zero passes too, so this is no check of the range.
    try {
      return ResolvePDFObj<PDFInteger>(const_cast<PDFObj*>(value), doc)->GetValue() % 8 == 0;
    } catch (const PDFException&) {
      return false;
    }
  }
  if (key == L"CF"sv) return IsDictionaryValue(value, doc);
  // Keys without a rule here are accepted once the base class has allowed them.
  return true;
}

bool PDFEncryptionDictionary::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

const PDFKeyRule& PDFEncryptionDictionary::KeyRule() {
  // Built on the first call and then shared, so the returned reference stays valid.
  static const PDFKeyRule rule({L"Filter"});
  return rule;
}

bool PDFEncryptionDictionary::IsMandatoryEntry(const std::wstring& key) const { return key == L"Filter"sv; }

PDFStandardEncryptionDictionary::PDFStandardEncryptionDictionary(std::int32_t byteOffset,
                                                                 std::int32_t byteSize, const PDFToken* token)
    : PDFEncryptionDictionary(byteOffset, byteSize, token) {
  // Replaces the /Filter that the base constructor set. The other four values are placeholders
  // that make the mandatory keys present.
  SetDictEntryInternal(L"Filter", PDFName::Create(L"Standard"), true);
  SetDictEntryInternal(L"R", PDFInteger::Create(0), true);
  SetDictEntryInternal(L"O", PDFHexString::Create({}), true);
  SetDictEntryInternal(L"U", PDFHexString::Create({}), true);
  SetDictEntryInternal(L"P", PDFInteger::Create(0), true);
}

// Without this override, a clone would be a plain PDFEncryptionDictionary and lose the stricter
// checks.
std::unique_ptr<PDFObj> PDFStandardEncryptionDictionary::Clone() const {
  return std::make_unique<PDFStandardEncryptionDictionary>(*this);
}

bool PDFStandardEncryptionDictionary::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  // The base goes first, so this class can only narrow the rules: a /Length of 100 is refused here
  // as well.
  if (!PDFEncryptionDictionary::IsAllowedEntry(key, value)) return false;
  PDFDoc* doc = GetDoc();
  if (key == L"Filter"sv) return IsNameWithValue(value, doc, L"Standard");
  if (key == L"O"sv || key == L"U"sv) return IsStringValue(value, doc);
  if (key == L"R"sv || key == L"P"sv) return IsIntegerValue(value, doc);
  if (key == L"EncryptMetadata"sv) return IsBooleanValue(value, doc);
  return true;
}

// The base's check (a /Filter and every value allowed) and these keys, tested in one pass.
bool PDFStandardEncryptionDictionary::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

const PDFKeyRule& PDFStandardEncryptionDictionary::KeyRule() {
  static const PDFKeyRule rule({L"Filter", L"R", L"O", L"U", L"P"});
  return rule;
}

bool PDFStandardEncryptionDictionary::IsMandatoryEntry(const std::wstring& key) const {
  // The same keys as in KeyRule; a change to one list has to be made in the other too.
  return KeyIsOneOf(key, {L"Filter", L"R", L"O", L"U", L"P"});
}

}  // namespace QORPDFCoreLib
