/*
 * Answers yes-or-no questions about PDF values and dictionary entries. The value tests check a
 * value's class, and two of them then read the resolved object to compare a name or examine an
 * array. The dictionary checks combine required keys with IsAllowedEntry, and the key tests search
 * a short list. Nothing is kept between calls.
 */
#include "pdfcore/PDFEntryRules.h"

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFString.h"

namespace QORPDFCoreLib {
namespace {

// The tests take const values but hand IsTypeof and ResolvePDFObj a non-const pointer; the cast
// copies nothing.
PDFObj* Mutable(const PDFObj* value) { return const_cast<PDFObj*>(value); }

}  // namespace

bool IsNameWithValue(const PDFObj* value, PDFDoc* doc, const wchar_t* expected) {
  if (!IsTypeof<PDFName>(Mutable(value), doc)) return false;
  try {
    return ResolvePDFObj<PDFName>(Mutable(value), doc)->GetValue() == expected;
  } catch (const PDFException&) {
    return false;
  }
}

bool IsRectangleValue(const PDFObj* value, PDFDoc* doc) {
  if (!IsTypeof<PDFArray>(Mutable(value), doc)) return false;
  try {
    return ResolvePDFObj<PDFArray>(Mutable(value), doc)->IsRectangle();
  } catch (const PDFException&) {
    return false;
  }
}

bool IsNameValue(const PDFObj* value, PDFDoc* doc) { return IsTypeof<PDFName>(Mutable(value), doc); }
bool IsIntegerValue(const PDFObj* value, PDFDoc* doc) { return IsTypeof<PDFInteger>(Mutable(value), doc); }
bool IsNumberValue(const PDFObj* value, PDFDoc* doc) {
  // The real test runs only when the integer test fails.
  return IsTypeof<PDFInteger>(Mutable(value), doc) || IsTypeof<PDFReal>(Mutable(value), doc);
}
bool IsStringValue(const PDFObj* value, PDFDoc* doc) { return IsTypeof<PDFString>(Mutable(value), doc); }
bool IsArrayValue(const PDFObj* value, PDFDoc* doc) { return IsTypeof<PDFArray>(Mutable(value), doc); }
bool IsDictionaryValue(const PDFObj* value, PDFDoc* doc) {
  return IsTypeof<PDFDictionary>(Mutable(value), doc);
}
bool IsBooleanValue(const PDFObj* value, PDFDoc* doc) { return IsTypeof<PDFBoolean>(Mutable(value), doc); }

namespace {

// The keys are looked up first: a dictionary that lacks one is no match without its values
// being tested (which may read referenced objects).
template <typename Keys>
bool AllowedAndPresent(const PDFDictionary& dictionary, const PDFEntryMap& entries, const Keys& required) {
  for (const wchar_t* key : required)
    if (entries.find(key) == entries.end()) return false;
  // Entries beyond the required ones are tested too, so one refused optional key fails the whole
  // dictionary; an empty map with no required keys passes.
  for (const auto& [key, value] : entries)
    if (!dictionary.IsAllowedEntry(key, value.get())) return false;
  return true;
}

}  // namespace

bool EntriesAllowedAndPresent(const PDFDictionary& dictionary, const PDFEntryMap& entries,
                              std::initializer_list<const wchar_t*> required) {
  return AllowedAndPresent(dictionary, entries, required);
}

bool EntriesAllowedAndPresent(const PDFDictionary& dictionary, const PDFEntryMap& entries,
                              const PDFKeyRule& rule) {
  return AllowedAndPresent(dictionary, entries, rule.Required());
}

bool KeyIsOneOf(const std::wstring& key, std::initializer_list<const wchar_t*> keys) {
  for (const wchar_t* k : keys)
    if (key == k) return true;
  return false;
}

// A braced list of plain literals picks the overload above, because array to pointer beats the
// conversion to a view; elements such as L"Type"sv come here.
bool KeyIsOneOf(const std::wstring& key, std::initializer_list<std::wstring_view> keys) {
  for (std::wstring_view k : keys)
    if (key == k) return true;
  return false;
}

}  // namespace QORPDFCoreLib
