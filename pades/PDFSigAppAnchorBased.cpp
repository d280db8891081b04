/*
 * Places a visible signature at a marker word found in the page text. Resolve takes a placement
 * rule from the JSON in the Keywords property, or the default rule, parses it with AnchorProperty,
 * finds the marker with AnchorDetector and sets page, offsets and size on the base class. If the
 * JSON names a known AnchorVer, the rule may carry a series name, and the marker becomes the next
 * free number of that series. Resolve only prepares the new consumed list in memory, and
 * MarkAnchorConsumed must be called afterwards to store it in the document.
 */
#include "pades/PDFSigAppAnchorBased.h"

#include <cstdint>
#include <limits>
#include <locale>
#include <nlohmann/json.hpp>
#include <sstream>

#include "pades/TextParser.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/TextConversion.h"

namespace QORPDFCoreLib {
namespace {

// White space of ECMAScript's \s.
bool IsSpace(wchar_t c) {
  switch (c) {
    case L' ':
    case L'\t':
    case L'\n':
    case L'\v':
    case L'\f':
    case L'\r':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsNameChar(wchar_t c) { return (c >= L'A' && c <= L'Z') || c == L'_'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsNumberChar(wchar_t c) { return IsDigit(c) || c == L'-' || c == L'.' || IsSpace(c); }

// The whole text against \s?([A-Z_]*)\s*([-0-9.\s]+), by one scan (the same match as the
// expression, without a backtracking engine's recursion on long text).
bool MatchProperty(const std::wstring& text, std::wstring& name, std::wstring& numbers) {
  // Only one leading blank is skipped before the name. "  SIG 1 2 3 4" with two blanks therefore
  // gets an empty name and fails at the S, while "  1 2 3 4" still matches.
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && IsSpace(text[i])) ++i;
  const std::size_t nameStart = i;
  while (i < n && IsNameChar(text[i])) ++i;
  name = text.substr(nameStart, i - nameStart);
  std::size_t numbersStart = i;
  while (numbersStart < n && IsSpace(text[numbersStart])) ++numbersStart;
  // The blanks give one back when nothing else follows them (the group needs a character).
  if (numbersStart == n && numbersStart > i) --numbersStart;
  // "SIG" alone ends here without a match. "SIG " matches with a single blank as its numbers,
  // which AnchorProperty then finds invalid because no size can be read.
  if (numbersStart == n) return false;
  for (std::size_t k = numbersStart; k < n; ++k)
    if (!IsNumberChar(text[k])) return false;
  numbers = text.substr(numbersStart);
  return true;
}

std::wstring FromUtf8(const std::string& text) { return MultiByteStringToWide(text, kCodePageAnsi); }

std::string ToUtf8(const std::wstring& text) {
  std::vector<unsigned char> bytes = WideToUtf8Bytes(text);
  return std::string(bytes.begin(), bytes.end());
}

// Depth of brackets outside JSON strings: deeper than limit gives false.
bool JsonDepthWithin(const std::string& text, int limit) {
  // Runs before the parser sees the text. Brackets inside strings don't count, so {"a":"[["} has
  // depth 1, and the escaped flag keeps \" from ending a string.
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      // Surplus closing brackets may take the depth below zero; that is no error here, since the
      // parser rejects such text.
      --depth;
    }
  }
  return true;
}

// The hit (default user space) on the displayed page: from the crop box's corner, through
// the inverse of the appearance's turn for the page's rotation.
void ToDisplayedPage(PDFPage& page, double& x, double& y) {
  PDFArray* box = page.GetCropBox(true);
  // Taking the smaller of each pair works whichever corners the box lists. Without a usable
  // rectangle the hit is not shifted.
  if (box != nullptr && box->IsRectangle()) {
    x -= std::min(box->RectGetLLX(), box->RectGetURX());
    y -= std::min(box->RectGetLLY(), box->RectGetURY());
  }
  // The remainder keeps the sign in C++, so -90 has to be raised to 270. A value that is no
  // multiple of 90 reaches the default case and leaves the point unturned.
  int r = page.GetRotate() % 360;
  if (r < 0) r += 360;
  const double w0 = page.GetWidth(false, false);
  const double h0 = page.GetHeight(false, false);
  // The old values are kept because x is overwritten before y is computed. On a 612 by 792 page
  // turned by 90, the hit (100, 700) becomes (700, 512).
  const double px = x, py = y;
  switch (r) {
    case 90:
      x = py;
      y = w0 - px;
      break;
    case 180:
      x = w0 - px;
      y = h0 - py;
      break;
    case 270:
      x = h0 - py;
      y = px;
      break;
    default:
      break;
  }
}

}  // namespace

// ---- AnchorProperty ----
AnchorProperty::AnchorProperty(const std::wstring& text, bool allowName) : text_(text) {
  std::wstring name, numbers;
  // Each early return leaves valid_ false and the numbers 0, with only the source text kept.
  if (!MatchProperty(text, name, numbers)) return;
  if (!name.empty()) {
    // Where names are not allowed, "SIG 5 5 60 25" is invalid as a whole; the name is not simply
    // skipped.
    if (!allowName) return;
    name_ = name;
  }
  std::wistringstream in(numbers);
  // The classic locale makes the point the decimal sign, whatever the global locale is.
  in.imbue(std::locale::classic());
  double values[4] = {0, 0, 0, 0};
  for (double& value : values) {
    double read = 0;
    // Reading stops at the first piece that is no number, and the remaining values stay 0: "5 5
    // 60" leaves the height 0 and so is invalid. Numbers after the fourth are ignored.
    if (!(in >> read)) break;
    value = read;
  }
  x_ = values[0];
  y_ = values[1];
  w_ = values[2];
  h_ = values[3];
  // Only the size must be positive; offsets may be zero or negative, which moves the box left of
  // or below the marker.
  valid_ = h_ > 0 && w_ > 0;
}

std::wstring AnchorProperty::ToString() const {
  std::wostringstream out;
  out.imbue(std::locale::classic());
  out << L"AnchorProperty(";
  if (valid_)
    out << L"x=" << x_ << L",y=" << y_ << L",w=" << w_ << L",h=" << h_;
  else
    out << L"INVALID";
  out << L")";
  return out.str();
}

// ---- AnchorDetector ----
AnchorDetector::AnchorDetector() : logger_(std::make_unique<PDFCoreLogger>(L"AnchorDetector")) {}

AnchorDetector::~AnchorDetector() = default;

void AnchorDetector::Search(PDFDoc* doc, const std::wstring& word) {
  hits_.clear();
  const int n = doc->GetPageCount();
  // Negative numbers count from the end: with 5 pages, -2 gives 4 and -1 gives 5. With one page
  // both give 1, and with none both give 0, where the n > 0 test stops the loop.
  auto place = [n](int v) { return std::min(std::max(v < 0 ? n + 1 + v : v, 1), n); };
  const int first = place(-2);
  const int last = place(-1);
  std::wstring units;
  // One wchar_t holds one UTF-16 unit, so a character above U+FFFF takes two elements. The
  // comparison below is exact: whole word, same case.
  for (std::uint16_t unit : WideToUtf16Units(word, false)) units.push_back(static_cast<wchar_t>(unit));
  for (int p = first; p <= last && n > 0; ++p) {
    PDFPage* page = doc->GetPage(p, -1);
    TextParser parser;
    parser.SetWordCallback([&](const std::wstring& found, const TextParser::Context& at) {
      if (found == units) hits_.push_back({p, static_cast<float>(at.x), static_cast<float>(at.y)});
    });
    parser.Parse(p, page);
  }
}

// ---- PDFSigAppAnchorBased ----
PDFSigAppAnchorBased::PDFSigAppAnchorBased()
    : logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFSigAppAnchorBased")) {}

PDFSigAppAnchorBased::PDFSigAppAnchorBased(const PDFSigAppAnchorBased& other)
    : PDFSigAppVisible(other),
      propertyName_(other.propertyName_),
      logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFSigAppAnchorBased")) {}

PDFSigAppAnchorBased::~PDFSigAppAnchorBased() = default;

std::unique_ptr<PDFSignatureAppearance> PDFSigAppAnchorBased::Clone() const {
  return std::make_unique<PDFSigAppAnchorBased>(*this);
}

std::wstring PDFSigAppAnchorBased::ReadConsumedAnchors(PDFDoc* doc) {
  return doc->GetInfoProperty(L"AnchorConsumed");
}

void PDFSigAppAnchorBased::MarkAnchorConsumed(PDFDoc* doc) {
  // The flag says that Resolve picked a name from a series, not that the marker was found; without
  // it the document is left untouched.
  if (consumedFlag_) doc->SetInfoProperty(L"AnchorConsumed", consumed_);
}

std::wstring PDFSigAppAnchorBased::NextPlaceholderName(const std::wstring& consumedList,
                                                       const std::wstring& seriesName) {
  // The matches of \s*([A-Z_]+)(\d+), one after the other.
  std::uint64_t max = 0;
  // The list "SIG1 SIG3 DOC7" and the series "SIG" give "SIG4": gaps are not filled and other
  // series don't count. An empty list gives "SIG1".
  const std::size_t n = consumedList.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    while (j < n && IsSpace(consumedList[j])) ++j;
    std::size_t k = j;
    while (k < n && IsNameChar(consumedList[k])) ++k;
    std::size_t d = k;
    while (d < n && IsDigit(consumedList[d])) ++d;
    // No name followed by digits starts here, so the scan retries one character further on, as a
    // regular expression search would.
    if (k == j || d == k) {
      ++i;
      continue;
    }
    if (consumedList.compare(j, k - j, seriesName) == 0 && k - j == seriesName.size()) {
      std::uint64_t number = 0;
      bool fits = true;
      // Stopping as soon as the number passes 32 bits also keeps the 64-bit product from wrapping
      // on a long run of digits.
      for (std::size_t c = k; c < d && fits; ++c) {
        number = number * 10 + static_cast<std::uint64_t>(consumedList[c] - L'0');
        fits = number <= std::numeric_limits<std::uint32_t>::max();
      }
      if (fits && number > max) max = number;
      if (!fits) {
        PDFCoreLogger logger(L"QORPDFCore.PDFSigAppAnchorBased");
        logger.Warn(L"Consumed anchor number does not fit 32 bits. Ignoring it.");
      }
    }
    i = d;
  }
  return seriesName + std::to_wstring(max + 1);
}

std::int32_t PDFSigAppAnchorBased::ExtractUserPropertyFromJsonDictionaryInKeywords(
    PDFDoc* doc, std::wstring& propertyText) {
  static const std::wstring kSource =
      L"PDFSigAppAnchorBased::ExtractUserPropertyFromJsonDictionaryInKeywords.";
  propertyText.clear();
  const std::string keywords = ToUtf8(doc->GetInfoProperty(L"Keywords"));
  // The length is measured in UTF-8 bytes, after conversion. Both limits are checked before
  // parsing.
  if (keywords.size() > kMaxKeywordsBytes || !JsonDepthWithin(keywords, kMaxJsonDepth)) {
    logger_->Error(kSource + L" Error parsing JSON in 'Keywords'. Keywords too long or nested too deep.");
    return 2;
  }
  try {
    const nlohmann::json json = nlohmann::json::parse(keywords);
    if (!json.is_object()) {
      logger_->Error(kSource + L" Error parsing JSON in 'Keywords'. JSON does not represent an object.");
      return 2;
    }
    // A known version switches on series names and the consumed list in Resolve. An unknown one is
    // only logged, and the property is still read.
    if (json.contains("AnchorVer")) {
      const nlohmann::json& version = json["AnchorVer"];
      if (version.is_string() && (version == "2.3" || version == "2.4" || version == "2.5"))
        version_ = 1;
      else
        logger_->Warn(L"Unknown API version, using 2.0");
    }
    const std::string key = ToUtf8(propertyName_);
    // The json object is const, and operator[] on it requires an existing key, so contains has to
    // come first.
    if (!json.contains(key)) {
      logger_->Error(kSource + L" Cannot find user property '" + propertyName_ + L"' in 'Keywords'");
      return 1;
    }
    // A value that is not a string makes get throw, so it ends in the handler below as 2 and not
    // as a missing property.
    propertyText = FromUtf8(json[key].get<std::string>());
    return propertyText.empty() ? 1 : 0;
  } catch (const std::exception& e) {
    logger_->Error(kSource + L" Error parsing JSON in 'Keywords'. " + FromUtf8(e.what()));
    return 2;
  }
}

std::int32_t PDFSigAppAnchorBased::Resolve(PDFDoc* doc, const std::wstring& defaultProperty) {
  if (doc == nullptr)
    throw PDFException(L"Internal error - null PDFdoc", 6, "PDFSigAppAnchorBased", "Resolve", nullptr);
  std::int32_t result = 0;
  std::wstring text;
  if (propertyName_.empty()) {
    logger_->Warn(L"UserProperty for signature anchor is not specified. Using default property.");
    text = defaultProperty;
    result = 1;
  } else {
    // A missing or empty property falls back to the default and goes on with result 1, while
    // unusable JSON ends the call before anything is placed.
    switch (ExtractUserPropertyFromJsonDictionaryInKeywords(doc, text)) {
      case 1:
        logger_->Warn(L"UserProperty for signature anchor is empty. Using default property.");
        text = defaultProperty;
        result = 1;
        break;
      case 2:
        logger_->Error(L"Legacy document. No JSON found.");
        return 2;
      default:
        break;
    }
  }
  // Must follow the extraction above, which is what sets version_.
  if (version_ == 1) consumed_ = ReadConsumedAnchors(doc);
  const AnchorProperty property(text, version_ == 1);
  if (version_ == 1 && !property.GetName().empty()) {
    consumedFlag_ = true;
    // With the name "SIG" and the list "SIG1", the placeholder becomes "SIG2" and the list "SIG1
    // SIG2". Without a series name, the text from SetAnchorPlaceholderText is searched for.
    placeholder_ = NextPlaceholderName(consumed_, property.GetName());
    consumed_ += (consumed_.empty() ? L"" : L" ") + placeholder_;
  }
  if (logger_->IsDebugEnabled())
    logger_->Debug(L"User property '" + propertyName_ + L"' is '" + text + L"' " + property.ToString() +
                   L"Placeholder is '" + placeholder_ + L"' AnchorsConsumed is '" + consumed_ + L"' ");
  if (!property.IsValid()) {
    logger_->Error(L"Invalid anchor property");
    return 1;
  }
  AnchorDetector detector;
  detector.Search(doc, placeholder_);
  const std::vector<AnchorHit>& hits = detector.GetHits();
  if (hits.empty()) {
    logger_->Error(L"No anchors found");
    return 2;
  }
  if (logger_->IsDebugEnabled()) {
    std::wostringstream out;
    out.imbue(std::locale::classic());
    for (const AnchorHit& hit : hits)
      out << L" anchor[i] pg=" << hit.page << L" x=" << hit.x << L" y=" << hit.y << L"; ";
    logger_->Debug(out.str());
  }
  // Hits are in page order, so one on the second last page wins over one on the last.
  const AnchorHit& hit = hits.front();
  PDFPage* page = doc->GetPage(hit.page, -1);
  double x = hit.x, y = hit.y;
  double toMillimetres = 25.4 / 72;
  if (page != nullptr) {
    // The base class measures offsets on the page as displayed, so the hit is turned before the
    // rule's offsets are added.
    ToDisplayedPage(*page, x, y);
    toMillimetres *= page->GetUserUnit();
  }
  auto single = [](double value) { return static_cast<double>(static_cast<float>(value)); };
  SetSignaturePage(hit.page);
  // One unit is 25.4 / 72 mm at user unit 1: a hit at y = 144 is 50.8 mm up, and a rule offset of
  // 10 makes it 60.8 mm.
  SetBottomOffset(PDFSizeMetric(single(y * toMillimetres + property.GetY())));
  SetLeftOffset(PDFSizeMetric(single(x * toMillimetres + property.GetX())));
  SetWidth(PDFSizeMetric(single(property.GetW())));
  SetHeight(PDFSizeMetric(single(property.GetH())));
  logger_->Debug(L"Resolve finished");
  return result;
}

}  // namespace QORPDFCoreLib
