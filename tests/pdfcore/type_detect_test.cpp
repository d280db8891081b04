/*
 * Checks how a dictionary gets its typed class. A table of dictionaries is built from base entries
 * and varied key by key, and each variant is put to the full class checks and to the key-rule
 * search, which must agree. Further tests parse dictionaries from text, replace the entries of a
 * finished object, and compare AsKind with dynamic_cast. The fixture's document holds the objects
 * that the entries refer to by number, so those numbers must stay in step between the fixture, the
 * base table and the parsed texts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "PdfTestSupport.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFEncryptionDictionary.h"
#include "pdfcore/PDFFileStructure.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFOtherDictionaries.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFSingleTypeArray.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"
#include "pdfcore/PDFTypeDetection.h"

using namespace QORPDFCoreLib;

namespace {

// The map holds its values through owning pointers, so each value is cloned. A null value stays
// null and keeps its key.
PDFEntryMap Copy(const PDFEntryMap& entries) {
  PDFEntryMap copy;
  for (const auto& [key, value] : entries) copy.emplace(key, value != nullptr ? value->Clone() : nullptr);
  return copy;
}

// Text for failure messages; a null value prints as NULL instead of being dereferenced.
std::wstring Describe(const PDFEntryMap& entries) {
  std::wstring text = L"<<";
  for (const auto& [key, value] : entries)
    text += L" /" + key + L" " + (value ? value->Dump(0, true) : L"NULL");
  return text + L" >>";
}

// An empty list gives an empty array, which the tests use for /Kids.
std::unique_ptr<PDFArray> Array(std::initializer_list<std::int32_t> values) {
  auto array = std::make_unique<PDFArray>();
  for (std::int32_t v : values) array->Add(PDFInteger::Create(v));
  return array;
}

// The answer without key rules: the first candidate whose class accepts the entries.
const PDFTypeCandidate* FirstAccepting(const std::vector<PDFTypeCandidate>& candidates,
                                       const PDFEntryMap& entries, PDFDoc* doc) {
  // List order decides when more than one class accepts the entries; nullptr means that none did.
  for (const PDFTypeCandidate& candidate : candidates)
    if (candidate.matches(entries, doc)) return &candidate;
  return nullptr;
}

// Dictionaries each typed class takes, and some it must not take.
std::vector<PDFEntryMap> BaseDictionaries() {
  // Most of the typed objects are temporaries that die at the end of their statement, so only
  // clones of their default entries go into the table.
  std::vector<PDFEntryMap> bases;
  auto add = [&bases](const PDFDictionary& dict) { bases.push_back(Copy(dict.GetEntries())); };
  add(PDFPage());
  add(PDFPageTreeNode());
  add(PDFStandardEncryptionDictionary());
  add(PDFStandardSignatureDictionary());
  PDFDocTSSignatureDictionary stamp;
  stamp.SetDictEntry(L"SubFilter", L"ETSI.RFC3161");
  add(stamp);
  add(PDFLinearizationParameterDictionary());
  add(PDFFileSpecificationDictionary());

  // Has no /Type of its own; the typed variants add one, /SigRef among them.
  PDFEntryMap reference;
  reference.emplace(L"TransformMethod", PDFName::Create(L"DocMDP"));
  reference.emplace(L"DigestValue", PDFHexString::Create({1, 2}));
  reference.emplace(L"DigestLocation", Array({0, 4}));
  bases.push_back(std::move(reference));

  // A page as files have it: its parent and box by reference (objects 1 and 2).
  PDFEntryMap page;
  page.emplace(L"Type", PDFName::Create(L"Page"));
  page.emplace(L"Parent", PDFReferenceObj::Create(1, 0));
  page.emplace(L"MediaBox", PDFReferenceObj::Create(2, 0));
  page.emplace(L"Resources", std::make_unique<PDFDictionary>());
  page.emplace(L"Contents", PDFReferenceObj::Create(3, 0));
  bases.push_back(std::move(page));

  // Without a /Type, the unmodified copy is judged by these two keys alone.
  PDFEntryMap fonts;
  fonts.emplace(L"F1", PDFReferenceObj::Create(4, 0));
  fonts.emplace(L"Length", PDFInteger::Create(3));
  bases.push_back(std::move(fonts));
  return bases;
}

// Each base as it is, without each of its keys, with other /Type values and with one key more.
std::vector<PDFEntryMap> Variants() {
  // Factories rather than finished objects, because each variant takes ownership of its own /Type
  // value.
  std::vector<std::function<std::unique_ptr<PDFObj>()>> types = {
      [] { return PDFName::Create(L"Page"); },
      [] { return PDFName::Create(L"Pages"); },
      [] { return PDFName::Create(L"Sig"); },
      [] { return PDFName::Create(L"DocTimeStamp"); },
      [] { return PDFName::Create(L"Filespec"); },
      [] { return PDFName::Create(L"SigRef"); },
      [] { return PDFName::Create(L"Catalog"); },
      [] { return PDFName::Create(L"Pagex"); },  // outside the shared table
      [] { return PDFName::Create(std::wstring(L"Page\0x", 6)); },
      [] { return PDFReferenceObj::Create(5, 0); },  // /Pages by reference
      [] { return PDFReferenceObj::Create(6, 0); },  // /Page by reference
      [] { return PDFInteger::Create(1); },
      [] { return std::make_unique<PDFNull>(); },
  };
  // A base with n keys gives 1 + n + 13 + 1 variants: the reference dictionary with its three keys
  // gives 18.
  std::vector<PDFEntryMap> variants;
  for (const PDFEntryMap& base : BaseDictionaries()) {
    variants.push_back(Copy(base));
    for (const auto& [key, value] : base) {
      // The key is erased from a clone, so the loop over base keeps valid iterators.
      PDFEntryMap without = Copy(base);
      without.erase(without.find(key));
      variants.push_back(std::move(without));
    }
    for (const auto& type : types) {
      PDFEntryMap typed = Copy(base);
      // Replaces the /Type a base already has and adds one where it has none.
      typed.insert_or_assign(L"Type", type());
      variants.push_back(std::move(typed));
    }
    PDFEntryMap more = Copy(base);
    more.emplace(L"Zz", PDFInteger::Create(1));
    variants.push_back(std::move(more));
  }
  return variants;
}

class TypeDetectTest : public ::testing::Test {
 protected:
  // The numbers are those used by the references elsewhere: 1 is a /Parent, 2 a /MediaBox, 3 the
  // /Contents, 4 a plain dictionary, 5 and 6 are /Type names. Renumbering one means changing the
  // base table and the parsed texts too.
  TypeDetectTest() {
    doc_.Put(1, std::make_unique<PDFPageTreeNode>());
    doc_.Put(2, Array({0, 0, 595, 842}));
    doc_.Put(3, std::make_unique<PDFStreamContent>());
    doc_.Put(4, std::make_unique<PDFDictionary>());
    doc_.Put(5, PDFName::Create(L"Pages"));
    doc_.Put(6, PDFName::Create(L"Page"));
    // 10 -> 11 -> ... -> 32: a chain longer than references are followed.
    for (std::int32_t n = 10; n < 32; ++n) doc_.Put(n, PDFReferenceObj::Create(n + 1, 0));
    // The chain does end: 22 references lead from 10 to this integer, so stopping early comes from
    // its length and not from a loop or a missing target.
    doc_.Put(32, PDFInteger::Create(1));
  }
  pdftest::MemoryDoc doc_;
};

TEST_F(TypeDetectTest, KeyRulesChooseTheClassTheFullChecksChoose) {
  // The position in this list identifies a class below, and chosen counts how often each position
  // won.
  const PDFTypeCandidates candidates = DictionaryTypeCandidates();
  std::vector<int> chosen(candidates->size(), 0);
  for (const PDFEntryMap& entries : Variants()) {
    const std::wstring text = Describe(entries);
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    const PDFTypeCandidate* expected = FirstAccepting(*candidates, entries, &doc_);
    const PDFTypeCandidate* found = FindTypeCandidate(*candidates, entries, &doc_);
    // Has to stop the test here, since the index computed from found is used to write into chosen.
    ASSERT_NE(nullptr, found);
    // Compares positions in the list, so a failure prints which candidates were picked instead of
    // two addresses.
    EXPECT_EQ(expected - candidates->data(), found - candidates->data());
    ++chosen[found - candidates->data()];
    // A rule rejects only what its class rejects.
    const PDFEntryKeys keys(entries);
    // The converse isn't demanded: a rule may admit keys that the class then refuses by their
    // values. Candidates without a rule have nothing to check here.
    for (const PDFTypeCandidate& candidate : *candidates)
      if (candidate.rule != nullptr && !candidate.rule->Admits(keys)) {
        EXPECT_FALSE(candidate.matches(entries, &doc_)) << (&candidate - candidates->data());
      }
  }
  // Every class of the list was chosen by some dictionary of the table.
  for (std::size_t i = 0; i < chosen.size(); ++i) EXPECT_LT(0, chosen[i]) << "candidate " << i;
}

// Each text is parsed at offset 0 and must give exactly the class and the number of entries
// listed.
TEST_F(TypeDetectTest, ParsedDictionariesGetTheirClassAndOnlyTheirOwnEntries) {
  struct Case {
    const char* text;
    // A reference is enough, since type_info objects live until the program ends.
    const std::type_info& type;
    // Counts just the entries written in the text: /Type, /Parent and /MediaBox make 3.
    std::size_t size;
  };
  // The pairs show what tips the choice: /Pages with /Kids and /Count is a tree node, without
  // /Count a plain dictionary. /Type 6 0 R is a page because object 6 of the fixture is the name
  // Page.
  const Case cases[] = {
      {"<</Type/Page/Parent 1 0 R/MediaBox 2 0 R>>", typeid(PDFPage), 3},
      {"<</Type/Pages/Kids[]/Count 0>>", typeid(PDFPageTreeNode), 3},
      {"<</Type/Pages/Kids[]>>", typeid(PDFDictionary), 2},
      {"<</Type/Page/Parent 4 0 R>>", typeid(PDFDictionary), 2},  // a parent that is no node
      {"<</Type 6 0 R>>", typeid(PDFPage), 1},
      {"<</Type/Filespec/F(a.txt)>>", typeid(PDFFileSpecificationDictionary), 2},
      {"<</Filter/Standard/R 2/O<00>/U<00>/P -4>>", typeid(PDFStandardEncryptionDictionary), 5},
      {"<</Filter/Adobe.PPKLite/Contents<00>/ByteRange[0 1 2 3]>>", typeid(PDFStandardSignatureDictionary),
       3},
      {"<</F1 4 0 R>>", typeid(PDFDictionary), 1},
      // Classes ruled out by their keys test no value, so the long chains are never followed.
      {"<</Type/Page/Count 10 0 R>>", typeid(PDFPage), 2},
      {"<</Type/Pages/Kids[]/Parent 10 0 R>>", typeid(PDFDictionary), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    PDFObjectParser parser(&in, &doc_);
    std::unique_ptr<PDFObj> obj = parser.ParseObjectAt(0, false);
    ASSERT_NE(nullptr, obj);
    // Through a reference to a polymorphic object, typeid gives the class that was really built,
    // not PDFObj.
    const PDFObj& parsed = *obj;
    EXPECT_EQ(c.type, typeid(parsed));
    auto* dict = dynamic_cast<PDFDictionary*>(obj.get());
    ASSERT_NE(nullptr, dict);
    EXPECT_EQ(c.size, dict->GetSize());  // none of the class's default entries left
    // The values must name the returned object as their parent, whatever held the entries during
    // the parse.
    for (const auto& [key, value] : dict->GetEntries()) EXPECT_EQ(dict, value->GetParent());
  }
  // A class that does test the chain still stops it.
  std::istringstream in("<</Type/Page/Parent 10 0 R>>");
  PDFObjectParser parser(&in, &doc_);
  EXPECT_PDF_ERROR(parser.ParseObjectAt(0, false), 2);
}

// A caller can hand over entries that were never matched to the class, so SetDict has to refuse
// them itself.
TEST_F(TypeDetectTest, SetDictFromOutsideStillChecksTheEntries) {
  PDFPageTreeNode node;
  PDFEntryMap page;
  page.emplace(L"Type", PDFName::Create(L"Page"));
  EXPECT_PDF_MESSAGE(node.SetDict(std::move(page)), 3,
                     L"Dictionary doesn't comply with requirements of this stream type");
  // The refused call leaves the node as constructed, with its three default entries and a count of
  // 0.
  EXPECT_EQ(3u, node.GetSize());
  EXPECT_EQ(0, node.GetCount());

  PDFEntryMap tree;
  tree.emplace(L"Type", PDFName::Create(L"Pages"));
  tree.emplace(L"Kids", Array({}));
  tree.emplace(L"Count", PDFInteger::Create(7));
  // Entries that fit the class are taken over, and the count is then read from the new /Count.
  node.SetDict(std::move(tree));
  EXPECT_EQ(7, node.GetCount());
}

// AsKind answers as dynamic_cast does, for every class and type code there is.
TEST(AsKindTest, AnswersAsDynamicCast) {
  std::vector<std::unique_ptr<PDFObj>> objects;
  objects.push_back(std::make_unique<PDFNull>());
  objects.push_back(std::make_unique<PDFBoolean>());
  objects.push_back(PDFInteger::Create(1));
  objects.push_back(PDFReal::Create(1.5));
  objects.push_back(PDFName::Create(L"N"));
  objects.push_back(PDFReferenceObj::Create(1, 0));
  objects.push_back(std::make_unique<PDFArray>());
  objects.push_back(std::make_unique<PDFIntegerArray>());
  objects.push_back(PDFHexString::Create({1}));
  objects.push_back(PDFLiteralString::Create(L"s", 0));
  objects.push_back(std::make_unique<PDFDictionary>());
  objects.push_back(std::make_unique<PDFPage>());
  objects.push_back(std::make_unique<PDFPageTreeNode>());
  objects.push_back(std::make_unique<PDFStandardSignatureDictionary>());
  objects.push_back(std::make_unique<PDFStreamContent>());
  objects.push_back(std::make_unique<PDFTrailer>());
  // Bare objects that carry another class's type code are none of those classes.
  for (PDFObjType code : {kPDFObjBare, kPDFObjName, kPDFObjInteger, kPDFObjNull, kPDFObjReference,
                          kPDFObjArray, kPDFObjDictionary, kPDFObjStream})
    objects.push_back(std::make_unique<PDFObj>(code, 0, 0, nullptr));
  objects.push_back(std::make_unique<PDFObj>(200, 0, 0, nullptr));

  // The argument is a typed null pointer that carries only the type T; its value is never used.
  // Comparing the returned pointers also catches a right answer with a wrong address.
  auto check = [&objects](auto* kind) {
    using T = std::remove_pointer_t<decltype(kind)>;
    for (const auto& obj : objects) {
      const PDFObj& o = *obj;
      EXPECT_EQ(dynamic_cast<T*>(obj.get()), AsKind<T>(obj.get()))
          << typeid(T).name() << " of " << typeid(o).name() << " code " << o.GetType();
    }
  };
  // The tuple's pointers are all value-initialized to null, and the fold calls check once per
  // type: 17 types against 25 objects. A further class is covered by adding its pointer type here.
  std::apply([&check](auto*... kinds) { (check(kinds), ...); },
             std::tuple<PDFObj*, PDFNull*, PDFBoolean*, PDFInteger*, PDFReal*, PDFName*, PDFReferenceObj*,
                        PDFArray*, PDFIntegerArray*, PDFString*, PDFHexString*, PDFDictionary*, PDFPage*,
                        PDFPageTreeNode*, PDFSignatureDictionary*, PDFStreamContent*, PDFNonPrimitiveObj*>{});
  for (const auto& obj : objects) {
    const PDFObj& o = *obj;
    // Only a real PDFNull counts, so the bare object carrying kPDFObjNull has to answer false.
    EXPECT_EQ(typeid(o) == typeid(PDFNull), IsPDFNull(obj.get()));
  }
}

}  // namespace
