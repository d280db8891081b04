/*
 * Exercises the PDF containers, dictionaries and arrays, and the resolving of references between
 * objects. Containers are filled in memory and compared through their encoded bytes, while
 * MemoryDoc supplies the numbered objects that references lead to. Much of it concerns ownership:
 * a container owns its children, and replacing or removing one either deletes it or hands it back
 * to the caller. Errors are checked by code and, where it matters, by message.
 */
#include <gtest/gtest.h>

#include "PdfTestSupport.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"

using namespace QORPDFCoreLib;
using pdftest::Encoded;
using pdftest::MemoryDoc;

namespace {

TEST(DictionaryTest, EntriesInKeyOrderWithoutBlanks) {
  PDFDictionary d;
  d.SetDictEntry(L"Type", L"Catalog");
  d.SetDictEntry(L"Pages", PDFReferenceObj::Create(2, 0));
  d.SetDictEntry(L"AcroForm", 1);
  d.SetDictEntry(L"Names", 2.5);
  d.SetDictEntry(L"a", ByteVector{0x41});
  // A null entry is kept in the dictionary but left out when encoding. Dump still shows it, as the
  // last check of the test confirms.
  d.SetDictEntry(L"Z", std::unique_ptr<PDFObj>());
  // Keys are ordered by character code, so the lower-case "a" follows "Type". No blank separates
  // entries, because the slash of the next key ends the value before it. The byte vector comes out
  // as a hex string.
  EXPECT_EQ("<</AcroForm 1/Names 2.5/Pages 2 0 R/Type /Catalog/a <41>>>", Encoded(d));
  EXPECT_EQ("<<>>", Encoded(*std::make_unique<PDFDictionary>()));
  PDFDictionary outer;
  outer.SetDictEntry(L"D", std::make_unique<PDFDictionary>());
  EXPECT_EQ("<</D <<>>>>", Encoded(outer));
  EXPECT_NE(std::wstring::npos, d.Dump(0, false).find(L"/Z\tNULL"));
}

TEST(DictionaryTest, ReplacingDeletesOrHandsBack) {
  PDFDictionary d;
  d.SetDictEntry(L"K", PDFInteger::Create(1));
  // The last argument chooses what happens to the old value: false returns it with its parent
  // cleared, true deletes it and returns null.
  std::unique_ptr<PDFObj> old = d.SetDictEntry(L"K", PDFInteger::Create(2), false);
  ASSERT_NE(nullptr, old);
  EXPECT_EQ(nullptr, old->GetParent());
  EXPECT_EQ(nullptr, d.SetDictEntry(L"K", PDFInteger::Create(3), true));
  PDFObj* current = d.GetDictEntry(L"K");
  // The dictionary already owns this pointer. Deleting the old value as usual would leave it
  // holding a freed object, so setting the same object again must change nothing.
  d.SetDictEntry(L"K", std::unique_ptr<PDFObj>(current));  // the same object again stays
  EXPECT_EQ(current, d.GetDictEntry(L"K"));
}

TEST(DictionaryTest, RemoveDeleteAndReplaceChild) {
  PDFDictionary d;
  d.SetDictEntry(L"A", PDFInteger::Create(1));
  // Clears the mark left by filling the dictionary, so the next checks see the effect of Remove
  // alone. Removing a missing key must not mark it as changed.
  d.ClearDirty();
  EXPECT_EQ(nullptr, d.Remove(L"Missing"));
  EXPECT_FALSE(d.IsDirty());
  std::unique_ptr<PDFObj> removed = d.Remove(L"A");
  ASSERT_NE(nullptr, removed);
  EXPECT_EQ(nullptr, removed->GetParent());
  EXPECT_TRUE(d.IsDirty());

  d.SetDictEntry(L"B", PDFInteger::Create(2));
  PDFObj* b = d.GetDictEntry(L"B");
  auto replacement = PDFInteger::Create(3);
  d.ClearDirty();
  // The removed object is no longer a child, so the call is refused. get() is used because
  // ownership of the replacement stays with the test when that happens.
  EXPECT_FALSE(d.ReplaceChildObj(removed.get(), replacement.get()));
  EXPECT_FALSE(d.IsDirty());
  // On success the dictionary takes over the replacement, hence release(), and the test becomes
  // the owner of b and has to free it.
  EXPECT_TRUE(d.ReplaceChildObj(b, replacement.release()));
  std::unique_ptr<PDFObj> owned(b);  // handed back to us
  EXPECT_TRUE(d.IsDirty());
  // Unlike Remove, ReplaceChildObj leaves the parent pointer of the old child as it was.
  EXPECT_EQ(&d, owned->GetParent());
  d.Delete(L"B");
  EXPECT_EQ(0u, d.GetSize());
}

TEST(DictionaryTest, RevisionsAndEquality) {
  PDFDictionary d;
  // Set before the entry is added, because the new child takes over the revision of its container.
  d.SetRevision(-1);
  d.SetDictEntry(L"N", PDFInteger::Create(1));
  EXPECT_EQ(-1, d.GetDictEntry(L"N")->GetRevision());

  PDFDictionary a, b;
  a.SetDictEntry(L"X", PDFInteger::Create(1));
  b.SetDictEntry(L"X", PDFReal::Create(1.0));
  // Numbers compare by value across classes, so integer 1 equals real 1.0. A stream with the same
  // entries is still not equal to a plain dictionary.
  EXPECT_TRUE(a.IsEqual(&b));
  PDFStreamContent s;
  s.SetDictEntry(L"X", PDFInteger::Create(1));
  EXPECT_FALSE(a.IsEqual(&s));
  std::unique_ptr<PDFObj> copy = a.Clone();
  EXPECT_TRUE(copy->IsEqual(&a));
  // The clone is deep: its entry is equal to the original's but is another object.
  EXPECT_NE(a.GetDictEntry(L"X"), dynamic_cast<PDFDictionary*>(copy.get())->GetDictEntry(L"X"));
}

TEST(DictionaryTest, TypedSettersAndGetters) {
  MemoryDoc doc(2);
  PDFObj* stored = doc.Put(1, std::make_unique<PDFDictionary>(), 0);
  auto* old = dynamic_cast<PDFDictionary*>(stored);
  // The stored dictionary refuses changes through both setters, but with different codes: 6 for
  // the plain value and 21 for the object.
  EXPECT_PDF_MESSAGE(old->SetDictEntry(L"K", 1), 6, L"Object is not editable");
  EXPECT_PDF_ERROR(old->SetDictEntry(L"K", PDFInteger::Create(1)), 21);

  PDFDictionary page;
  page.SetDictEntry(L"Type", L"Page");
  EXPECT_EQ(L"Page", page.GetDictEntryValue(L"Type"));
  EXPECT_PDF_ERROR(page.GetDictEntryValue(L"Missing"), 3);
  // UserUnit is not set. With true the given default comes back; with false the same lookup fails
  // with code 3.
  EXPECT_DOUBLE_EQ(1.0, page.GetDictEntryNumber(L"UserUnit", true, 1.0));
  EXPECT_PDF_MESSAGE(page.GetDictEntryNumber(L"UserUnit", false, 1.0), 3,
                     L"UserUnit doesn't exists or is not a number");
  page.SetDictEntryString(L"T", L"x", PDFString::TextString);
  EXPECT_EQ(L"x", dynamic_cast<PDFString*>(page.GetDictEntry(L"T"))->GetTextString());
}

TEST(ResolveTest, ChainsCyclesAndWrongClasses) {
  MemoryDoc doc;
  // start -> 1 -> ... -> 19 -> 20 (the integer): a chain of 20 references.
  for (int i = 1; i <= 19; ++i) doc.Put(i, PDFReferenceObj::Create(i + 1, 0));
  doc.Put(20, PDFInteger::Create(42));
  auto start = PDFReferenceObj::Create(1, 0);
  EXPECT_EQ(42, ResolvePDFObj<PDFInteger>(start.get(), &doc)->GetValue());
  auto longer = PDFReferenceObj::Create(0, 0);
  doc.Put(30, PDFReferenceObj::Create(1, 0));
  // One reference too many: this one, object 30 and objects 1 to 19 make 21.
  auto tooLong = PDFReferenceObj::Create(30, 0);
  EXPECT_PDF_ERROR(ResolvePDFObj<PDFInteger>(tooLong.get(), &doc), 2);

  // Objects 40 and 41 refer to each other, so resolving runs into the same limit as a chain that
  // is too long. IsTypeof reports this as an error too and does not answer false.
  doc.Put(40, PDFReferenceObj::Create(41, 0));
  doc.Put(41, PDFReferenceObj::Create(40, 0));
  auto cycle = PDFReferenceObj::Create(40, 0);
  EXPECT_PDF_MESSAGE(
      ResolvePDFObj<PDFInteger>(cycle.get(), &doc), 2,
      L"Reference resolve max iterations count exceeded. PDF has probably circular references");
  EXPECT_PDF_ERROR(IsTypeof<PDFInteger>(cycle.get(), &doc), 2);

  EXPECT_PDF_MESSAGE(ResolvePDFObj<PDFInteger>(longer.get(), &doc), 2, L"Reference to object 0");
  EXPECT_PDF_MESSAGE(ResolvePDFObj<PDFInteger>(start.get(), nullptr), 3, L"doc is NULL");
  auto real = PDFReal::Create(1.0);
  EXPECT_PDF_MESSAGE(ResolvePDFObj<PDFInteger>(real.get(), &doc), 3, L"obj has bad data type");
  // With these arguments an object of the wrong class gives null, where the call above raised an
  // error.
  EXPECT_EQ(nullptr, ResolvePDFObj<PDFInteger>(real.get(), &doc, 0, true, true));
  auto missing = PDFReferenceObj::Create(99, 0);
  // A reference to an object the document does not have is no error: it resolves to null and has
  // no type.
  EXPECT_EQ(nullptr, ResolvePDFObj<PDFInteger>(missing.get(), &doc));
  EXPECT_FALSE(IsTypeof<PDFInteger>(missing.get(), &doc));
  EXPECT_EQ(L"", GetNameValueOrEmpty(real.get(), &doc));

  PDFStreamContent stream;
  // A stream is accepted where a dictionary is asked for. In the next line the reference itself is
  // the requested class, so it is returned and not followed.
  EXPECT_EQ(&stream, ResolvePDFObj<PDFDictionary>(&stream, &doc));
  EXPECT_EQ(missing.get(), ResolvePDFObj<PDFReferenceObj>(missing.get(), &doc));
  try {
    ResolvePDFObj<PDFInteger>(real.get(), &doc);
  } catch (const PDFException& e) {
    EXPECT_EQ("class QORPDFCoreLib::PDFInteger", e.GetSourceClass());
  }
}

TEST(ArrayTest, FormsAndShapes) {
  MemoryDoc doc;
  doc.Put(5, PDFInteger::Create(10));
  PDFArray a;
  // The array needs the document to follow its fourth entry, 5 0 R, which leads to the integer 10
  // returned as the upper right y.
  a.SetDoc(&doc);
  a.Add(PDFInteger::Create(0)).Add(PDFInteger::Create(612)).Add(PDFReal::Create(792.5));
  a.Add(PDFReferenceObj::Create(5, 0));
  EXPECT_EQ("[0 612 792.5 5 0 R]", Encoded(a));
  EXPECT_TRUE(a.IsRectangle());
  EXPECT_DOUBLE_EQ(10.0, a.RectGetURY());
  EXPECT_PDF_MESSAGE(a.GetEntryAsDouble(-1), 3, L"Index out of bounds");

  PDFArray three;
  // Three entries fit neither shape: a rectangle has four numbers and a matrix six.
  for (int i = 0; i < 3; ++i) three.Add(PDFInteger::Create(i));
  EXPECT_PDF_MESSAGE(three.RectGetLLX(), 3, L"PDFArray is not a rectangle");
  EXPECT_PDF_MESSAGE(three.MatrixGetA(), 3, L"PDFArray is not a matrix");
  // Deleting past the end is ignored, whereas reading at a bad index raises an error.
  three.Delete(5);
  EXPECT_EQ(3u, three.GetSize());

  PDFArray five;
  for (int i = 0; i < 5; ++i) five.Add(PDFInteger::Create(i));
  // Setting a shape replaces the whole content: five entries become four here, then six with
  // MatrixSet, whose fifth value is E.
  five.RectSet(1, 2, 3, 4);
  EXPECT_EQ("[1 2 3 4]", Encoded(five));
  five.MatrixSet(1, 0, 0, 1, 10.5, 20);
  EXPECT_DOUBLE_EQ(10.5, five.MatrixGetE());

  PDFArray names;
  names.Add(PDFName::Create(L"A"));
  EXPECT_PDF_MESSAGE(names.GetEntryAsDouble(0), 3, L"Array entry is not a number");
  EXPECT_EQ("[]", Encoded(*std::make_unique<PDFArray>()));
  EXPECT_EQ(nullptr, PDFArray().GetLastEntry());
  PDFArray nested;
  nested.Add(std::make_unique<PDFArray>());
  EXPECT_EQ("[[]]", Encoded(nested));
}

TEST(ArrayTest, ByteRangeArrays) {
  // Builds an array of integers or reals from the same numbers, so a test can vary the count and
  // the class separately.
  auto make = [](std::initializer_list<double> values, bool reals) {
    auto a = std::make_unique<PDFArray>();
    for (double v : values)
      a->Add(reals ? std::unique_ptr<PDFObj>(PDFReal::Create(v))
                   : std::unique_ptr<PDFObj>(PDFInteger::Create(static_cast<int>(v))));
    return a;
  };
  // Four integers are accepted. An odd count, real numbers and an empty array are each refused.
  EXPECT_TRUE(make({0, 10, 20, 30}, false)->IsByteRangeArray());
  EXPECT_FALSE(make({0, 10, 20}, false)->IsByteRangeArray());
  EXPECT_FALSE(make({0, 10}, true)->IsByteRangeArray());
  EXPECT_FALSE(make({}, false)->IsByteRangeArray());
}

TEST(ArrayTest, ReplaceSetValueAndEquality) {
  PDFArray a;
  a.Add(PDFInteger::Create(1));
  PDFObj* first = a.GetEntry(0);
  auto outsider = PDFInteger::Create(9);
  // The outsider is not a child of the array, so nothing is replaced and the test keeps ownership
  // of it.
  EXPECT_FALSE(a.ReplaceChildObj(outsider.get(), nullptr));
  EXPECT_TRUE(a.ReplaceChildObj(first, outsider.release()));
  std::unique_ptr<PDFObj> back(first);
  PDFObjVector fresh;
  fresh.push_back(PDFName::Create(L"N"));
  // Swaps the whole content. The old entries come back with their parent cleared and belong to the
  // caller, while the new ones get the array as parent.
  PDFObjVector old = a.SetValue(std::move(fresh));
  EXPECT_EQ(1u, old.size());
  EXPECT_EQ(nullptr, old[0]->GetParent());
  EXPECT_EQ(&a, a.GetEntry(0)->GetParent());
  std::unique_ptr<PDFObj> copy = a.Clone();
  EXPECT_TRUE(copy->IsEqual(&a));
  EXPECT_EQ(L"[/N]", a.Dump(0, false));
}

}  // namespace
