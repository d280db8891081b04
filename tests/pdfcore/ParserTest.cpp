/*
 * Feeds short PDF fragments to the object parser and checks the resulting objects, their recorded
 * places and the errors for malformed input. Parse covers a single object at offset 0, while
 * ParsedDoc serves fragments whose objects refer to one another. The later tests cover the typed
 * dictionaries: the parser picks a special class only if the entries meet that class's rules, and
 * otherwise yields a plain PDFDictionary. That choice depends on a registry shared by the process,
 * which must be initialized before a dictionary is parsed.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "PdfTestSupport.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFEncryptionDictionary.h"
#include "pdfcore/PDFFileStructure.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFOtherDictionaries.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"

using namespace QORPDFCoreLib;

namespace {

// A document whose objects are parsed from the same input as the parser under test.
class ParsedDoc : public pdftest::MemoryDoc {
 public:
  // Both parsers hold a pointer to input_, so it has to be declared, and thereby constructed,
  // before them. They share one stream and hence one read position.
  explicit ParsedDoc(const std::string& text)
      : input_(text), parser_(&input_, this), ownParser_(&input_, this) {}
  // Parses a registered object on first request and stores it as revision -1, the latest. The
  // offset is then erased, so later requests get the stored object and pointers handed out earlier
  // stay valid. Unregistered numbers go straight to the base class.
  PDFObj* GetObject(std::int32_t number, std::int32_t revision, bool decrypt) override {
    auto found = offsets_.find(number);
    if (found == offsets_.end()) return MemoryDoc::GetObject(number, revision, decrypt);
    std::unique_ptr<PDFObj> obj = ownParser_.ParseIndirectObjectAt(found->second, true, false);
    offsets_.erase(found);
    return obj != nullptr ? Put(number, std::move(obj), -1) : MemoryDoc::GetObject(number, revision, decrypt);
  }
  // Must be called before anything refers to the object; until then a reference to it resolves to
  // the null object.
  void At(std::int32_t number, std::int64_t offset) { offsets_[number] = offset; }
  std::istringstream input_;
  PDFObjectParser parser_;  // the parser under test; the document reads with its own

 private:
  PDFObjectParser ownParser_;

 public:
 private:
  std::map<std::int32_t, std::int64_t> offsets_;
};

// The stream and the parser end with this call; only the returned object lives on, owned by the
// caller.
std::unique_ptr<PDFObj> Parse(const std::string& text, PDFDoc* doc = nullptr) {
  std::istringstream in(text);
  PDFObjectParser parser(&in, doc);
  return parser.ParseObjectAt(0, false);
}

// Yields null for another type but also accepts derived classes. Tests that need exactly a plain
// dictionary therefore compare typeid.
template <typename T>
T* As(const std::unique_ptr<PDFObj>& obj) {
  return dynamic_cast<T*>(obj.get());
}

TEST(ParserTest, IndirectObjectHeaderAndPlace) {
  std::istringstream in("xx 5 0 obj 42 endobj");
  PDFObjectParser parser(&in, nullptr);
  // Offset 3 skips "xx ". The size ends with the value and leaves out endobj: "5 0 obj 42" has 10
  // characters.
  std::unique_ptr<PDFObj> obj = parser.ParseIndirectObjectAt(3, false, false);
  ASSERT_NE(nullptr, As<PDFInteger>(obj));
  EXPECT_EQ(42, As<PDFInteger>(obj)->GetValue());
  EXPECT_EQ(5, obj->GetObjectNumber());
  EXPECT_FALSE(obj->IsDirect());
  EXPECT_EQ(3, obj->GetByteOffset());
  EXPECT_EQ(10, obj->GetByteSize());

  // An object with nothing between obj and endobj counts as null.
  std::istringstream empty("7 0 obj\nendobj");
  PDFObjectParser p2(&empty, nullptr);
  EXPECT_NE(nullptr, dynamic_cast<PDFNull*>(p2.ParseIndirectObjectAt(0, false, false).get()));
  EXPECT_TRUE(p2.CheckObjectNumberAt(0, 7));
  EXPECT_FALSE(p2.CheckObjectNumberAt(0, 8));

  // An offset past the end of an in-memory input finds nothing there, not the bytes at the
  // stream's previous place.
  std::istringstream shortInput("7 0 obj 1 endobj");
  PDFObjectParser p3(&shortInput, nullptr);
  EXPECT_EQ(nullptr, p3.ParseObjectAt(1000, false));
  EXPECT_FALSE(p3.CheckObjectNumberAt(1000, 7));
  EXPECT_EQ(nullptr, p3.ParseIndirectObjectAt(1000, true, false));
  // The failed reads past the end must not leave the stream in an error state that blocks the next
  // valid offset.
  EXPECT_TRUE(p3.CheckObjectNumberAt(0, 7));
}

TEST(ParserTest, ContainersAndComments) {
  std::unique_ptr<PDFObj> d = Parse("<</A 1 % note\n/B [0 12 0 R (x) <41>] /C true /D null /E 1.5>>");
  auto* dict = As<PDFDictionary>(d);
  ASSERT_NE(nullptr, dict);
  // An entry whose value is null is kept, so /D counts as the fifth.
  EXPECT_EQ(5u, dict->GetSize());
  auto* array = dynamic_cast<PDFArray*>(dict->GetDictEntry(L"B"));
  ASSERT_NE(nullptr, array);
  // The three tokens 12 0 R merge into one reference, which leaves four elements.
  EXPECT_EQ(4u, array->GetSize());
  EXPECT_EQ(12, dynamic_cast<PDFReferenceObj*>(array->GetEntry(1))->GetObjectId().objectNumber);
  EXPECT_EQ(0, d->GetByteOffset());
  // Encoding normalizes spacing and drops the comment, but literal and hexadecimal strings keep
  // their own notation.
  EXPECT_EQ("<</A 1/B [0 12 0 R (x) <41>]/C true/D null/E 1.5>>", pdftest::Encoded(*d));
}

TEST(ParserTest, SyntaxErrors) {
  EXPECT_PDF_MESSAGE(Parse("<</A 1 2 3>>"), 38, L"Failed to parse dictionary element");
  // Here /B is followed by the closing brackets, so the key has no value.
  EXPECT_PDF_MESSAGE(Parse("<</A 1 /B>> /C"), 38, L"Failed to parse dictionary element");
  EXPECT_PDF_MESSAGE(Parse("[1 2"), 38, L"Failed to parse array element");
  EXPECT_PDF_MESSAGE(Parse("trailer [1]"), 38, L"Trailer token is not followed by dictionary");
  EXPECT_PDF_MESSAGE(Parse("startxref x"), 38, L"Startxref offset is not integer");
  EXPECT_PDF_MESSAGE(Parse("<</F (x) /Length 1>>stream\nx\nendstream"), 38,
                     L"External file stream content is not supported.");
  EXPECT_PDF_MESSAGE(Parse("<<>>stream\nx\nendstream"), 38, L"Failed to parse stream. Length not found");
  // After two bytes of data the parser finds "c" where endstream should stand.
  EXPECT_PDF_MESSAGE(Parse("<</Length 2>>stream\nabc\nendstream"), 38,
                     L"Failed to parse stream data, closing element not found where expected");
  // A length beyond the end of the input and a negative length fail with 46 before a closing
  // keyword is looked for.
  EXPECT_PDF_ERROR(Parse("<</Length 50>>stream\nabc\nendstream"), 46);
  EXPECT_PDF_ERROR(Parse("<</Length -5>>stream\nabc\nendstream"), 46);
  EXPECT_PDF_MESSAGE(Parse("trailer <<>> stream\n"), 38, L"Trailer can't be stream");
  std::istringstream in("1");
  PDFObjectParser none(nullptr, nullptr);
  EXPECT_PDF_MESSAGE(none.ParseObjectAt(0, false), 38, L"Input stream is null!");
}

TEST(ParserTest, DeepNestingIsRefusedNotOverflowed) {
  // Nested containers must not be able to exhaust the stack: the parser has to give up with an
  // ordinary error 38. A moderate depth of 200 must still parse.
  std::string deep(100000, '[');
  EXPECT_PDF_ERROR(Parse(deep), 38);
  std::string dicts;
  for (int i = 0; i < 5000; ++i) dicts += "<</A ";
  EXPECT_PDF_ERROR(Parse(dicts), 38);
  std::string fine = std::string(200, '[') + std::string(200, ']');
  EXPECT_NE(nullptr, Parse(fine));
}

TEST(ParserTest, StreamWithIndirectLength) {
  std::string text = "1 0 obj <</Length 2 0 R>>stream\r\nhello\nendstream endobj 2 0 obj 5 endobj";
  ParsedDoc doc(text);
  // The length is an indirect reference, so object 2 has to be registered before object 1 is
  // parsed.
  doc.At(2, static_cast<std::int64_t>(text.find("2 0 obj")));
  std::unique_ptr<PDFObj> obj = doc.parser_.ParseIndirectObjectAt(0, false, false);
  auto* stream = As<PDFStreamContent>(obj);
  ASSERT_NE(nullptr, stream);
  EXPECT_EQ("hello", pdftest::ToString(stream->GetData()));
  // Fetching the length moved the shared stream to object 2 and back. If the position were not
  // restored, the data would be wrong and endobj would not come next.
  EXPECT_EQ(ENDOBJ, doc.parser_.GetTokenizer().Next(true).kind);
}

TEST(ParserTest, FileStructureObjects) {
  // The table has two subsections, starting at objects 0 and 3. Entries are keyed by object
  // number, hence at(3) although only two exist. One line ends in CR LF, the other in space and
  // LF, and both are accepted.
  std::istringstream in(
      "xref\n0 1\n0000000000 65535 f\r\n3 1\n0000000017 00000 n \ntrailer\n<</Size "
      "4>>\nstartxref\n99\n%%EOF");
  PDFObjectParser parser(&in, nullptr);
  std::unique_ptr<PDFObj> section = parser.ParseObjectAt(0, false);
  auto* xref = As<PDFXRefSection>(section);
  ASSERT_NE(nullptr, xref);
  ASSERT_EQ(2u, xref->GetEntries().size());
  EXPECT_TRUE(xref->GetEntries().at(0).free);
  EXPECT_EQ(65535, xref->GetEntries().at(0).generation);
  EXPECT_EQ(17, xref->GetEntries().at(3).offset);
  // ParseNextObject continues where the previous object ended, so these calls must follow the
  // order of the input; at its end the result is null.
  std::unique_ptr<PDFObj> trailer = parser.ParseNextObject();
  ASSERT_NE(nullptr, As<PDFTrailer>(trailer));
  EXPECT_EQ(4, dynamic_cast<PDFInteger*>(As<PDFTrailer>(trailer)->Get(L"Size"))->GetValue());
  std::unique_ptr<PDFObj> startxref = parser.ParseNextObject();
  EXPECT_EQ(99, As<PDFStartxref>(startxref)->GetValue());
  EXPECT_NE(nullptr, As<PDFEOFFooter>(parser.ParseNextObject()));
  EXPECT_EQ(nullptr, parser.ParseNextObject());

  EXPECT_PDF_MESSAGE(Parse("xref\n0 1 0000000000 65535 f \ntrailer"), 38, L"EOL missing.");
  EXPECT_PDF_MESSAGE(Parse("xref\n0 1\n0000000000 65535 f trailer"), 38, L"XRefSection: EOL missing");
  // Eleven nines exceed the 32-bit range, so the offset is not accepted as an integer.
  EXPECT_PDF_MESSAGE(Parse("xref\n0 1\n99999999999 65535 f \ntrailer"), 38, L"Offset shall be integer");
}

TEST(ParserTest, ContentStreamOperatorsBecomeBareObjects) {
  std::istringstream in("BT /F1 12 Tf (Hi) Tj ET");
  PDFObjectParser parser(&in, nullptr);
  std::vector<std::int32_t> types;
  while (std::unique_ptr<PDFObj> o = parser.ParseNextObject()) types.push_back(o->GetType());
  // BT, Tf, Tj and ET each appear as type 0, the bare object, between the name (8), the integer
  // (5) and the string (4).
  EXPECT_EQ((std::vector<std::int32_t>{0, 8, 5, 0, 4, 0, 0}), types);
}

TEST(TypedDictionaryTest, DetectionByRules) {
  pdftest::MemoryDoc doc;
  EXPECT_NE(nullptr, As<PDFPageTreeNode>(Parse("<</Type/Pages/Kids[]/Count 3>>", &doc)));
  // A negative count breaks a rule of the page tree node. The dictionary still parses, but only as
  // the plain class.
  std::unique_ptr<PDFObj> negative = Parse("<</Type/Pages/Kids[]/Count -1>>", &doc);
  EXPECT_EQ(typeid(PDFDictionary), typeid(*negative));
  EXPECT_NE(nullptr, As<PDFPage>(Parse("<</Type/Page>>", &doc)));
  // A box needs four numbers; with three the page is not recognized as such.
  std::unique_ptr<PDFObj> badBox = Parse("<</Type/Page/CropBox[0 0 612]>>", &doc);
  EXPECT_EQ(typeid(PDFDictionary), typeid(*badBox));
  EXPECT_NE(nullptr, As<PDFStandardEncryptionDictionary>(
                         Parse("<</Filter/Standard/R 4/O<00>/U<00>/P -4/Length 128>>", &doc)));
  std::unique_ptr<PDFObj> noP = Parse("<</Filter/Standard/R 4/O<00>/U<00>>>", &doc);
  EXPECT_EQ(typeid(PDFDictionary), typeid(*noP));
  // The key length must be a multiple of 8: 128 passes, 41 does not.
  std::unique_ptr<PDFObj> oddLength = Parse("<</Filter/Standard/R 4/O<00>/U<00>/P 0/Length 41>>", &doc);
  EXPECT_EQ(typeid(PDFDictionary), typeid(*oddLength));
  // This one differs from the accepted dictionary below only by the absent /T, which is mandatory.
  std::unique_ptr<PDFObj> lin = Parse("<</Linearized 1/L 10/H[1 2]/O 1/E 1/N 1>>", &doc);
  EXPECT_EQ(typeid(PDFDictionary), typeid(*lin));
  EXPECT_NE(nullptr, As<PDFLinearizationParameterDictionary>(
                         Parse("<</Linearized 1/L 10/H[1 2]/O 1/E 1/N 1/T 5>>", &doc)));
  std::unique_ptr<PDFObj> sigRef =
      Parse("<</TransformMethod/DocMDP/DigestValue<01>/DigestLocation[1 2]>>", &doc);
  ASSERT_NE(nullptr, As<PDFSignatureReferenceDictionary>(sigRef));
  // The digest value is exempt from decryption, so it must be read as it is stored.
  EXPECT_FALSE(As<PDFSignatureReferenceDictionary>(sigRef)->ShouldDecryptEntry(L"DigestValue"));
  // Cloning gives a plain PDFDictionary and loses the special class, so the rules tied to that
  // class do not travel with the copy.
  EXPECT_EQ(typeid(PDFDictionary), typeid(*sigRef->Clone()));
}

TEST(TypedDictionaryTest, RulesGuardEditsAndMandatoryKeys) {
  PDFPage page;
  EXPECT_PDF_MESSAGE(page.Remove(L"Type"), 3, L"This entry is mandatory and cannot be removed");
  auto box = std::make_unique<PDFArray>();
  for (int i = 0; i < 3; ++i) box->Add(PDFInteger::Create(i));
  // The rules used for detection also guard edits: three numbers are no valid box, and a UserUnit
  // of 0 is refused while 1.5 is allowed.
  EXPECT_PDF_MESSAGE(page.SetDictEntry(L"CropBox", std::move(box)), 3, L"Not allowed value for this key");
  EXPECT_PDF_ERROR(page.SetDictEntry(L"UserUnit", 0), 3);
  page.SetDictEntry(L"UserUnit", 1.5);
  PDFPageTreeNode node;
  EXPECT_PDF_MESSAGE(node.Delete(L"Kids"), 3, L"This entry is mandatory and cannot be deleted");
}

TEST(TypedDictionaryTest, PageSizesInheritAndRotate) {
  // MediaBox and Rotate stand only on the parent, so the page has to find both through its /Parent
  // reference.
  std::string text =
      "1 0 obj <</Type/Pages/Kids[2 0 R]/Count 1/MediaBox[0 0 612 792]/Rotate 90>> endobj "
      "2 0 obj <</Type/Page/Parent 1 0 R/UserUnit 2>> endobj";
  ParsedDoc doc(text);
  doc.At(1, 0);
  doc.At(2, static_cast<std::int64_t>(text.find("2 0 obj")));
  auto* page = dynamic_cast<PDFPage*>(doc.GetObject(2, -1, true));
  ASSERT_NE(nullptr, page);
  EXPECT_DOUBLE_EQ(792.0, page->GetHeight(false, false));
  // With true as second argument the rotation counts: at 90 degrees width and height change
  // places, giving 612 and 792.
  EXPECT_DOUBLE_EQ(612.0, page->GetHeight(false, true));
  EXPECT_DOUBLE_EQ(792.0, page->GetWidth(false, true));
  // With true as first argument the result is in millimetres and includes UserUnit: 612 / 72 *
  // 25.4 = 215.9, times 2 is 431.8.
  EXPECT_DOUBLE_EQ(2 * (1.0 / 72) * 25.4 * 612, page->GetWidth(true, false));
  EXPECT_EQ(90, page->GetRotate());

  PDFPage lonely;
  EXPECT_PDF_ERROR(lonely.GetHeight(false, false), 67);
  auto reversed = std::make_unique<PDFArray>();
  // Corners are not put in order: the width is right minus left, 0 - 612 = -612.
  reversed->RectSet(612, 792, 0, 0);
  lonely.SetDictEntry(L"MediaBox", std::move(reversed));
  EXPECT_DOUBLE_EQ(-612.0, lonely.GetWidth(false, false));
}

TEST(TypedDictionaryTest, ParentLoopDoesNotHang) {
  pdftest::MemoryDoc doc;
  auto* first = dynamic_cast<PDFPage*>(doc.Put(1, std::make_unique<PDFPageTreeNode>(), -1));
  auto* second = dynamic_cast<PDFPage*>(doc.Put(2, std::make_unique<PDFPageTreeNode>(), -1));
  // The two nodes name each other as parent. The search for inherited entries must notice the loop
  // and end as if nothing were found: no box, rotation 0, and error 67 for the size.
  first->SetDictEntry(L"Parent", PDFReferenceObj::Create(2, 0));
  second->SetDictEntry(L"Parent", PDFReferenceObj::Create(1, 0));
  EXPECT_EQ(nullptr, first->GetMediaBox());
  EXPECT_EQ(0, first->GetRotate());
  EXPECT_PDF_ERROR(first->GetHeight(false, false), 67);
}

TEST(TypedDictionaryTest, DetectionNeedsTheLibrary) {
  // The registry belongs to the whole process, so it is set up again before the test ends;
  // otherwise every later test that parses a dictionary would fail with 54. Finalizing twice in a
  // row is allowed.
  FinalizePDFCoreLibrary();
  EXPECT_PDF_MESSAGE(Parse("<</A 1>>"), 54, L"LibraryNotInitialized - s_childs = NULL");
  FinalizePDFCoreLibrary();
  InitializePDFCoreLibrary();
  EXPECT_NE(nullptr, Parse("<</A 1>>"));
}

}  // namespace
