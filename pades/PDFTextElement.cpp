/*
 * Fits a list of word tokens into a rectangle and produces the content-stream operators that draw
 * them. The same line breaker serves the search for the largest font size and the final drawing,
 * so both wrap by the same rules. Tokens, font, box and unit have to be set first; the size is
 * then searched on demand and kept for later builds. Writing to a form also registers the font
 * there and has a loaded font embed the characters drawn.
 */
#include "pades/PDFTextElement.h"

#include <cmath>

#include "pades/PDFFont.h"
#include "pades/PDFXObject.h"
#include "pades/PadesObjectHelpers.h"
#include "pdfcore/Encodings.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFNumberText.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFString.h"

namespace QORPDFCoreLib {
namespace {

constexpr const char* kClass = "PDFTextElement";

}  // namespace

void PDFTextElement::SetBox(double x, double y, double width, double height) {
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
}

// The form !(x > 0) also rejects NaN, which a test for x <= 0 would let through.
void PDFTextElement::CheckParameters(const char* method) const {
  // An infinite box would keep the size search halving an infinite size.
  if (font_ == nullptr || !(height_ > 0) || !(width_ > 0) || !std::isfinite(height_) ||
      !std::isfinite(width_))
    throw PDFException(L"Bad parameter", 3, kClass, method, nullptr);
}

// The line-break mark takes no room. A larger user unit shrinks the result: a measured width of 2
// gives 144 with unit 1 and 72 with unit 2.
double PDFTextElement::TokenWidth(const std::wstring& token, double size) const {
  if (token == kLineBreak) return 0;
  return font_->GetTextWidth(token, size) * 72 / userUnit_;
}

PDFTextElement::Layout PDFTextElement::LayOut(double size) const {
  Layout layout;
  layout.counted = 1;
  std::wstring line;
  double lineWidth = 0;
  for (const std::wstring& token : tokens_) {
    if (token == kLineBreak) {
      layout.lines.push_back(std::move(line));
      line.clear();
      lineWidth = 0;
      ++layout.counted;
      continue;
    }
    const double w = TokenWidth(token, size);
    if (w > width_) layout.wordTooWide = true;
    // The test is strict: in a box 100 wide, tokens of 60 and 40 go on two lines. A first token of
    // 100 or more closes an empty line ahead of itself, and that line is counted too.
    if (lineWidth + w < width_) {
      line += token;
      lineWidth += w;
    } else {
      layout.lines.push_back(std::move(line));
      line = token;
      lineWidth = w;
      ++layout.counted;
    }
  }
  layout.lines.push_back(std::move(line));
  return layout;
}

// Halves the size from the box height until a layout fits, then climbs by 0.25 and keeps the last
// size that fitted. For height 30 it tries 30, which can't pass because one line already fills the
// box, then 15, 7, 3 and 1; below 1 it settles for 1. The setters leave computed_ alone, so call
// this again after changing tokens, font, box or unit.
void PDFTextElement::AproximateMaxFontSize() {
  CheckParameters("AproximateMaxFontSize");
  double size = height_;
  bool found = false;
  double best = 0;
  for (;;) {
    if (size < 1) {
      best = 1;
      break;
    }
    Layout layout = LayOut(size);
    if (height_ > layout.counted * size && !layout.wordTooWide) {
      found = true;
      best = size;
      size += 0.25;
      continue;
    }
    if (found) break;
    size = std::trunc(size * 0.5);
  }
  fontSize_ = best;
  computed_ = true;
}

std::wstring PDFTextElement::BuildElement(const std::wstring& fontName) {
  CheckParameters("BuildElement");
  if (!computed_) AproximateMaxFontSize();
  double size = fontSize_;
  if (maxFontSize_ > 0 && maxFontSize_ < size) size = maxFontSize_;

  // The limit may have lowered the size, so the lines are broken again at the size that is drawn.
  std::vector<std::wstring> lines = LayOut(size).lines;
  // A block that starts with a line break draws from its second line.
  if (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  const UTF16Encoding utf16(true, false);
  std::wstring body;
  shown_.clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) body += L"T*\n";
    if (!lines[i].empty()) body += EscapeLiteralString(utf16.Encode(lines[i])) + L" Tj\n";
    shown_ += lines[i];
  }
  // Centres the block vertically. With y 0, height 30 and two lines at size 10, 10 units are free
  // and the first baseline is 30 - 8 - 5 = 17; T* then moves down by the leading of 10.
  const double freeHeight = height_ - static_cast<double>(lines.size()) * size;
  return ContentNumber(size) + L" TL\n/" + fontName + L" " + ContentNumber(size) + L" Tf\nBT\n1 0 0 1 " +
         ContentNumber(x_) + L" " + ContentNumber(y_ + height_ - 0.8 * size - 0.5 * freeHeight) + L" Tm\n" +
         body + L"ET";
}

void PDFTextElement::WriteElement(PDFFormXO* form, const std::wstring& fontName) {
  CheckParameters("WriteElement");
  if (form == nullptr) throw PDFException(L"writeToFormXO can't be null", 3, kClass, "WriteElement", nullptr);
  PDFDictionary* fonts = form->GetResourceCategory(L"Font");
  // Tested before anything is built or embedded, so a name already in use keeps its font.
  if (fonts->GetEntries().count(fontName) != 0)
    throw PDFException(L"Choosen fontName already exists", 3, kClass, "WriteElement", nullptr);
  // Has to run before the embedding, because it fills shown_. The font entry and the content are
  // added last, so a failed embedding leaves neither in the form.
  const std::wstring text = BuildElement(fontName);
  // The text is final: a loaded font embeds the glyphs it shows.
  if (font_->IsLoaded() && !font_->EmbedSubsetFor(shown_))
    throw PDFException(L"Font program not written", 3, kClass, "WriteElement", nullptr);
  fonts->SetDictEntry(fontName, CreateDirect(font_), true);
  AppendContent(*form, text);
}

}  // namespace QORPDFCoreLib
