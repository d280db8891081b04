// Interoperability with qpdf: files written with our encoders pass qpdf's checks and read
// back with the intended values; streams of qpdf-made files decode as qpdf decodes them.
#include <gtest/gtest.h>

#include <sstream>

#include "PdfTestSupport.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFFileStructure.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"
#include "tests/support/StdRegex.h"
#include "tests/support/Tools.h"

using namespace QORPDFCoreLib;

namespace {

// Writes numbered objects, a classic cross-reference section, trailer, startxref, %%EOF.
class PdfBuilder {
 public:
  // The second line is a comment of four bytes above 127, the customary sign that the file holds
  // binary data. These bytes count in file_, so the first object starts after them and its offset
  // takes them in.
  PdfBuilder() { Append("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"); }

  // The object's start is the length of file_ before its bytes go in, and it enters the
  // cross-reference section before EncodeIndirect gets the offset to work with. Numbers may come
  // in another order, because size_ keeps the highest number plus one: objects 1 to 5 give 6. The
  // caller must use the same number in the references that point to obj.
  void Add(std::int32_t number, std::unique_ptr<PDFObj> obj) {
    obj->SetObjectNumber(number);
    obj->SetIsDirect(false);
    ByteVector bytes;
    std::int32_t offset = static_cast<std::int32_t>(file_.size());
    xref_.Add(number, PDFXRefSectionEntry{offset, 0, false});
    obj->EncodeIndirect(bytes, offset, false);
    file_.insert(file_.end(), bytes.begin(), bytes.end());
    Append("\n");
    size_ = std::max(size_, number + 1);
  }

  // To be called once, after the last Add, since it closes the file. offset follows the end of
  // file_ throughout: Write moves it on by what it encodes, while text put in through Append has
  // to be counted by hand, as with the newline after the trailer. root and info must be numbers
  // already given to Add.
  std::string Finish(std::int32_t root, std::int32_t info) {
    // Object 0 heads the list of free objects, which a classic cross-reference table starts with,
    // at generation 65535.
    xref_.Add(0, PDFXRefSectionEntry{0, 65535, true});
    std::int32_t offset = static_cast<std::int32_t>(file_.size());
    // Kept apart because Write moves offset past the section, while startxref must name the place
    // where the section begins.
    std::int32_t xrefOffset = offset;
    Write(xref_, offset);
    PDFTrailer trailer;
    trailer.Add(L"Size", PDFInteger::Create(size_));
    trailer.Add(L"Root", PDFReferenceObj::Create(root, 0));
    trailer.Add(L"Info", PDFReferenceObj::Create(info, 0));
    Write(trailer, offset);
    Append("\n");
    offset += 1;
    PDFStartxref startxref;
    startxref.SetValue(xrefOffset);
    Write(startxref, offset);
    PDFEOFFooter footer;
    Write(footer, offset);
    Append("\n");
    return pdftest::ToString(file_);
  }

 private:
  void Append(const std::string& text) { file_.insert(file_.end(), text.begin(), text.end()); }
  // Encode advances offset through the reference, so consecutive calls in Finish can pass one
  // variable on from structure to structure.
  void Write(PDFObj& obj, std::int32_t& offset) {
    ByteVector bytes;
    obj.Encode(bytes, offset);
    file_.insert(file_.end(), bytes.begin(), bytes.end());
  }

  ByteVector file_;
  PDFXRefSection xref_;
  // Starts at 1 because object 0 counts towards Size even when nothing has been added.
  std::int32_t size_ = 1;
};

// A wide string given to SetDictEntry becomes a PDF name, so {L"Type", L"Pages"} is written as
// /Type /Pages. Strings go through SetDictEntryString or a PDFString object instead.
std::unique_ptr<PDFDictionary> Dict(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> names) {
  auto d = std::make_unique<PDFDictionary>();
  for (const auto& [key, value] : names) d->SetDictEntry(key, value);
  return d;
}

const char kContent[] = "BT /F1 24 Tf 72 720 Td (Hello) Tj ET\n";

// The references are plain numbers, so they must agree with the numbers given to Add: catalog 1
// leads to page tree 2, that to page 3, and that to content stream 4. Object 5 is the information
// dictionary, filled with values that are hard to write correctly; the first test looks each of
// them up in qpdf's JSON.
std::string BuildSample() {
  PdfBuilder pdf;
  auto catalog = Dict({{L"Type", L"Catalog"}});
  catalog->SetDictEntry(L"Pages", PDFReferenceObj::Create(2, 0));
  pdf.Add(1, std::move(catalog));

  auto pages = Dict({{L"Type", L"Pages"}});
  auto kids = std::make_unique<PDFArray>();
  kids->Add(PDFReferenceObj::Create(3, 0));
  pages->SetDictEntry(L"Kids", std::move(kids));
  pages->SetDictEntry(L"Count", 1);
  pdf.Add(2, std::move(pages));

  auto page = Dict({{L"Type", L"Page"}});
  page->SetDictEntry(L"Parent", PDFReferenceObj::Create(2, 0));
  auto box = std::make_unique<PDFArray>();
  // 595.276 has no exact double, and the JSON check in the first test expects the digits of the
  // nearest one.
  box->RectSet(0, 0, 595.276, 841.89);
  page->SetDictEntry(L"MediaBox", std::move(box));
  page->SetDictEntry(L"Contents", PDFReferenceObj::Create(4, 0));
  pdf.Add(3, std::move(page));

  auto content = std::make_unique<PDFStreamContent>();
  // Filter is set before the data because SetDecodedData takes plain bytes and compresses them
  // through the stream's filter.
  content->SetDictEntry(L"Filter", L"FlateDecode");
  content->SetDecodedData(pdftest::ToBytes(kContent), nullptr);
  pdf.Add(4, std::move(content));

  auto info = std::make_unique<PDFDictionary>();
  // The title mixes letters beyond ASCII, a euro sign beyond Latin-1, and parentheses and a
  // backslash that a literal string has to escape. The literal is split after \xDF because the
  // following e would otherwise be read as another hex digit of the escape.
  info->SetDictEntryString(L"Title",
                           L"Gr\xFC\xDF"
                           L"e (x) \\ \x20AC",
                           PDFString::TextString);
  auto raw = std::make_unique<PDFLiteralString>();
  // These bytes are altered by a careless writer: a bare CR LF inside a literal string is read
  // back as a single LF, and the parentheses and backslash are syntax. The expected JSON is the
  // same ten bytes in hex, 61 28 62 0d 0a 29 5c 00 ff 7f.
  raw->SetByteString(ByteVector{'a', '(', 'b', '\r', '\n', ')', '\\', 0x00, 0xFF, 0x7F});
  info->SetDictEntry(L"Raw", std::move(raw));
  info->SetDictEntry(L"Hex", ByteVector{0xDE, 0xAD, 0xBE, 0xEF});
  // The number sign, the space and the slash each need a #xx escape in a written name; the number
  // sign becomes #23.
  info->SetDictEntry(L"Odd", L"A#B C/D");
  info->SetDictEntry(L"Real", 0.5);
  info->SetDictEntryString(L"CreationDate", L"D:20240315120000+01'00'", PDFString::ASCIIString);
  pdf.Add(5, std::move(info));
  return pdf.Finish(1, 5);
}

// qpdf exits with 3 when it finished but gave warnings, and its output is still usable then.
bool QpdfSucceeded(int status) { return status == 0 || status == 3; }

TEST(QpdfInteropTest, OwnEncodersMakeAFileQpdfAccepts) {
  MRV_SKIP_FOR_MISSING_TOOL(mrvtest::MissingCommand("qpdf"));
  std::string dir = pdftest::MakeTempDir();
  std::string path = dir + "/sample.pdf";
  pdftest::WriteFile(path, BuildSample());
  std::string out;
  // Status 3 is not accepted here: a file from our own encoders must pass without a warning.
  // Standard error is merged in so that a failure shows what qpdf complained about.
  EXPECT_EQ(0, pdftest::RunCommand("qpdf --check " + path + " 2>&1", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("No syntax or stream encoding errors found")) << out;

  std::string json;
  // In this JSON form a string starts with u: when it is text and with b: when it is given as hex
  // bytes, while a name starts with its slash. The prefixes therefore check the kind of each value
  // along with its content.
  ASSERT_EQ(0, pdftest::RunCommand("qpdf --json=2 --json-key=qpdf " + path, &json));
  EXPECT_NE(std::string::npos, json.find("\"/Title\": \"u:Gr\xC3\xBC\xC3\x9F"
                                         "e (x) \\\\ \xE2\x82\xAC\""))
      << json;
  EXPECT_NE(std::string::npos, json.find("\"/Raw\": \"b:6128620d0a295c00ff7f\"")) << json;
  EXPECT_NE(std::string::npos, json.find("\"/Hex\": \"b:deadbeef\"")) << json;
  EXPECT_NE(std::string::npos, json.find("\"/Odd\": \"/A#B C/D\"")) << json;
  EXPECT_NE(std::string::npos, json.find("\"/Real\": 0.5")) << json;
  EXPECT_NE(std::string::npos, json.find("\"/CreationDate\": \"u:D:20240315120000+01'00'\"")) << json;
  EXPECT_NE(std::string::npos, json.find("595.27599999999995362")) << json;

  std::string content;
  ASSERT_EQ(0, pdftest::RunCommand("qpdf --show-object=4 --filtered-stream-data " + path, &content));
  EXPECT_EQ(kContent, content);
}

TEST(QpdfInteropTest, CompressedDataInflatesWithZlibFlate) {
  MRV_SKIP_FOR_MISSING_TOOL(mrvtest::MissingCommand("zlib-flate"));
  std::string text;
  // 2000 short, similar lines give the compressor real repetition to work on, unlike a few bytes
  // that would be stored almost as they are.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  PDFStreamContent stream;
  stream.SetDictEntry(L"Filter", L"FlateDecode");
  stream.SetDecodedData(pdftest::ToBytes(text), nullptr);
  std::string dir = pdftest::MakeTempDir();
  pdftest::WriteFile(dir + "/data.z", pdftest::ToString(stream.GetData()));
  std::string inflated;
  ASSERT_EQ(0, pdftest::RunCommand("zlib-flate -uncompress < " + dir + "/data.z", &inflated));
  EXPECT_EQ(text, inflated);
  // Read together the two bytes are 0x78DA = 30938 = 31 x 998, and zlib requires such a multiple
  // of 31. The top two bits of 0xDA are 11, the highest compression class.
  EXPECT_EQ(0x78, stream.GetData()[0]);
  EXPECT_EQ(0xDA, stream.GetData()[1]);  // zlib header of level 9
}

// Every stream qpdf writes (object streams, the xref stream with its PNG predictor, the
// page content) decodes byte for byte as qpdf's own filtered stream data.
TEST(QpdfInteropTest, StreamsOfQpdfFilesDecodeAsQpdfDecodesThem) {
  MRV_SKIP_FOR_MISSING_TOOL(mrvtest::MissingCommand("qpdf"));
  std::string dir = pdftest::MakeTempDir();
  pdftest::WriteFile(dir + "/in.pdf", BuildSample());
  // The first command rewrites the sample with object streams; the second starts from an empty
  // file and takes the pages of the sample twice. Both use relative names, hence the cd before
  // them, and both write out.pdf, so the file is read again in each round.
  const char* variants[] = {
      "qpdf --object-streams=generate --compress-streams=y in.pdf out.pdf",
      "qpdf --empty --pages in.pdf in.pdf -- --object-streams=generate out.pdf",
  };
  for (const char* command : variants) {
    ASSERT_TRUE(QpdfSucceeded(pdftest::RunCommand("cd " + dir + " && " + command + " 2>/dev/null")))
        << command;
    std::string file = pdftest::ReadFile(dir + "/out.pdf");
    std::string xref;
    // qpdf rewrites the name /A#23B as /A#B and then warns about it itself (status 3).
    ASSERT_TRUE(
        QpdfSucceeded(pdftest::RunCommand("qpdf --show-xref " + dir + "/out.pdf 2>/dev/null", &xref)));
    // Matches objects of generation 0 that have a file offset of their own. Objects packed in an
    // object stream are listed in another form and drop out here; their bytes are still covered
    // through the stream that holds them.
    std::regex entry(R"((\d+)/0: uncompressed; offset = (\d+))");
    int streams = 0;
    bool sawPredictor = false;
    for (std::sregex_iterator it(xref.begin(), xref.end(), entry), end; it != end; ++it) {
      int number = std::stoi((*it)[1]);
      std::int64_t offset = std::stoll((*it)[2]);
      std::istringstream in(file);
      PDFObjectParser parser(&in, nullptr);
      std::unique_ptr<PDFObj> obj = parser.ParseIndirectObjectAt(offset, false, false);
      auto* stream = dynamic_cast<PDFStreamContent*>(obj.get());
      // Dictionaries and other plain objects also have offsets in the listing, but there is no
      // stream data to compare.
      if (stream == nullptr) continue;
      ++streams;
      ByteVector decoded = stream->GetDecodedData(nullptr);
      // Predictor values from 10 up are the PNG ones. Without this flag the test could pass on
      // files where no predictor was in use.
      if (stream->GetDecodeParms().Predictor >= 10) sawPredictor = true;
      std::string expected;
      ASSERT_TRUE(
          QpdfSucceeded(pdftest::RunCommand("qpdf --show-object=" + std::to_string(number) +
                                                " --filtered-stream-data " + dir + "/out.pdf 2>/dev/null",
                                            &expected)));
      EXPECT_EQ(expected, pdftest::ToString(decoded)) << command << " object " << number;
    }
    // Three is the least that proves the loop reached its targets: an object stream, the
    // cross-reference stream and the page content. A regular expression that matched nothing would
    // otherwise pass unnoticed.
    EXPECT_GE(streams, 3) << command;
    EXPECT_TRUE(sawPredictor) << command;
  }
}

}  // namespace
