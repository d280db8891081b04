/*
 * Checks the object base class and the primitive types: when an object may be edited, how a change
 * marks its ancestors, and the exact bytes, offset and size that encoding yields. MemoryDoc stands
 * in for a real document and supplies revision numbers and object lookup. Editability follows from
 * the revision: without a document a new object is editable, and within a document only the latest
 * revision is. Encoding appends to a buffer and advances a running offset that the caller passes
 * in.
 */
#include <gtest/gtest.h>

#include "PdfTestSupport.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFPrimitives.h"

using namespace QORPDFCoreLib;
using pdftest::Encoded;
using pdftest::MemoryDoc;

namespace {

TEST(PDFObjTest, NewObjectIsEditableWithoutDocument) {
  PDFObj obj(0, 0, 0, nullptr);
  EXPECT_TRUE(obj.isEditable());
  obj.SetByteSize(5);
  obj.SetObjectNumber(3);
  EXPECT_EQ(5, obj.GetByteSize());
  EXPECT_TRUE(obj.IsDirty());
}

TEST(PDFObjTest, OldRevisionIsReadOnlyButItsCloneIsEditable) {
  MemoryDoc doc(2);
  // The document has revisions 0 and 1, so an object stored under 0 belongs to an older one and
  // refuses changes.
  PDFObj* stored = doc.Put(1, PDFInteger::Create(1), 0);
  std::int32_t size = stored->GetByteSize();
  EXPECT_PDF_MESSAGE(stored->SetByteSize(99), 21, L"PDFObj::SetByteSize() : Object is not editable.");
  EXPECT_EQ(size, stored->GetByteSize());
  std::unique_ptr<PDFObj> copy = stored->Clone();
  // A clone gets revision -1, which counts from the end and so means the latest one; that makes it
  // editable.
  EXPECT_EQ(-1, copy->GetRevision());
  copy->SetByteSize(99);
  EXPECT_EQ(99, copy->GetByteSize());
}

TEST(PDFObjTest, RevisionLookupFailureIsWrapped) {
  MemoryDoc doc(2);
  PDFObj* stored = doc.Put(1, PDFInteger::Create(1), 0);
  EXPECT_FALSE(stored->isEditable());
  auto wrapped = std::make_unique<PDFInteger>();
  wrapped->SetDoc(&doc);
  // Revision 5 is out of bounds in a document with two. The lookup's error 63 keeps its number but
  // is wrapped, so that source class and method name isEditable and the original remains as the
  // inner exception.
  wrapped->SetRevision(5);
  try {
    wrapped->isEditable();
    FAIL();
  } catch (const PDFException& e) {
    EXPECT_EQ(63, e.GetErrorNumber());
    EXPECT_EQ("PDFObj", e.GetSourceClass());
    EXPECT_EQ("isEditable", e.GetSourceMethod());
    ASSERT_NE(nullptr, e.GetInnerException());
  }
  auto older = std::make_unique<PDFInteger>();
  older->SetDoc(&doc);
  // Negative revisions count from the end: -2 + 2 = 0 is an old revision and read-only, while -1 +
  // 2 = 1 is the latest and editable.
  older->SetRevision(-2);
  EXPECT_FALSE(older->isEditable());
  auto update = std::make_unique<PDFInteger>();
  update->SetDoc(&doc);
  update->SetRevision(-1);
  EXPECT_TRUE(update->isEditable());
}

TEST(PDFObjTest, NoDocumentWithStoredRevisionThrows32) {
  PDFInteger obj;
  // A stored revision can only be judged against a document, so without one the check throws
  // instead of guessing.
  obj.SetRevision(0);
  EXPECT_PDF_MESSAGE(obj.SetByteSize(1), 32, L"Error in PDFObj::isEditable(): m_doc is NULL.");
}

TEST(PDFObjTest, ChangeDeepInsideMarksAncestorsDirty) {
  PDFDictionary top;
  auto middle = std::make_unique<PDFArray>();
  auto leaf = PDFInteger::Create(1);
  // The raw pointers are taken before the moves, since the containers own the objects afterwards.
  PDFInteger* leafPtr = leaf.get();
  PDFArray* middlePtr = middle.get();
  middle->Add(std::move(leaf));
  top.SetDictEntry(L"A", std::move(middle));
  top.ClearDirty();
  EXPECT_FALSE(leafPtr->IsDirty());
  // The change climbs the parent links from the leaf through the array to the dictionary.
  // ClearDirty went the other way, down through the children.
  leafPtr->SetObjectNumber(4);
  EXPECT_TRUE(leafPtr->IsDirty());
  EXPECT_TRUE(middlePtr->IsDirty());
  EXPECT_TRUE(top.IsDirty());
  top.ClearDirty();
  // Setting the document or the parent is bookkeeping, not a change of content, so it must not
  // mark anything dirty.
  leafPtr->SetDoc(nullptr);
  leafPtr->SetParent(middlePtr);
  EXPECT_FALSE(top.IsDirty());
}

TEST(PDFObjTest, EncodeIndirectForm) {
  auto value = PDFName::Create(L"A");
  value->SetObjectNumber(3);
  value->SetGenerationNumber(1);
  value->SetIsDirect(false);
  ByteVector out;
  std::int32_t offset = 100;
  // The size covers header, value and endobj: 7 + 1 + 2 + 1 + 6 = 17 bytes. The object records its
  // start at 100, and the offset moves on to 117.
  value->EncodeIndirect(out, offset, false);
  EXPECT_EQ("3 1 obj\n/A\nendobj", pdftest::ToString(out));
  EXPECT_EQ(100, value->GetByteOffset());
  EXPECT_EQ(17, value->GetByteSize());
  EXPECT_EQ(117, offset);

  auto five = PDFInteger::Create(5);
  five->SetObjectNumber(12);
  five->SetIsDirect(false);
  offset = 0;
  five->EncodeIndirect(out, offset, false);
  EXPECT_EQ("12 0 obj\n5\nendobj", pdftest::ToString(out));
  EXPECT_EQ(17, five->GetByteSize());
}

TEST(PDFObjTest, BaseEncodeDumpEqualAndConsistency) {
  PDFObj bare(0, 0, 0, nullptr);
  ByteVector out;
  // The running offset need not match the buffer length: four bytes for "null" take it from 10 to
  // 14.
  std::int32_t offset = 10;
  bare.Encode(out, offset);
  EXPECT_EQ("null", pdftest::ToString(out));
  EXPECT_EQ(14, offset);
  EXPECT_EQ(L"\t\tPDFObj(0)", bare.Dump(2, false));
  // With true as second argument the indentation is left out, whatever the level.
  EXPECT_EQ(L"PDFObj(0)", bare.Dump(2, true));
  EXPECT_TRUE(bare.IsEqual(&bare));
  EXPECT_FALSE(bare.IsEqual(nullptr));
  EXPECT_PDF_MESSAGE(bare.FillInstanceViaToken(nullptr), 31, L"FillInstanceViaToken from PDFObj not avaible");

  MemoryDoc doc;
  bare.SetDoc(&doc);
  // Findings are printed to standard output, so each check is captured; every capture has to be
  // read back before the next one starts.
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, bare.CheckConsistency(-1, 0, nullptr));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  PDFObj lonely(0, 0, 0, nullptr);
  testing::internal::CaptureStdout();
  // The result counts the problems found: one for the object number 0 instead of 7, one for the
  // absent document.
  EXPECT_EQ(2, lonely.CheckConsistency(-1, 7, nullptr));
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, printed.find("Expected object number: 7, actual object number: 0\n"));
  EXPECT_NE(std::string::npos, printed.find(": m_doc is not set\n"));
}

// Pairs a factory with the expected bytes. Lambdas without captures convert to the plain function
// pointer, so each object is built only when its case runs.
struct EncodeCase {
  std::unique_ptr<PDFObj> (*make)();
  const char* form;
};

TEST(PrimitivesTest, EncodedForms) {
  // Reals are written without an exponent, whether tiny or huge, and 0.1 and 595.276 show 20
  // significant digits of the nearest double. In names, characters such as # / ! and ~ become #
  // plus two lowercase hex digits. Only the low byte of a wide character counts, so 0x141 ends up
  // as 0x41, the letter A.
  const EncodeCase cases[] = {
      {[]() -> std::unique_ptr<PDFObj> { return PDFInteger::Create(INT32_MIN); }, "-2147483648"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFInteger::Create(0); }, "0"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFReal::Create(2.0); }, "2"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFReal::Create(0.25); }, "0.25"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFReal::Create(-0.0); }, "-0"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFReal::Create(-12.5); }, "-12.5"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFReal::Create(0.1); }, "0.10000000000000000555"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFReal::Create(595.276); }, "595.27599999999995362"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFReal::Create(1e-7); }, "0.0000001"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFReal::Create(1e21); }, "1000000000000000000000"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFName::Create(L"A#B"); }, "/A#23B"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFName::Create(L"A B"); }, "/A#20B"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFName::Create(L"a/b"); }, "/a#2fb"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFName::Create(L""); }, "/"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFName::Create(L"\x141"); }, "/A"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFName::Create(L"!~\xE9\n"); }, "/#21#7e#e9#0a"},
      {[]() -> std::unique_ptr<PDFObj> { return PDFReferenceObj::Create(7, 0); }, "7 0 R"},
      {[]() -> std::unique_ptr<PDFObj> { return std::make_unique<PDFNull>(); }, "null"},
  };
  for (const EncodeCase& c : cases) {
    std::unique_ptr<PDFObj> obj = c.make();
    EXPECT_EQ(c.form, Encoded(*obj));
  }
}

TEST(PrimitivesTest, RealReadFromFileKeepsItsDecimals) {
  PDFToken token;
  token.kind = REAL;
  token.realValue = 1.5;
  // The number of decimals comes from the token and stays with the object through SetValue: 1.5 is
  // written as 1.50 and 7 as 7.00. With 0 decimals the point disappears as well.
  token.decimals = 2;
  PDFReal real(0, 4, &token);
  // Filling an object from a token is loading, not editing, so it starts out unchanged.
  EXPECT_FALSE(real.IsDirty());
  EXPECT_EQ("1.50", Encoded(real));
  real.SetValue(2.25);
  EXPECT_EQ("2.25", Encoded(real));
  real.SetValue(7);
  EXPECT_EQ("7.00", Encoded(real));
  token.decimals = 0;
  PDFReal five(0, 2, &token);
  five.SetValue(5);
  EXPECT_EQ("5", Encoded(five));
}

TEST(PrimitivesTest, TokenReadingErrors) {
  PDFToken name;
  name.kind = NAME;
  EXPECT_PDF_MESSAGE(PDFInteger(0, 0, &name), 27, L"Not valid Integer token");
  EXPECT_PDF_MESSAGE(PDFReal(0, 0, &name), 25, L"Not valid Real token");
  EXPECT_PDF_MESSAGE(PDFBoolean(0, 0, &name), 29, L"Not valid boolean token");
  EXPECT_PDF_MESSAGE(PDFReferenceObj(0, 0, &name), 36, L"Not valid ReferenceObj token");
  PDFToken integer;
  integer.kind = INTEGER;
  EXPECT_PDF_MESSAGE(PDFName(0, 0, &integer), 28, L"Not valid Name token");
  // A null token has its own error 24, distinct from the numbers for a token of the wrong kind.
  PDFInteger i;
  EXPECT_PDF_MESSAGE(i.FillInstanceViaToken(nullptr), 24, L"token is NULL");
}

TEST(PrimitivesTest, EqualityAcrossNumbersAndNames) {
  auto three = PDFInteger::Create(3);
  auto threeReal = PDFReal::Create(3.0);
  // Integer and real compare by value, and the comparison has to hold in both directions.
  EXPECT_TRUE(three->IsEqual(threeReal.get()));
  EXPECT_TRUE(threeReal->IsEqual(three.get()));
  EXPECT_FALSE(PDFName::Create(L"Type")->IsEqual(PDFName::Create(L"type").get()));
  EXPECT_TRUE(PDFReferenceObj::Create(7, 0)->IsEqual(PDFReferenceObj::Create(7, 0).get()));
  // The generation number is part of a reference's identity, so 7 0 and 7 1 differ.
  EXPECT_FALSE(PDFReferenceObj::Create(7, 0)->IsEqual(PDFReferenceObj::Create(7, 1).get()));
  EXPECT_EQ(L"|7 0 R|", PDFReferenceObj::Create(7, 0)->Dump(0, false));
  // Dump shortens the number for reading, whereas Encode writes this same value with 20
  // significant digits.
  EXPECT_EQ(L"595.276", PDFReal::Create(595.276)->Dump(0, false));
}

TEST(PrimitivesTest, EncodingRecordsOffsetAndSize) {
  auto value = PDFInteger::Create(1234);
  ByteVector out;
  std::int32_t offset = 40;
  value->Encode(out, offset);
  EXPECT_EQ(40, value->GetByteOffset());
  EXPECT_EQ(4, value->GetByteSize());
  EXPECT_EQ(44, offset);
}

TEST(PrimitivesTest, ReferencesAndCreateDirect) {
  MemoryDoc doc;
  doc.Put(5, PDFInteger::Create(10));
  auto ref = PDFReferenceObj::Create(5, 0);
  EXPECT_EQ(10, dynamic_cast<PDFInteger*>(ref->GetObject(&doc))->GetValue());
  // A reference to an unknown object resolves to a PDFNull, not to a null pointer.
  EXPECT_NE(nullptr, dynamic_cast<PDFNull*>(PDFReferenceObj::Create(9, 0)->GetObject(&doc)));
  // The reference's own document does not replace a null argument; the caller must still pass one.
  ref->SetDoc(&doc);
  EXPECT_PDF_MESSAGE(ref->GetObject(nullptr), 32, L"doc is NULL");
  EXPECT_PDF_MESSAGE(CreateDirect(nullptr), 22, L"CreateDirect: obj is null");
  // An object that belongs to no document and has no number cannot be referred to, hence error 37.
  // The stored object 5 below becomes a reference instead of a copy.
  EXPECT_PDF_ERROR(CreateDirect(PDFInteger::Create(1).get()), 37);
  EXPECT_EQ("5 0 R", Encoded(*CreateDirect(doc.GetObject(5, 0, true))));
}

TEST(PrimitivesTest, NotEditableEncodeLeavesOffset) {
  MemoryDoc doc(2);
  PDFObj* stored = doc.Put(1, PDFName::Create(L"X"), 0);
  ByteVector out;
  std::int32_t offset = 3;
  // The check for editability comes before any output, so a refused Encode leaves the caller's
  // offset at 3.
  EXPECT_PDF_MESSAGE(stored->Encode(out, offset), 21, L"PDFName::Encode() : Object is not editable.");
  EXPECT_EQ(3, offset);
  EXPECT_PDF_MESSAGE(dynamic_cast<PDFName*>(stored)->SetValue(L"Y"), 21,
                     L"PDFName::SetValue() : Object is not editable.");
}

}  // namespace
