/*
 * Compares FindTypeCandidate with a plain scan that takes the first candidate whose matches
 * accepts the entries. The test texts come from a few complete dictionaries, varied by dropping
 * keys and changing /Type, then parsed into entry maps and given to both ways of choosing. Both
 * must arrive at the same pointer. The number of distinct results is checked as well, so agreement
 * on too few classes cannot pass.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFTypeDetection.h"

using namespace QORPDFCoreLib;

namespace {

// Clones the entries because the parsed object owns the originals and is destroyed on return. Text
// that does not parse to a dictionary yields an empty map.
PDFEntryMap EntriesOf(const std::string& text) {
  std::istringstream in(text);
  PDFObjectParser parser(&in, nullptr);
  std::unique_ptr<PDFObj> obj = parser.ParseObjectAt(0, false);
  PDFEntryMap entries;
  auto* dict = dynamic_cast<PDFDictionary*>(obj.get());
  if (dict != nullptr)
    for (const auto& [key, value] : dict->GetEntries()) entries.emplace(key, value->Clone());
  return entries;
}

// Each dictionary as it is, without each of its keys, and with other /Type values.
std::vector<std::string> Variants(const std::vector<std::vector<std::string>>& dictionaries) {
  // /Fontx begins like a known name but is a different one. The last two values are a reference
  // and an integer, so there /Type is not a direct name.
  const char* types[] = {"/Font", "/FontDescriptor", "/XObject", "/Page", "/Fontx", "5 0 R", "1"};
  std::vector<std::string> variants;
  for (const std::vector<std::string>& entries : dictionaries) {
    auto join = [](const std::vector<std::string>& parts) {
      std::string text = "<<";
      for (const std::string& part : parts) text += " " + part;
      return text + " >>";
    };
    variants.push_back(join(entries));
    // A dictionary of n entries gives 1 + n + 7 texts, so the Type0 font with its five entries
    // gives 13.
    for (std::size_t skip = 0; skip < entries.size(); ++skip) {
      std::vector<std::string> fewer = entries;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(skip));
      variants.push_back(join(fewer));
    }
    for (const char* type : types) {
      std::vector<std::string> retyped;
      // Searching back from position 0 tests just the start of the entry, so "/Subtype /Type0"
      // stays. A dictionary that had no /Type gains one here.
      for (const std::string& entry : entries)
        if (entry.rfind("/Type ", 0) != 0) retyped.push_back(entry);
      retyped.push_back(std::string("/Type ") + type);
      variants.push_back(join(retyped));
    }
  }
  return variants;
}

// Answers how many of the candidates were chosen.
std::size_t ExpectKeyRulesChooseAsFullChecks(const PDFTypeCandidates& candidates,
                                             const std::vector<std::string>& texts) {
  // Candidates are told apart by address, so the set grows when one is chosen for the first time.
  // A null result would take a place too.
  std::set<const PDFTypeCandidate*> chosen;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const PDFEntryMap entries = EntriesOf(text);
    const PDFTypeCandidate* expected = nullptr;
    // The first match wins, so the order of the candidates is part of the expected result.
    for (const PDFTypeCandidate& candidate : *candidates)
      if (candidate.matches(entries, nullptr)) {
        expected = &candidate;
        break;
      }
    const PDFTypeCandidate* found = FindTypeCandidate(*candidates, entries, nullptr);
    EXPECT_EQ(expected, found);
    chosen.insert(found);
  }
  return chosen.size();
}

// The classes this library adds are chosen as their full checks would choose them.
TEST(TypeRulesTest, FontAndXObjectClassesAreChosenAsTheirFullChecksChoose) {
  // The four font classes, the plain dictionary and the page (/Type /Page).
  EXPECT_EQ(
      6u, ExpectKeyRulesChooseAsFullChecks(DictionaryTypeCandidates(),
                                           Variants({
                                               {"/Type /Font", "/Subtype /Type0", "/BaseFont /X",
                                                "/Encoding /Identity-H", "/DescendantFonts []"},
                                               {"/Type /Font", "/Subtype /CIDFontType2", "/BaseFont /X",
                                                "/CIDSystemInfo << >>", "/FontDescriptor << >>", "/DW 1000"},
                                               {"/Registry (Adobe)", "/Ordering (Identity)", "/Supplement 0"},
                                               {"/Type /FontDescriptor", "/FontName /X", "/Flags 32",
                                                "/ItalicAngle 0", "/FontBBox [0 -200 1000 900]"},
                                           })));
  // Form, image, other XObject and the plain stream.
  EXPECT_EQ(4u, ExpectKeyRulesChooseAsFullChecks(
                    StreamTypeCandidates(),
                    Variants({
                        {"/Type /XObject", "/Subtype /Form", "/BBox [0 0 10 10]", "/Length 0"},
                        {"/Type /XObject", "/Subtype /Image", "/Width 1", "/Height 1", "/BitsPerComponent 8",
                         "/Length 0"},
                        {"/Subtype /PS", "/Length 0"},
                    })));
}

}  // namespace
