#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFTypeDetectKeys.h"

namespace QORPDFCoreLib {

// Value tests of the typed dictionaries; references are followed through doc. Once the
// class is right, a PDF core error while the value is read makes the test answer false;
// the class test's own errors (a reference chain that is too long) pass through.
bool IsNameWithValue(const PDFObj* value, PDFDoc* doc, const wchar_t* expected);
bool IsRectangleValue(const PDFObj* value, PDFDoc* doc);
bool IsNameValue(const PDFObj* value, PDFDoc* doc);
bool IsIntegerValue(const PDFObj* value, PDFDoc* doc);
bool IsNumberValue(const PDFObj* value, PDFDoc* doc);
bool IsStringValue(const PDFObj* value, PDFDoc* doc);
bool IsArrayValue(const PDFObj* value, PDFDoc* doc);
bool IsDictionaryValue(const PDFObj* value, PDFDoc* doc);
bool IsBooleanValue(const PDFObj* value, PDFDoc* doc);

// Every listed key is present and every entry passes the dictionary's own IsAllowedEntry.
bool EntriesAllowedAndPresent(const PDFDictionary& dictionary, const PDFEntryMap& entries,
                              std::initializer_list<const wchar_t*> required);
// The same with the rule's required keys (its /Type name is left to IsAllowedEntry).
bool EntriesAllowedAndPresent(const PDFDictionary& dictionary, const PDFEntryMap& entries,
                              const PDFKeyRule& rule);

bool KeyIsOneOf(const std::wstring& key, std::initializer_list<const wchar_t*> keys);
// The same for keys written in place (their lengths known at compile time).
bool KeyIsOneOf(const std::wstring& key, std::initializer_list<std::wstring_view> keys);

}  // namespace QORPDFCoreLib
