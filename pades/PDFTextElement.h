#pragma once

#include <string>
#include <vector>

namespace QORPDFCoreLib {

class PDFFontType0;
class PDFFormXO;

// A block of text in a box of a form XObject, drawn with an embedded font at the largest
// size at which its words fit. Tokens are words with one trailing blank, or the
// line-break mark "\n ".
class PDFTextElement {
 public:
  static constexpr const wchar_t* kLineBreak = L"\n ";

  void SetTokens(std::vector<std::wstring> tokens) { tokens_ = std::move(tokens); }
  // Borrowed; loaded before the element is measured.
  void SetFont(PDFFontType0* font) { font_ = font; }
  void SetBox(double x, double y, double width, double height);
  // Divides measured widths (the page's /UserUnit).
  void SetUserUnit(double userUnit) { userUnit_ = userUnit; }
  // 0 or less: no limit.
  void SetMaxFontSize(double size) { maxFontSize_ = size; }

  // Finds the largest size (in steps of 0.25 above a whole number) at which the words fit.
  void AproximateMaxFontSize();
  // The content-stream text that draws the block with the font resource fontName.
  std::wstring BuildElement(const std::wstring& fontName);
  // Adds the font under fontName to the form's /Resources /Font and appends the block; a
  // loaded font then embeds a subset with the glyphs the block shows.
  void WriteElement(PDFFormXO* form, const std::wstring& fontName);

  double GetFontSize() const { return fontSize_; }
  bool IsComputed() const { return computed_; }

 private:
  struct Layout {
    std::vector<std::wstring> lines;
    int counted = 0;  // lines as the size search counts them
    bool wordTooWide = false;
  };
  Layout LayOut(double size) const;
  double TokenWidth(const std::wstring& token, double size) const;
  void CheckParameters(const char* method) const;

  std::vector<std::wstring> tokens_;
  PDFFontType0* font_ = nullptr;
  double x_ = 0, y_ = 0, height_ = 0, width_ = 0;
  double userUnit_ = 1.0;
  double maxFontSize_ = 0;
  double fontSize_ = 0;
  bool computed_ = false;
  std::wstring shown_;  // the characters BuildElement's text shows
};

}  // namespace QORPDFCoreLib
