#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pades/ContentOperands.h"
#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

class FontUnicodeMap;
class PDFCoreLogger;
class PDFDictionary;

// [a b c d e f]: a point (x, y) goes to (a x + c y + e, b x + d y + f).
using PDFMatrix = std::array<double, 6>;

// The operator loop over one page's content stream with the graphics-state stack and the
// current transformation matrix. Form XObjects are not entered.
class ContentParser {
 public:
  // Operands kept before an operator; more are dropped (with one warning per page).
  static constexpr std::size_t kMaxOperands = 64;
  // Nesting of q; a deeper q is ignored together with its Q.
  static constexpr std::size_t kMaxStateDepth = 256;
  // What one page's content may make the reader do before it stops reading that page (with
  // a warning; words reported so far stay). A dense page of text has some 10^4 operators
  // and 10^4 TJ elements; a detailed vector drawing a few 10^5 path operators. The limits
  // stand 10 to 100 times above that, and each costs well under a second to reach.
  static constexpr std::size_t kMaxPageOperators = std::size_t{1} << 22;
  static constexpr std::size_t kMaxPageArrayElements = std::size_t{1} << 20;

  ContentParser();
  virtual ~ContentParser();
  ContentParser(const ContentParser&) = delete;
  ContentParser& operator=(const ContentParser&) = delete;

  // Reads the page; problems of the page are logged, object-model errors pass through.
  void Parse(int pageNumber, PDFDictionary* pageDict);
  // The page's content bytes; the streams of a /Contents array joined by line feeds.
  ByteVector GetPageContents(int pageNumber, PDFDictionary* pageDict);
  // Answers whether the operator is known.
  virtual bool ProcessOperator(const std::wstring& op);
  // Whether the last Parse stopped at one of the page's limits before the end of its content.
  bool StoppedEarly() const { return stopped_; }

 protected:
  double GetNumberOperand(std::size_t index);
  const ContentOperand* GetOperand(std::size_t index) const { return operands_.At(index); }
  const ContentOperands& Operands() const { return operands_; }
  std::size_t OperandCount() const { return operands_.Size(); }
  // Ends the reading of this page after the current operator, with a warning that names
  // what ran over its limit.
  void StopPage(const wchar_t* what, std::size_t limit);
  const PDFMatrix& GetCTM() const { return ctm_; }
  PDFDictionary* GetPage() const { return page_; }
  PDFDictionary* GetFontResources() const { return fontResources_; }
  virtual void StartPage() {}

 private:
  void RestoreGraphicState();

  std::unique_ptr<PDFCoreLogger> logger_;
  ContentOperands operands_;
  int pageNumber_ = 0;
  bool stopped_ = false;
  PDFDictionary* page_ = nullptr;
  PDFDictionary* fontResources_ = nullptr;
  PDFMatrix ctm_{1, 0, 0, 1, 0, 0};
  std::vector<PDFMatrix> stack_;
  std::size_t ignoredSaves_ = 0;
  std::set<std::wstring> ignored_;
};

// Reports the words a page prints, each at the origin of the text line of its first glyph
// in default user space. Words end at a space, a line change, BT/ET, Tm and a font change.
class TextParser : public ContentParser {
 public:
  struct Context {
    double x = 0;
    double y = 0;
  };
  // The word is UTF-16 code units, one per wchar_t.
  using WordCallback = std::function<void(const std::wstring& word, const Context& context)>;

  // Font maps built for one page (a flat table each); fonts beyond are not read.
  static constexpr std::size_t kMaxFontMaps = 256;
  // Character codes one page may show. A page of 6-point text holds some 2 * 10^4
  // characters; the limit is more than ten such pages printed over each other.
  static constexpr std::size_t kMaxPageTextCodes = std::size_t{1} << 18;

  TextParser();
  ~TextParser() override;

  void SetWordCallback(WordCallback callback) { callback_ = std::move(callback); }
  bool ProcessOperator(const std::wstring& op) override;

 protected:
  void StartPage() override;

 private:
  void ResetTextObject();
  void SelectFont();
  void ShowString(const ContentOperand& string);
  void ShowCode(std::uint16_t code);
  void EmitWord();
  // The text-space move (dx, dy) through the linear parts of Tm and the CTM.
  double PageSpaceLength(double dx, double dy) const;

  std::unique_ptr<PDFCoreLogger> logger_;
  PDFMatrix textMatrix_{1, 0, 0, 1, 0, 0};
  double leading_ = 0;
  double lx_ = 0, ly_ = 0;
  double wx_ = 0, wy_ = 0;
  std::wstring fontName_;
  // One map per font dictionary of the page, built on the first Tf that names it.
  std::map<const PDFDictionary*, std::unique_ptr<FontUnicodeMap>> maps_;
  FontUnicodeMap* map_ = nullptr;
  bool fontLimitLogged_ = false;
  std::size_t shownCodes_ = 0;
  std::wstring word_;
  WordCallback callback_;
};

}  // namespace QORPDFCoreLib
