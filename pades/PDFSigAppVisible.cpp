/*
 * Checks the rectangle of a visible signature, maps it to page coordinates and draws its images
 * and text into nested forms. Offsets and sizes refer to the page as displayed, after its
 * rotation; Validate checks them there, and CreateSignatureRectangle maps them back to the
 * unrotated page. Negative offsets are converted only by Validate, so it has to run before the
 * rectangle is created. PrepareAppearanceObj returns an outer form that draws FRM, which draws a
 * blank n0 and then n2, and CreateN2Layer fills n2 with the background, the signature image and
 * the description. The document takes over the forms, images and font on the way.
 */
#include "pades/PDFSigAppVisible.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "pades/Matrix.h"
#include "pades/PDFFont.h"
#include "pades/PDFImageXO.h"
#include "pades/PDFTextElement.h"
#include "pades/PDFXObject.h"
#include "pades/PadesObjectHelpers.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFSingleTypeArray.h"
#include "pdfcore/TextConversion.h"

namespace QORPDFCoreLib {
namespace {

constexpr const char* kClass = "PDFSigAppVisible";
constexpr const wchar_t* kRotateText =
    L"The value of Rotate entry in a Page Object dictionary must be a multiple of 90.";

std::unique_ptr<PDFNameArray> ProcSet() {
  auto procSet = std::make_unique<PDFNameArray>();
  for (const wchar_t* name : {L"PDF", L"Text", L"ImageB", L"ImageC", L"ImageI"})
    procSet->Add(std::wstring(name));
  return procSet;
}

std::unique_ptr<PDFDictionary> ProcSetResources() {
  auto resources = std::make_unique<PDFDictionary>();
  resources->SetDictEntry(L"ProcSet", ProcSet(), true);
  return resources;
}

// A new indirect form with its content, box [0 0 w h], /FormType 1 and the identity matrix.
PDFFormXO* NewLayer(PDFDoc* doc, const std::wstring& content, double w, double h) {
  PDFFormXO* form = AddNew(doc, std::make_unique<PDFFormXO>());
  // The n2 layer passes no content, because its images and text append their own operators later.
  if (!content.empty()) form->SetDecodedData(content, doc);
  form->SetBBox(0, 0, w, h);
  form->SetFormType(1);
  form->SetMatrix(1, 0, 0, 1, 0, 0);
  return form;
}

void AddXObject(PDFFormXO& form, const wchar_t* name, PDFObj* target) {
  form.GetResourceCategory(L"XObject")->SetDictEntry(name, CreateDirect(target), true);
}

// Rotation of a page reduced into 0..359 (-90 counts as 270).
int NormalisedRotation(const PDFPage& page) {
  int r = page.GetRotate() % 360;
  return r < 0 ? r + 360 : r;
}

}  // namespace

PDFSigAppVisible::PDFSigAppVisible()
    : logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFSigAppVisible")) {}

// The sizes are cloned, not shared, because Validate rewrites offsets in place and would otherwise
// change the other copy too. Sizes that were not set stay null.
PDFSigAppVisible::PDFSigAppVisible(const PDFSigAppVisible& other)
    : logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFSigAppVisible")),
      description_(other.description_),
      page_(other.page_),
      backgroundImage_(other.backgroundImage_),
      signatureImage_(other.signatureImage_),
      left_(other.left_ ? other.left_->Clone() : nullptr),
      bottom_(other.bottom_ ? other.bottom_->Clone() : nullptr),
      width_(other.width_ ? other.width_->Clone() : nullptr),
      height_(other.height_ ? other.height_->Clone() : nullptr),
      fontFile_(other.fontFile_) {}

PDFSigAppVisible::~PDFSigAppVisible() = default;

std::unique_ptr<PDFSignatureAppearance> PDFSigAppVisible::Clone() const {
  return std::make_unique<PDFSigAppVisible>(*this);
}

void PDFSigAppVisible::SetSignaturePage(int page) {
  page_ = page;
  logger_->LogFormat(PDFCoreLogger::kDebug, L"Signature page set (%d)", page);
}

void PDFSigAppVisible::SetDescription(const std::wstring& description) {
  description_ = description;
  logger_->LogFormat(PDFCoreLogger::kDebug, L"Description set (%ls)", description_.c_str());
}

void PDFSigAppVisible::SetFontFile(const std::wstring& path) {
  // fopen reads a path only up to the first NUL, so the conversion stops there too. Without a NUL,
  // find returns npos and the whole path is kept.
  const std::wstring cut = path.substr(0, path.find(L'\0'));
  const std::string narrow = WideToMultiByte(cut.c_str(), cut.size(), kCodePageAnsi);
  std::FILE* file = std::fopen(narrow.c_str(), "r");
  // A folder opens for reading here (not on Windows): it is no font file either.
  struct stat status {};
  const bool folder = file != nullptr && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
  // Closed before the throw below, so a folder doesn't leak the handle. The file is opened here
  // only to test it; CreateN2Layer reads the font.
  if (file != nullptr) std::fclose(file);
  if (file == nullptr || folder)
    ThrowPDFCoreError(logger_.get(), 5, L"Font file not found \"" + path + L"\"");
  // Assigned only after the test, so a bad path leaves the earlier font file set.
  fontFile_ = path;
  logger_->LogFormat(PDFCoreLogger::kDebug, L"Font file set (%ls)", fontFile_.c_str());
}

PDFPage* PDFSigAppVisible::SignaturePage(PDFDoc* doc) {
  PDFPage* page = doc->GetPage(page_, -1);
  if (page == nullptr) ThrowPDFCoreError(logger_.get(), 69, L"Signature page not found");
  return page;
}

void PDFSigAppVisible::Validate(PDFDoc* doc) {
  if (left_ == nullptr) ThrowPDFCoreError(logger_.get(), 3, L"Left offset is NULL");
  if (bottom_ == nullptr) ThrowPDFCoreError(logger_.get(), 3, L"Bottom offset is NULL");
  if (width_ == nullptr) ThrowPDFCoreError(logger_.get(), 3, L"Width is NULL");
  if (height_ == nullptr) ThrowPDFCoreError(logger_.get(), 3, L"Height is NULL");
  // Pages count from 1, so 0 is refused along with numbers past the end.
  const int count = doc->GetPageCount();
  if (page_ <= 0 || page_ > count)
    ThrowPDFCoreError(logger_.get(), 3,
                      L"Signature page number (" + std::to_wstring(page_) + L") out of document's scope (" +
                          std::to_wstring(count) + L" pages)");
  PDFPage* page = SignaturePage(doc);
  // The displayed page: width and height exchanged for a quarter turn either way.
  const int r = NormalisedRotation(*page);
  const bool turned = r == 90 || r == 270;
  const double pw = turned ? page->GetHeight(false, false) : page->GetWidth(false, false);
  const double ph = turned ? page->GetWidth(false, false) : page->GetHeight(false, false);
  double l = left_->GetUserUnits(page);
  double b = bottom_->GetUserUnits(page);
  const double wd = width_->GetUserUnits(page);
  const double ht = height_->GetUserUnits(page);
  // A negative or non-finite size has no place on the page.
  if (!std::isfinite(l) || !std::isfinite(b) || !std::isfinite(wd) || !std::isfinite(ht) || wd < 0 || ht < 0)
    ThrowPDFCoreError(logger_.get(), 3, L"Signature rectangle out of bounds");
  // A negative offset counts from the right edge: on a page 595 wide, -20 with a box of 100 gives
  // 595 - 20 - 100 = 475, which leaves 20 free on the right. The result is stored back, so later
  // calls see 475. Below, the bottom offset counts from the top edge in the same way.
  if (l < 0) {
    l = pw + l - wd;
    left_->Assign(PDFSizeUu(l), page);
  }
  if (b < 0) {
    b = ph + b - ht;
    bottom_->Assign(PDFSizeUu(b), page);
  }
  // A box that touches an edge passes. One too large for its negative offset is still below zero
  // here and is refused. NaN would slip through these comparisons, which is why it is caught
  // earlier.
  if (l < 0 || b < 0 || l + wd > pw || b + ht > ph)
    ThrowPDFCoreError(logger_.get(), 3, L"Signature rectangle out of bounds");
}

std::unique_ptr<PDFArray> PDFSigAppVisible::CreateSignatureRectangle(PDFDoc* doc) {
  PDFPage* page = SignaturePage(doc);
  if (!left_ || !bottom_ || !width_ || !height_)
    ThrowPDFCoreError(logger_.get(), 14, L"Signature rectangle missing");
  const double l = left_->GetUserUnits(page);
  const double b = bottom_->GetUserUnits(page);
  const double wd = width_->GetUserUnits(page);
  const double ht = height_->GetUserUnits(page);
  // The two opposite corners are held as matrices, so that multiplying by t moves them as points.
  const Matrix p1(l, b);
  const Matrix p2(l + wd, b + ht);
  const double w0 = page->GetWidth(false, false);
  const double h0 = page->GetHeight(false, false);
  Matrix t;
  switch (NormalisedRotation(*page)) {
    case 0:
      break;
    case 90:
      // On a page turned by 90, the displayed point (x, y) lies at (w0 - y, x) in page space,
      // hence the shift by w0. A half turn needs both shifts, and 270 only the one by h0.
      t = Matrix::Translation(w0, 0).Rotate(90, true);
      break;
    case 180:
      t = Matrix::Translation(w0, h0).Rotate(180, false);
      break;
    case 270:
      t = Matrix::Translation(0, h0).Rotate(90, false);
      break;
    default:
      logger_->Error(kRotateText);
      throw PDFException(kRotateText, 3, kClass, "CreateSignatureRectangle", nullptr);
  }
  const Matrix q1 = p1 * t;
  const Matrix q2 = p2 * t;
  // Offsets count from the crop box's lower-left corner.
  PDFArray* box = page->GetCropBox(true);
  const double x0 = std::min(box->RectGetLLX(), box->RectGetURX());
  const double y0 = std::min(box->RectGetLLY(), box->RectGetURY());
  auto rect = std::make_unique<PDFArray>();
  // A turn changes which corner is lower left. With w0 = 612 and a turn of 90, the corners (10,
  // 20) and (110, 70) become (592, 10) and (542, 110), so the rectangle is 542 10 592 110 before
  // the crop box shift.
  rect->Add(PDFReal::Create(std::min(q1.GetX(), q2.GetX()) + x0));
  rect->Add(PDFReal::Create(std::min(q1.GetY(), q2.GetY()) + y0));
  rect->Add(PDFReal::Create(std::max(q1.GetX(), q2.GetX()) + x0));
  rect->Add(PDFReal::Create(std::max(q1.GetY(), q2.GetY()) + y0));
  return rect;
}

PDFFormXO* PDFSigAppVisible::PrepareAppearanceObj(PDFDoc* doc) {
  logger_->Info(L"Setting appearance");
  // Four zeros count as a rectangle that was not set, while a single zero passes. This test and
  // the font test come before the first AddNew, so their failure adds nothing to the document.
  if (!left_ || !bottom_ || !width_ || !height_ ||
      (left_->GetValue() == 0 && bottom_->GetValue() == 0 && width_->GetValue() == 0 &&
       height_->GetValue() == 0))
    ThrowPDFCoreError(logger_.get(), 14, L"Signature rectangle missing");
  if (!description_.empty() && fontFile_.empty()) ThrowPDFCoreError(logger_.get(), 14, L"Font file not set");
  PDFPage* page = SignaturePage(doc);
  const double w = width_->GetUserUnits(page);
  const double h = height_->GetUserUnits(page);

  PDFFormXO* top = AddNew(doc, std::make_unique<PDFFormXO>());
  top->SetDecodedData(std::wstring(L"q 1 0 0 1 0 0 cm /FRM Do Q"), doc);
  top->SetBBox(0, 0, w, h);
  // The sign may stay here, since -90 and 270 are the same turn.
  const int angle = page->GetRotate() % 360;
  if (angle % 90 != 0) {
    logger_->Error(kRotateText);
    throw PDFException(kRotateText, 3, kClass, "PrepareAppearanceObj", nullptr);
  }
  // The box content turns with the page, so it reads upright on the displayed page.
  top->SetMatrix(Matrix::Rotation(angle, true));
  top->SetResources(ProcSetResources());

  // The names n0 and n2 must match the AddXObject calls below, as FRM must match the content of
  // the outer form.
  PDFFormXO* frm = NewLayer(doc, L"q 1 0 0 1 0 0 cm /n0 Do Q\nq 1 0 0 1 0 0 cm /n2 Do Q", w, h);
  frm->SetResources(ProcSetResources());
  AddXObject(*top, L"FRM", frm);

  // The content is just a PDF comment, so this layer paints nothing.
  PDFFormXO* n0 = NewLayer(doc, L"% DSBlank\n", 100, 100);
  n0->SetResources(ProcSetResources());
  PDFFormXO* n2 = CreateN2Layer(doc);
  // Comes after CreateN2Layer so that ProcSet joins the resources the images and font have
  // registered. A layer without resources is skipped.
  if (PDFDictionary* resources = n2->GetResources()) resources->SetDictEntry(L"ProcSet", ProcSet(), true);
  AddXObject(*frm, L"n0", n0);
  AddXObject(*frm, L"n2", n2);
  return top;
}

PDFFormXO* PDFSigAppVisible::CreateN2Layer(PDFDoc* doc) {
  PDFPage* page = SignaturePage(doc);
  const double w = width_->GetUserUnits(page);
  const double h = height_->GetUserUnits(page);
  PDFFormXO* n2 = NewLayer(doc, L"", w, h);

  // Drawn first, because PDF paints later content over earlier. The matrix stretches the
  // background to the full box without keeping its proportions.
  if (!backgroundImage_.GetBytes().empty()) {
    PDFImageXO* image = AddNew(doc, std::make_unique<PDFImageXO>());
    image->SetFilter(L"FlateDecode", true);
    image->LoadFromMemory(backgroundImage_.GetBytes());
    image->WriteElement(n2, L"Im0", w, 0, 0, h, 0, 0);
  }

  const bool withImage = !signatureImage_.GetBytes().empty();
  // A margin of 4 units is kept on each side. In a box 200 wide, the image gets 192 alone, or 92
  // in the left half when there is a description.
  const double areaWidth = description_.empty() ? w - 8 : w / 2 - 8;
  const double areaHeight = h - 8;
  // A box too small for the margins draws no signature image (it would be mirrored).
  if (withImage && areaWidth > 0 && areaHeight > 0) {
    PDFImageXO* image = AddNew(doc, std::make_unique<PDFImageXO>());
    image->SetFilter(L"FlateDecode", true);
    image->LoadFromMemory(signatureImage_.GetBytes());
    const double iw = image->GetWidthValue();
    const double ih = image->GetHeightValue();
    // Fits the width first and falls back to the height, keeping the proportions. In an area of 92
    // by 42, a 300 by 100 image becomes 92 by about 30.7. A square one would be 92 high, so it is
    // cut to 42 by 42 and centred at x = (92 - 42) / 2 + 4 = 29.
    double dh = areaWidth * ih / iw;
    double dw = areaWidth;
    if (dh > areaHeight) {
      dh = areaHeight;
      dw = areaHeight * iw / ih;
    }
    image->WriteElement(n2, L"Im1", dw, 0, 0, dh, (areaWidth - dw) / 2 + 4, (areaHeight - dh) / 2 + 4);
  }

  const std::vector<std::wstring> tokens = SplitDescription(description_);
  if (!description_.empty()) {
    PDFFontType0* font = AddNew(doc, std::make_unique<PDFFontType0>());
    // The font is read only now, so a file that passed SetFontFile can still fail: LoadFromFile
    // throws 49 if it can't be read, and a font that won't load gives 68.
    if (!font->LoadFromMemory(FileUtils::LoadFromFile(fontFile_)))
      ThrowPDFCoreError(logger_.get(), 68, L"Font loading failed");
    PDFTextElement text;
    text.SetTokens(tokens);
    text.SetFont(font);
    // Text moves to the right half whenever image bytes are set, even if the box was too small to
    // draw the image. At a width of 200 it starts at 104 and is 92 wide.
    if (withImage)
      text.SetBox(w / 2 + 4, 4, w / 2 - 8, h - 8);
    else
      text.SetBox(4, 4, w - 8, h - 8);
    text.SetUserUnit(page->GetUserUnit());
    text.SetMaxFontSize(0);
    text.WriteElement(n2, L"F1");
  }
  return n2;
}

std::vector<std::wstring> PDFSigAppVisible::SplitDescription(const std::wstring& description) {
  std::vector<std::wstring> tokens;
  std::wstring word;
  // Empty words are dropped, so a run of spaces acts as one. "Signed by\r\nme" gives "Signed ",
  // "by ", kLineBreak and "me ", each word carrying its own trailing space.
  auto endWord = [&] {
    if (word.empty()) return;
    tokens.push_back(word + L" ");
    word.clear();
  };
  const std::wstring text = description.substr(0, description.find(L'\0'));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L' ') {
      endWord();
    } else if (c == L'\n' || c == L'\r') {
      // CR LF, a lone LF and a lone CR each end one line.
      if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
      // The pending word is closed first so that it stands before its line break. Breaks are not
      // merged, so a blank line survives as two in a row.
      endWord();
      tokens.push_back(PDFTextElement::kLineBreak);
    } else {
      word.push_back(c);
    }
  }
  // The last word has no separator after it and would be lost without this call.
  endWord();
  return tokens;
}

}  // namespace QORPDFCoreLib
