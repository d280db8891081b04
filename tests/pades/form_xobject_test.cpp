// Form XObjects: defaults, entry rules, setters, detection in parsed files, and the
// invisible signature appearance built on them.
#include <gtest/gtest.h>

#include <sstream>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pades/Matrix.h"
#include "pades/PDFSignatureAppearance.h"
#include "pades/PDFXObject.h"
#include "pades/PadesLibrary.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFSingleTypeArray.h"

using namespace QORPDFCoreLib;

namespace {

// The integers flag picks the class of the elements, so that the entry rules can be tried with
// both kinds of number. With the flag set, a fraction is cut off by the cast: 100.5 would be
// stored as 100.
std::unique_ptr<PDFArray> Numbers(std::initializer_list<double> values, bool integers) {
  auto array = std::make_unique<PDFArray>();
  for (double v : values) {
    if (integers)
      array->Add(PDFInteger::Create(static_cast<std::int32_t>(v)));
    else
      array->Add(PDFReal::Create(v));
  }
  return array;
}

// Parses one object from offset 0. The null document means that an indirect reference in the text
// has nothing to be followed in, so the class of the result rests on the direct entries alone.
std::unique_ptr<PDFObj> Parse(const std::string& text) {
  std::istringstream in(text);
  PDFObjectParser parser(&in, nullptr);
  return parser.ParseObjectAt(0, false);
}

// The /Length of 3 counts exactly the bytes of "q Q", so the two have to be changed together.
std::string Stream(const std::string& dictionary) {
  return "<< " + dictionary + " /Length 3 >>\nstream\nq Q\nendstream";
}

TEST(FormXObjectTest, NewFormCarriesItsDefaults) {
  PDFFormXO form;
  // The comparison is on the exact text, so a new default entry or another key order fails here.
  // The next check adds what the text cannot show: the zeros are held in a PDFRealArray.
  EXPECT_EQ("<</BBox [0 0 0 0]/Length 0/Subtype /Form/Type /XObject>>\nstream\n\nendstream",
            pdftest::Encoded(form));
  EXPECT_NE(nullptr, dynamic_cast<PDFRealArray*>(form.GetDictEntry(L"BBox")));
  EXPECT_EQ(nullptr, form.GetResources());
  EXPECT_THROW(form.Delete(L"BBox"), PDFException);
  EXPECT_THROW(form.Delete(L"Subtype"), PDFException);
}

TEST(FormXObjectTest, EntryRules) {
  PDFFormXO form;
  PDFXObject xobject;
  struct Case {
    // In each row the first flag is the answer expected from the form and the second that from the
    // plain PDFXObject. The form is the stricter one: it wants four numbers in BBox, six in Matrix
    // and the name Form as Subtype, where the plain object takes other lengths and names.
    const wchar_t* key;
    std::unique_ptr<PDFObj> value;
    bool form, xobject;
  };
  // The rows are pushed one at a time because the unique_ptr makes Case move-only, and a braced
  // list would have to copy it.
  std::vector<Case> cases;
  cases.push_back({L"BBox", Numbers({0, 0, 100, 50}, true), true, true});
  cases.push_back({L"BBox", Numbers({0, 0, 100}, true), false, true});
  cases.push_back({L"Matrix", Numbers({1, 0, 0, 1, 0, 0}, false), true, true});
  cases.push_back({L"Matrix", Numbers({1, 0, 0, 1, 0}, false), false, true});
  cases.push_back({L"Subtype", PDFName::Create(L"Image"), false, true});
  cases.push_back({L"Subtype", PDFName::Create(L"Form"), true, true});
  cases.push_back({L"Subtype", PDFInteger::Create(1), false, false});
  cases.push_back({L"Type", PDFName::Create(L"Page"), false, false});
  cases.push_back({L"Type", PDFName::Create(L"XObject"), true, true});
  cases.push_back({L"Resources", std::make_unique<PDFDictionary>(), true, true});
  cases.push_back({L"Resources", PDFInteger::Create(1), false, true});
  cases.push_back({L"Resources", PDFReferenceObj::Create(9, 0), false, true});  // no document to follow it
  cases.push_back({L"Filter", PDFInteger::Create(1), false, false});            // the stream's own rule
  for (const Case& c : cases) {
    EXPECT_EQ(c.form, form.IsAllowedEntry(c.key, c.value.get())) << pdftest::Encoded(*c.value);
    EXPECT_EQ(c.xobject, xobject.IsAllowedEntry(c.key, c.value.get())) << pdftest::Encoded(*c.value);
  }
}

TEST(FormXObjectTest, SettersWriteTheirEntries) {
  PDFFormXO form;
  form.SetBBox(0, 0, 100.5, 50);
  // A quarter turn has cosine 0 and sine 1, which gives the matrix [0 1 -1 0 0 0] expected below.
  // The exact text also demands clean zeros, with no rounding residue of the cosine.
  form.SetMatrix(Matrix::Rotation(90, true));
  form.SetFormType(1);
  auto resources = std::make_unique<PDFDictionary>();
  resources->SetDictEntry(L"ProcSet", std::make_unique<PDFArray>());
  form.SetResources(std::move(resources));
  // The filter is in place before the data is set, so the text read back below has to survive
  // encoding and decoding.
  form.SetFilter(L"FlateDecode", true);
  form.SetDecodedData(std::wstring(L"0 0 m 10 10 l S"), nullptr);
  EXPECT_EQ("[0 0 100.5 50]", pdftest::Encoded(*form.GetDictEntry(L"BBox")));
  EXPECT_EQ("[0 1 -1 0 0 0]", pdftest::Encoded(*form.GetDictEntry(L"Matrix")));
  EXPECT_EQ("1", pdftest::Encoded(*form.GetDictEntry(L"FormType")));
  EXPECT_NE(nullptr, form.GetResources());
  EXPECT_EQ("0 0 m 10 10 l S", pdftest::ToString(form.GetDecodedData(nullptr)));

  // A value the rules refuse: "Not allowed value for this key".
  EXPECT_PDF_ERROR(form.SetBBox(Numbers({0, 0, 1}, true)), 3);
  EXPECT_PDF_ERROR(form.SetResources(nullptr), 3);
}

TEST(FormXObjectTest, ParsedStreamsTakeTheirXObjectClass) {
  std::unique_ptr<PDFObj> form = Parse(Stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]"));
  EXPECT_NE(nullptr, dynamic_cast<PDFFormXO*>(form.get()));
  std::unique_ptr<PDFObj> image = Parse(Stream("/Type /XObject /Subtype /Image /Width 1"));
  // typeid asks for the exact class, where a dynamic_cast would also accept a subclass. This image
  // has a Width but no Height, so it stays a plain PDFXObject.
  EXPECT_EQ(typeid(PDFXObject), typeid(*image));
  std::unique_ptr<PDFObj> noBox = Parse(Stream("/Subtype /Form"));
  EXPECT_EQ(typeid(PDFXObject), typeid(*noBox));
  // Subtype and BBox would do for a form, but a Type other than XObject rules it out and the
  // object stays an ordinary stream.
  std::unique_ptr<PDFObj> plain = Parse(Stream("/Type /Page /Subtype /Form /BBox [0 0 1 1]"));
  EXPECT_EQ(typeid(PDFStreamContent), typeid(*plain));
}

TEST(FormXObjectTest, DetectionComesBackAfterAFinalise) {
  // After the finalise the same kind of text that parses below is refused with error 54. The
  // library has to be started again before the test ends, since its state is shared by the whole
  // process.
  ASSERT_EQ(1, QORPades2Lib::FinalizeLibrary());
  EXPECT_PDF_ERROR(Parse(Stream("/Subtype /Form /BBox [0 0 1 1]")), 54);
  ASSERT_EQ(1, QORPades2Lib::InitializeLibrary(1));
  std::unique_ptr<PDFObj> form = Parse(Stream("/Subtype /Form /BBox [0 0 1 1]"));
  EXPECT_NE(nullptr, dynamic_cast<PDFFormXO*>(form.get()));
}

TEST(FormXObjectTest, FormOfAStoredRevisionIsNotEditable) {
  const std::string body = "q Q";
  // The position in the list is the object number: the form stream is fourth and so is 4 0 R, and
  // its resources, fifth, are 5 0 R. Moving an entry breaks these references and the GetObject
  // calls below.
  auto file = doctest::Open(doctest::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /X1 4 0 R >> >> >>",
      Stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 5 0 R"),
      "<< /ProcSet [/PDF] >>",
  }));
  // The second argument decides what comes back: with 0 the form can be read, its resources
  // reference included, but its setters refuse; with -1, further down, the same object number
  // gives a form that takes a new BBox.
  auto* stored = dynamic_cast<PDFFormXO*>(file->GetDoc()->GetObject(4, 0, true));
  ASSERT_NE(nullptr, stored);
  ASSERT_NE(nullptr, stored->GetResources());
  for (auto setter : std::vector<std::function<void()>>{
           [&] { stored->SetBBox(0, 0, 1, 1); }, [&] { stored->SetMatrix(1, 0, 0, 1, 0, 0); },
           [&] { stored->SetFormType(1); }, [&] { stored->SetResources(std::make_unique<PDFDictionary>()); },
           [&] { stored->SetFilter(L"FlateDecode", true); }})
    EXPECT_PDF_MESSAGE(setter(), 6, L"Object is not editable");
  auto* editable = dynamic_cast<PDFFormXO*>(file->GetDoc()->GetObject(4, -1, true));
  ASSERT_NE(nullptr, editable);
  editable->SetBBox(0, 0, 20, 20);
  EXPECT_EQ("[0 0 20 20]", pdftest::Encoded(*editable->GetDictEntry(L"BBox")));
}

TEST(InvisibleAppearanceTest, ZeroRectanglePageOneAndAnEmptyForm) {
  auto file = doctest::Open(doctest::SamplePdf());
  PDFSigAppInvisible appearance;
  // The checks run on the clone, so they also show that page number and rectangle survive the
  // copying.
  std::unique_ptr<PDFSignatureAppearance> clone = appearance.Clone();
  ASSERT_NE(nullptr, dynamic_cast<PDFSigAppInvisible*>(clone.get()));
  EXPECT_EQ(1, clone->GetSignaturePage());
  EXPECT_EQ("[0 0 0 0]", pdftest::Encoded(*clone->CreateSignatureRectangle(file->GetDoc())));
  clone->Validate(file->GetDoc());
  PDFFormXO* form = clone->PrepareAppearanceObj(file->GetDoc());
  ASSERT_NE(nullptr, form);
  // Not being direct and having an object number show that the form was entered in the document as
  // an object of its own.
  EXPECT_FALSE(form->IsDirect());
  EXPECT_GT(form->GetObjectNumber(), 7);
  EXPECT_TRUE(form->GetData().empty());
  // Compared with a new PDFFormXO, preparation has added DR, FormType, an identity Matrix and the
  // ProcSet resources, while the box and the data stay empty.
  EXPECT_EQ(
      "<</BBox [0 0 0 0]/DR <<>>/FormType 1/Length 0/Matrix [1 0 0 1 0 0]"
      "/Resources <</ProcSet [/PDF /Text /ImageB /ImageC /ImageI]>>/Subtype /Form/Type /XObject>>"
      "\nstream\n\nendstream",
      pdftest::Encoded(*form));
}

}  // namespace
