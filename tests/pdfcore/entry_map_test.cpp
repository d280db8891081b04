#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "PdfTestSupport.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFEntryMap.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFPrimitives.h"

using namespace QORPDFCoreLib;

namespace {

std::unique_ptr<PDFObj> Parse(const std::string& text) {
  std::istringstream in(text);
  PDFObjectParser parser(&in, nullptr);
  return parser.ParseObjectAt(0, false);
}

std::vector<std::wstring> Keys(const PDFEntryMap& entries) {
  std::vector<std::wstring> keys;
  for (const auto& [key, value] : entries) keys.push_back(key);
  return keys;
}

std::int32_t IntegerAt(const PDFDictionary& dict, const std::wstring& key) {
  auto* value = dynamic_cast<PDFInteger*>(dict.GetDictEntry(key));
  return value != nullptr ? value->GetValue() : -1;
}

struct ParsedCase {
  const char* text;
  std::vector<std::wstring> keys;  // in the order listed and written
  const char* encoded;
};

// Keys sort by code unit whatever their source, and a key given twice keeps its last value.
TEST(EntryMapTest, ParsedDictionariesListKeysInOrderWithTheLastValueOfARepeatedKey) {
  const ParsedCase cases[] = {
      {"<</Type /Page /Zz 1 /A 2 /Type /Pages>>", {L"A", L"Type", L"Zz"}, "<</A 2/Type /Pages/Zz 1>>"},
      {"<</e 1 /#E9t 2 /E 3 /F1 4 /Font 5>>",
       {L"E", L"F1", L"Font", L"e", L"\xE9t"},
       "<</E 3/F1 4/Font 5/e 1/#e9t 2>>"},
      {"<</A 1 /AB 2 /A 3 /AB 4 /A 5>>", {L"A", L"AB"}, "<</A 5/AB 4>>"},
      {"<</ 1 /Length 2 /AVeryLongKeyThatNoTableHolds 3>>",
       {L"", L"AVeryLongKeyThatNoTableHolds", L"Length"},
       "<</ 1/AVeryLongKeyThatNoTableHolds 3/Length 2>>"},
  };
  for (const ParsedCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<PDFObj> obj = Parse(c.text);
    auto* dict = dynamic_cast<PDFDictionary*>(obj.get());
    ASSERT_NE(nullptr, dict);
    EXPECT_EQ(c.keys, Keys(dict->GetEntries()));
    EXPECT_EQ(c.encoded, pdftest::Encoded(*dict));
  }
}

// Keys are compared up to their first NUL: a later "A" is the same key as an earlier "A#00x",
// which keeps its text and takes the later value.
TEST(EntryMapTest, AKeyWithANulIsTheSameKeyAsItsPrefix) {
  std::unique_ptr<PDFObj> obj = Parse("<</A#00x 1 /B 2 /A 3>>");
  auto* dict = dynamic_cast<PDFDictionary*>(obj.get());
  ASSERT_NE(nullptr, dict);
  ASSERT_EQ(2u, dict->GetSize());
  EXPECT_EQ(std::wstring(L"A\0x", 3), dict->GetEntries().begin()->first.Text());
  EXPECT_EQ(3, IntegerAt(*dict, L"A"));
  EXPECT_EQ(3, IntegerAt(*dict, std::wstring(L"A\0y", 3)));
}

// Thousands of distinct keys given in falling order, each twice: every key is found with its
// second value, and the entries come out in rising order.
TEST(EntryMapTest, ALargeDictionaryIsSortedAndEveryKeyIsFound) {
  constexpr int kKeys = 5000;
  std::string text = "<<";
  for (int round = 0; round < 2; ++round)
    for (int i = kKeys - 1; i >= 0; --i)
      text += " /K" + std::to_string(i) + " " + std::to_string(i + round * kKeys);
  text += " >>";
  std::unique_ptr<PDFObj> obj = Parse(text);
  auto* dict = dynamic_cast<PDFDictionary*>(obj.get());
  ASSERT_NE(nullptr, dict);
  ASSERT_EQ(static_cast<std::size_t>(kKeys), dict->GetSize());
  std::vector<std::wstring> keys = Keys(dict->GetEntries());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), PDFKeyLess()));
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(i + kKeys, IntegerAt(*dict, L"K" + std::to_wstring(i))) << i;
  EXPECT_EQ(nullptr, dict->GetDictEntry(L"K5000"));
}

// Entries set, replaced and removed through the dictionary, with shared, owned and wide keys;
// a copy stays whole after the original is gone.
TEST(EntryMapTest, EditsAndCopiesKeepKeysAndValues) {
  auto dict = std::make_unique<PDFDictionary>();
  dict->SetDictEntry(L"Type", std::wstring(L"Page"));
  dict->SetDictEntry(L"Zebra", 1);
  dict->SetDictEntry(L"\x041A\x043B\x044E\x0447", 2);  // code units above 0xFF sort last
  dict->SetDictEntry(L"Count", 3);
  dict->SetDictEntry(L"Zebra", 4);
  EXPECT_EQ((std::vector<std::wstring>{L"Count", L"Type", L"Zebra", L"\x041A\x043B\x044E\x0447"}),
            Keys(dict->GetEntries()));
  EXPECT_EQ(4, IntegerAt(*dict, L"Zebra"));
  std::unique_ptr<PDFObj> removed = dict->Remove(L"Count");
  ASSERT_NE(nullptr, removed);
  EXPECT_EQ(3, dynamic_cast<PDFInteger*>(removed.get())->GetValue());
  dict->Delete(L"Type");
  EXPECT_EQ(nullptr, dict->GetDictEntry(L"Type"));

  std::unique_ptr<PDFObj> copy = dict->Clone();
  dict.reset();
  auto* copied = dynamic_cast<PDFDictionary*>(copy.get());
  ASSERT_NE(nullptr, copied);
  EXPECT_EQ((std::vector<std::wstring>{L"Zebra", L"\x041A\x043B\x044E\x0447"}), Keys(copied->GetEntries()));
  EXPECT_EQ(2, IntegerAt(*copied, L"\x041A\x043B\x044E\x0447"));
  EXPECT_EQ(copied, copied->GetDictEntry(L"Zebra")->GetParent());
}

TEST(EntryMapTest, EmplaceKeepsAndInsertOrAssignReplaces) {
  PDFEntryMap entries;
  EXPECT_TRUE(entries.emplace(L"B", PDFInteger::Create(1)).second);
  EXPECT_FALSE(entries.emplace(L"B", PDFInteger::Create(2)).second);
  EXPECT_EQ(1, dynamic_cast<PDFInteger*>(entries.find(L"B")->second.get())->GetValue());
  EXPECT_FALSE(entries.insert_or_assign(std::wstring(L"B\0z", 3), PDFInteger::Create(3)).second);
  EXPECT_EQ(L"B", entries.find(L"B")->first.Text());
  EXPECT_EQ(3, dynamic_cast<PDFInteger*>(entries.find(L"B")->second.get())->GetValue());
  EXPECT_TRUE(entries.insert_or_assign(L"A", nullptr).second);
  EXPECT_EQ((std::vector<std::wstring>{L"A", L"B"}), Keys(entries));
  EXPECT_EQ(1u, entries.count(L"A"));
  entries.erase(entries.find(L"A"));
  EXPECT_EQ(0u, entries.count(L"A"));
  EXPECT_TRUE(PDFKey(L"Type").IsShared());
  EXPECT_FALSE(PDFKey(L"NotAKeyOfTheTable").IsShared());
}

}  // namespace

namespace {

// Name values use the same shared texts: a parsed or set name reads back the same, and a copy
// outlives its original, whether its text is shared or its own.
TEST(EntryMapTest, NamesKeepTheirTextSharedOrOwned) {
  const std::pair<const char*, std::wstring> cases[] = {
      {"/Page", L"Page"},
      {"/FlateDecode", L"FlateDecode"},
      {"/ARareNameOfThisDocument", L"ARareNameOfThisDocument"},
      {"/Ab#00cd", L"Ab"},
      {"/#E9", L"\xE9"},
      {"/ ", L""},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    std::unique_ptr<PDFObj> parsed = Parse(text);
    auto* name = dynamic_cast<PDFName*>(parsed.get());
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(value, name->GetValue());
    std::unique_ptr<PDFObj> copy = name->Clone();
    parsed.reset();
    EXPECT_EQ(value, dynamic_cast<PDFName*>(copy.get())->GetValue());
    EXPECT_EQ(value, PDFName::Create(value)->GetValue());
  }
  auto name = PDFName::Create(L"Type1");
  name->SetValue(L"SomeFontOfItsOwn");
  EXPECT_EQ(L"SomeFontOfItsOwn", name->GetValue());
  EXPECT_TRUE(name->IsEqual(PDFName::Create(L"SomeFontOfItsOwn").get()));
}

}  // namespace
