/*
 * Turns one page's content stream into positioned words. ContentParser::Parse resolves the page's
 * fonts, resets the state and reads operands until an operator arrives, which it hands to the
 * virtual ProcessOperator. The base version handles the graphics state; TextParser adds the text
 * operators, decodes shown codes through the current font's map and gathers them in word_.
 * EmitWord passes each finished word to the callback. It computes the position from the matrices
 * in force at that moment, so a pending word has to be emitted before the text matrix or its
 * origin is overwritten.
 */
#include "pades/TextParser.h"

#include <cmath>
#include <istream>

#include "pades/FontUnicodeMap.h"
#include "pdfcore/ByteInputStream.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFTokenizer.h"
#include "pdfcore/TextConversion.h"

namespace QORPDFCoreLib {
namespace {

// m1 applied first, then m2.
PDFMatrix Concat(const PDFMatrix& m1, const PDFMatrix& m2) {
  // Row-vector product with an implied third column of 0 0 1. A shift by (10, 0) followed by a
  // scale of 2 gives a shift of 20, since m2 also scales the offsets of m1.
  return {m1[0] * m2[0] + m1[1] * m2[2],         m1[0] * m2[1] + m1[1] * m2[3],
          m1[2] * m2[0] + m1[3] * m2[2],         m1[2] * m2[1] + m1[3] * m2[3],
          m1[4] * m2[0] + m1[5] * m2[2] + m2[4], m1[4] * m2[1] + m1[5] * m2[3] + m2[5]};
}

// The operator's name: its bytes, without the white space an inline image's "EI" token
// carries.
std::wstring OperatorName(std::int32_t byteOffset, std::int32_t byteSize, const ByteVector& data) {
  if (byteOffset < 0 || byteSize < 0) return L"";
  const auto offset = static_cast<std::size_t>(byteOffset);
  auto size = static_cast<std::size_t>(byteSize);
  // Comparing size with what is left after offset avoids a sum that could wrap around.
  if (offset > data.size() || size > data.size() - offset) return L"";
  while (size > 0 && (data[offset + size - 1] == ' ' || data[offset + size - 1] == '\n' ||
                      data[offset + size - 1] == '\r' || data[offset + size - 1] == '\t' ||
                      data[offset + size - 1] == '\f' || data[offset + size - 1] == 0))
    --size;
  return MultiByteToWide(data.data() + offset, size, kCodePageAnsi);
}

}  // namespace

// ---- ContentParser ----
ContentParser::ContentParser()
    : logger_(std::make_unique<PDFCoreLogger>(L"ContentParser")),
      ignored_{L"d",  L"w",   L"j",  L"J",   L"M",   L"ri",  L"gs", L"m",  L"l",   L"c",  L"v",  L"y",  L"h",
               L"re", L"f",   L"f*", L"F",   L"S",   L"s",   L"n",  L"b",  L"b*",  L"B",  L"B*", L"CS", L"cs",
               L"SC", L"SCN", L"sc", L"scn", L"rg",  L"RG",  L"g",  L"G",  L"k",   L"K",  L"BI", L"EI", L"ID",
               L"sh", L"W",   L"W*", L"Do",  L"EMC", L"BMC", L"MP", L"DP", L"BDC", L"Tw", L"Tc", L"IM"} {}

// Defined here because the header only forward-declares PDFCoreLogger, and unique_ptr needs the
// complete type to delete it.
ContentParser::~ContentParser() = default;

ByteVector ContentParser::GetPageContents(int pageNumber, PDFDictionary* pageDict) {
  PDFDoc* doc = pageDict->GetDoc();
  PDFObj* contents = pageDict->GetDictEntry(L"Contents");
  if (contents == nullptr) {
    logger_->LogFormat(PDFCoreLogger::kWarn, L"Page dictionary for page %d: 'Contents' is missing.",
                       pageNumber);
    return {};
  }
  if (dynamic_cast<PDFReferenceObj*>(contents) != nullptr) {
    PDFStreamContent* stream = ResolvePDFObj<PDFStreamContent>(contents, doc);
    return stream != nullptr ? stream->GetDecodedData(doc) : ByteVector{};
  }
  if (auto* array = dynamic_cast<PDFArray*>(contents)) {
    ByteVector joined;
    for (std::uint32_t i = 0; i < array->GetSize(); ++i) {
      PDFObj* element = array->GetEntry(i);
      PDFStreamContent* stream = dynamic_cast<PDFReferenceObj*>(element) != nullptr
                                     ? ResolvePDFObj<PDFStreamContent>(element, doc)
                                     : nullptr;
      // One bad element empties the result for the whole page; the parts joined so far are dropped
      // as well.
      if (stream == nullptr) {
        logger_->LogFormat(
            PDFCoreLogger::kError,
            L"Page dictionary for page %d: 'Contents' array element is not a stream reference.", pageNumber);
        return {};
      }
      // Content may be split between any two tokens: a line feed keeps them apart.
      if (i > 0) joined.push_back('\n');
      ByteVector part = stream->GetDecodedData(doc);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
  }
  logger_->LogFormat(PDFCoreLogger::kError, L"Page content for page %d has wrong type.", pageNumber);
  return {};
}

void ContentParser::Parse(int pageNumber, PDFDictionary* pageDict) {
  if (pageDict == nullptr) {
    logger_->LogFormat(PDFCoreLogger::kError, L"Internal error page %d: is null.", pageNumber);
    return;
  }
  PDFDoc* doc = pageDict->GetDoc();
  PDFDictionary* resources = ResolvePDFObj<PDFDictionary>(pageDict->GetDictEntry(L"Resources"), doc);
  if (resources == nullptr) {
    logger_->LogFormat(PDFCoreLogger::kError,
                       L"Page dictionary for page %d: 'Contents/Resources' is missing.", pageNumber);
    return;
  }
  PDFDictionary* fonts = ResolvePDFObj<PDFDictionary>(resources->GetDictEntry(L"Font"), doc);
  if (fonts == nullptr) {
    logger_->LogFormat(PDFCoreLogger::kError,
                       L"Page dictionary for page %d: 'Contents/Resources/Font' is missing.", pageNumber);
    return;
  }
  // SelectFont reads the page and its fonts through these members, so they are set before the
  // first operator runs. Clearing the stack keeps an unmatched q of one page from being restored
  // on the next.
  page_ = pageDict;
  fontResources_ = fonts;
  ctm_ = {1, 0, 0, 1, 0, 0};
  stack_.clear();
  ignoredSaves_ = 0;
  pageNumber_ = pageNumber;
  stopped_ = false;
  // Runs after the base state is reset and before any operator, so a subclass can drop what it
  // kept from the previous page.
  StartPage();
  // The stream buffer below only views these bytes, and operator names are cut out of them by
  // offset, so data must stay alive and unchanged for the whole loop.
  const ByteVector data = GetPageContents(pageNumber, pageDict);
  ByteViewStreamBuf buffer(data.data(), data.size());
  std::istream in(&buffer);
  PDFTokenizer tokenizer;
  tokenizer.Reset(&in);
  ContentReader reader(tokenizer, kMaxPageArrayElements);
  operands_.Clear();
  bool tooManyLogged = false;
  std::size_t operators = 0;
  while (!stopped_) {
    // Once 64 operands are held, the reader still consumes further ones but is told not to keep
    // them, so the operator after them is found as usual.
    const bool keep = operands_.Size() < kMaxOperands;
    std::int32_t offset = 0, size = 0;
    const ContentReader::Item item = reader.Next(operands_, keep, offset, size);
    if (item == ContentReader::Item::kEnd) break;
    if (item == ContentReader::Item::kOverBudget) {
      StopPage(L"array elements", kMaxPageArrayElements);
      break;
    }
    if (item == ContentReader::Item::kOperand) {
      if (!keep && !tooManyLogged) {
        logger_->LogFormat(PDFCoreLogger::kWarn,
                           L"Content stream for page %d: more than %d operands. Dropping the rest.",
                           pageNumber, static_cast<int>(kMaxOperands));
        tooManyLogged = true;
      }
      continue;
    }
    // The count is raised first: operator number 4194304 (2^22) is still processed, and the next
    // one ends the page.
    if (++operators > kMaxPageOperators) {
      StopPage(L"operators", kMaxPageOperators);
      break;
    }
    const std::wstring name = OperatorName(offset, size, data);
    // The ignored set is asked first, so a name listed there does not reach ProcessOperator. A new
    // handler for such an operator takes effect only once its name is removed from the set.
    if (ignored_.count(name) == 0 && !ProcessOperator(name))
      logger_->LogFormat(
          PDFCoreLogger::kWarn,
          L"Content stream for page %d contains unknown operator: '%ls' at offset %d. Ignoring.", pageNumber,
          name.c_str(), offset);
    // Operands belong to one operator only; they go even when it was ignored or unknown.
    operands_.Clear();
  }
  // A break can leave operands behind whose operator was not reached.
  operands_.Clear();
}

void ContentParser::StopPage(const wchar_t* what, std::size_t limit) {
  // The first limit hit is the one reported. Parse sees the flag at its next loop test, and the TJ
  // loop checks it between elements.
  if (stopped_) return;
  stopped_ = true;
  logger_->LogFormat(PDFCoreLogger::kWarn,
                     L"Content stream for page %d: more than %d %ls. The rest of the page is not read.",
                     pageNumber_, static_cast<int>(limit), what);
}

// A missing or non-numeric operand gives 0 and a warning, so callers use the result unchecked: "5
// Td" moves by (5, 0).
double ContentParser::GetNumberOperand(std::size_t index) {
  const ContentOperand* operand = operands_.At(index);
  if (operand == nullptr) {
    logger_->Warn(L"Too few parameters.");
    return 0;
  }
  if (operand->kind == ContentOperand::kInteger || operand->kind == ContentOperand::kReal)
    return operand->number;
  logger_->Warn(L"Invalid parameter type. Expected real.");
  return 0;
}

void ContentParser::RestoreGraphicState() {
  // The saves beyond the limit are the innermost, so their Q operators come first. After 258 q,
  // 256 matrices are stored and two are counted; the first two Q only lower the count, and the
  // third pops a matrix.
  if (ignoredSaves_ > 0) {
    --ignoredSaves_;
    return;
  }
  if (stack_.empty()) {
    logger_->Warn(L"GraphicState stack is not ballanced. Ignoring.");
    return;
  }
  ctm_ = stack_.back();
  stack_.pop_back();
}

// A false result makes Parse warn about an unknown operator, so an override must return true for
// whatever it handles.
bool ContentParser::ProcessOperator(const std::wstring& op) {
  if (op == L"q") {
    if (stack_.size() < kMaxStateDepth)
      stack_.push_back(ctm_);
    else
      ++ignoredSaves_;
    return true;
  }
  if (op == L"Q") {
    RestoreGraphicState();
    return true;
  }
  if (op == L"cm") {
    PDFMatrix m;
    for (std::size_t i = 0; i < 6; ++i) m[i] = GetNumberOperand(i);
    // The new matrix applies before the existing one. With a CTM that scales by 2, "1 0 0 1 10 0
    // cm" yields an offset of 20; the swapped order would give 10.
    ctm_ = Concat(m, ctm_);
    return true;
  }
  return false;
}

// ---- TextParser ----
TextParser::TextParser() : logger_(std::make_unique<PDFCoreLogger>(L"TextParser")) {}

TextParser::~TextParser() = default;

void TextParser::StartPage() {
  maps_.clear();
  // map_ points into maps_, so it must not outlive the clear.
  map_ = nullptr;
  fontLimitLogged_ = false;
  shownCodes_ = 0;
}

// The word goes out first, because its position depends on the values reset below. The leading and
// the current font map are kept, as PDF text state lasts beyond a text object.
void TextParser::ResetTextObject() {
  EmitWord();
  textMatrix_ = {1, 0, 0, 1, 0, 0};
  lx_ = ly_ = wx_ = wy_ = 0;
  fontName_.clear();
}

// The base class gets the first try, so q, Q and cm are done before any text operator is compared.
bool TextParser::ProcessOperator(const std::wstring& op) {
  if (ContentParser::ProcessOperator(op)) return true;
  if (op == L"BT" || op == L"ET") {
    ResetTextObject();
  } else if (op == L"Td") {
    // Td emits nothing itself. ShowCode later compares the new origin with that of the pending
    // word and decides whether the line changed, so pieces placed along one line can join into one
    // word.
    lx_ += GetNumberOperand(0);
    ly_ += GetNumberOperand(1);
  } else if (op == L"TD") {
    // "0 -12 TD" sets the leading to 12 and moves down by 12; each T* after it moves down by 12
    // more.
    leading_ = -GetNumberOperand(1);
    lx_ += GetNumberOperand(0);
    ly_ += GetNumberOperand(1);
  } else if (op == L"T*") {
    ly_ -= leading_;
  } else if (op == L"TL") {
    leading_ = GetNumberOperand(0);
  } else if (op == L"Tm") {
    // Must come before the matrix is overwritten, or the pending word would be reported at the new
    // place.
    EmitWord();
    for (std::size_t i = 0; i < 6; ++i) textMatrix_[i] = GetNumberOperand(i);
    lx_ = ly_ = wx_ = wy_ = 0;
  } else if (op == L"Tf") {
    // The size operand is fetched only for the warning on a missing or non-numeric value; the
    // value itself is dropped.
    SelectFont();
    (void)GetNumberOperand(1);
  } else if (op == L"Tj") {
    // ShowCode uses map_ without a test, so text shown without a font has to be stopped here.
    if (map_ == nullptr || !map_->HasEntries())
      logger_->Warn(L"Using text from unexplored font.");
    else if (OperandCount() == 0)
      logger_->Warn(L"Missing parameter for 'Tj' operator.");
    else
      ShowString(*GetOperand(0));
  } else if (op == L"TJ") {
    if (OperandCount() == 0) {
      logger_->Warn(L"Missing parameter for 'TJ' operator.");
    } else if (map_ == nullptr) {
      logger_->Warn(L"Using text from unexplored font.");
    } else if (const ContentOperand* array = GetOperand(0); array->kind == ContentOperand::kArray) {
      // Numbers between the strings are skipped by ShowString, so "[(Wo) -20 (rd)] TJ" adds to a
      // single word.
      for (std::size_t i = 0; i < array->count && !StoppedEarly(); ++i)
        ShowString(Operands().Element(*array, i));
    }
  } else {
    return false;
  }
  return true;
}

void TextParser::SelectFont() {
  if (OperandCount() == 0) {
    logger_->Warn(L"Missing parameter for 'Tf' operator.");
    return;
  }
  const ContentOperand* name = GetOperand(0);
  if (name->kind != ContentOperand::kName) {
    logger_->Warn(L"Invalid parameter type for 'Tf' operator. Should be PDFName.");
    return;
  }
  const std::wstring fontName = Operands().NameText(*name);
  // Resource names are compared, not dictionaries: two names for the same font still end the word.
  if (fontName != fontName_) {
    EmitWord();
    fontName_ = fontName;
  }
  PDFDoc* doc = GetPage()->GetDoc();
  // A null entry is no reference either: missing, like an absent one.
  PDFReferenceObj* reference =
      ResolvePDFObj<PDFReferenceObj>(GetFontResources()->GetDictEntry(fontName), doc);
  if (reference == nullptr) {
    logger_->LogFormat(PDFCoreLogger::kWarn, L"Error in font %ls: missing font reference.", fontName.c_str());
    return;
  }
  auto* font = dynamic_cast<PDFDictionary*>(reference->GetObject(doc));
  if (font == nullptr) {
    logger_->LogFormat(PDFCoreLogger::kWarn, L"Font %ls not found.", fontName.c_str());
    return;
  }
  // Keyed by dictionary, so several names for one font share a map and count once against the
  // limit.
  auto found = maps_.find(font);
  if (found == maps_.end()) {
    // Each map is a full table: a page naming ever more fonts must not take memory without bound.
    if (maps_.size() >= kMaxFontMaps) {
      if (!fontLimitLogged_)
        logger_->LogFormat(PDFCoreLogger::kWarn,
                           L"Page uses more than %d fonts. Text of the others is not read.",
                           static_cast<int>(kMaxFontMaps));
      fontLimitLogged_ = true;
      // With no map, text of this font is skipped instead of being decoded with the previous
      // font's table. Fonts that already have a map can still be selected.
      map_ = nullptr;
      return;
    }
    found = maps_.emplace(font, std::make_unique<FontUnicodeMap>(fontName, font, GetPage())).first;
  }
  // The pointer stays valid while more fonts are added, since each map is a heap object owned by
  // its entry.
  map_ = found->second.get();
}

void TextParser::ShowString(const ContentOperand& string) {
  const std::string_view bytes = Operands().Bytes(string);
  // Each code counts against the page's limit, so that one long string is cut short too.
  auto show = [this](std::uint16_t code) {
    if (++shownCodes_ > kMaxPageTextCodes) {
      StopPage(L"character codes", kMaxPageTextCodes);
      return false;
    }
    ShowCode(code);
    return true;
  };
  if (string.kind == ContentOperand::kHexString) {
    // Hex strings are read as two-byte codes, high byte first: bytes 00 41 give 0x0041. An odd
    // last byte is left out.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      if (!show(static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) << 8 |
                                           static_cast<unsigned char>(bytes[i + 1]))))
        return;
  } else if (string.kind == ContentOperand::kLiteralString) {
    // Literal strings hold one code per byte; zero bytes are skipped and not counted. The unsigned
    // cast turns 0xE9 into 233 rather than a sign-extended value.
    for (char byte : bytes)
      if (byte != 0 && !show(static_cast<unsigned char>(byte))) return;
  }
}

// Offsets e and f are left out because a move is a difference of two points. With scales of 2 in
// Tm and 3 in the CTM, (0, -2) has length 12; hypot makes the result independent of direction and
// rotation.
double TextParser::PageSpaceLength(double dx, double dy) const {
  const PDFMatrix& ctm = GetCTM();
  const double tx = textMatrix_[0] * dx + textMatrix_[2] * dy;
  const double ty = textMatrix_[1] * dx + textMatrix_[3] * dy;
  const double px = ctm[0] * tx + ctm[2] * ty;
  const double py = ctm[1] * tx + ctm[3] * ty;
  return std::hypot(px, py);
}

void TextParser::ShowCode(std::uint16_t code) {
  const std::uint16_t unicode = map_->GetUnicode(code);
  // A new text line (a move of more than 10 units on the page) ends the word.
  if (!word_.empty() && PageSpaceLength(0, ly_ - wy_) > 10) EmitWord();
  // Tested after the line check, so a word that was just ended there gives way to a new one
  // starting at the current origin.
  if (word_.empty()) {
    wx_ = lx_;
    wy_ = ly_;
  }
  if (unicode == 0x20)
    EmitWord();
  else
    word_.push_back(static_cast<wchar_t>(unicode));
}

void TextParser::EmitWord() {
  if (word_.empty()) return;
  // The stored origin goes through the text matrix, then the CTM. With Tm offsets (72, 700), an
  // origin of (0, -12) and an identity CTM, the word is reported at (72, 688).
  const double x1 = textMatrix_[0] * wx_ + textMatrix_[2] * wy_ + textMatrix_[4];
  const double y1 = textMatrix_[1] * wx_ + textMatrix_[3] * wy_ + textMatrix_[5];
  const PDFMatrix& ctm = GetCTM();
  Context context;
  context.x = ctm[0] * x1 + ctm[2] * y1 + ctm[4];
  context.y = ctm[1] * x1 + ctm[3] * y1 + ctm[5];
  if (callback_) callback_(word_, context);
  // Cleared even without a callback, so that letters do not run on into the next word.
  word_.clear();
}

}  // namespace QORPDFCoreLib
