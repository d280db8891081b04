/*
 * Represents pages and page tree nodes as dictionaries, and works out a page's boxes, rotation and
 * size. GetMediaBox, GetCropBox and GetRotate climb the /Parent chain through InheritedValue until
 * a page or node supplies the entry. GetWidth and GetHeight use the rotation to pick a side, which
 * BoxExtent measures on the crop box or, failing that, the media box. PDFPageTreeNode derives from
 * PDFPage, so one walk can cover both, and it has its own /Type, /Kids and /Count rules.
 */
#include "pdfcore/PDFPage.h"

#include <set>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFEntryRules.h"
#include "pdfcore/PDFResolve.h"

namespace QORPDFCoreLib {

using namespace std::string_view_literals;

namespace {

// /Parent chains are followed at most this far; a loop ends the walk too.
constexpr int kMaxPageTreeDepth = 256;

// Walks this page and its ancestors until get answers non-null.
template <typename R, typename Get>
R InheritedValue(const PDFPage* page, Get get) {
  // Pages are remembered by address, so a /Parent leading back to a visited page, even to itself,
  // ends the walk with R{}.
  std::set<const PDFPage*> seen;
  // The starting page counts towards the limit, so at most 255 ancestors are asked.
  for (int depth = 0; page != nullptr && depth < kMaxPageTreeDepth; ++depth) {
    if (!seen.insert(page).second) break;
    // The test is on R itself, a pointer for the callers here, not on the number behind it: a page
    // with /Rotate 0 under a node with /Rotate 90 gets 0.
    if (R value = get(page)) return value;
    page = page->GetParent();
  }
  return R{};
}

}  // namespace

// A unit is userUnit / 72 inch and an inch is 25.4 mm, so 612 units make 215.9 mm at a user unit
// of 1 and 431.8 mm at 2.
double UserUnitsToMillimeters(double value, double userUnit) { return userUnit * (1.0 / 72) * 25.4 * value; }

PDFPage::PDFPage(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token) {
  SetDictEntry(L"Type", PDFName::Create(L"Page"), true);
}

PDFPage::PDFPage(const PDFDictionary& other) : PDFDictionary(other) {}

// The logger is not carried over; the copy makes its own when Logger() is first called.
PDFPage::PDFPage(const PDFPage& other) : PDFDictionary(other) {}

PDFPage::~PDFPage() = default;

PDFCoreLogger& PDFPage::Logger() const {
  if (logger_ == nullptr) logger_ = std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFPage");
  return *logger_;
}

std::unique_ptr<PDFObj> PDFPage::Clone() const { return std::make_unique<PDFPage>(*this); }

bool PDFPage::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFDictionary::IsAllowedEntry(key, value)) return false;
  PDFDoc* doc = GetDoc();
  if (key == L"Type"sv) return IsNameWithValue(value, doc, L"Page");
  if (key == L"MediaBox"sv || key == L"CropBox"sv) return IsRectangleValue(value, doc);
  if (key == L"Parent"sv) return IsTypeof<PDFPageTreeNode>(const_cast<PDFObj*>(value), doc);
  if (key == L"UserUnit"sv) {
    // Integers and reals both pass if above zero. The value multiplies the page size in
    // UserUnitsToMillimeters, where 0 would leave no extent.
    auto* v = const_cast<PDFObj*>(value);
    if (IsTypeof<PDFReal>(v, doc)) return ResolvePDFObj<PDFReal>(v, doc)->GetValue() > 0.0;
    if (IsTypeof<PDFInteger>(v, doc)) return ResolvePDFObj<PDFInteger>(v, doc)->GetValue() > 0;
    return false;
  }
  return true;
}

bool PDFPage::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

const PDFKeyRule& PDFPage::KeyRule() {
  static const PDFKeyRule rule({L"Type"}, L"Page");
  return rule;
}

bool PDFPage::IsMandatoryEntry(const std::wstring& key) const { return key == L"Type"sv; }

PDFPageTreeNode* PDFPage::GetParent() const {
  // A null answer is how InheritedValue recognises the top of the tree.
  return ResolvePDFObj<PDFPageTreeNode>(GetDictEntry(L"Parent"), GetDoc());
}

PDFArray* PDFPage::GetMediaBox() const {
  return InheritedValue<PDFArray*>(this, [](const PDFPage* p) {
    return ResolvePDFObj<PDFArray>(p->GetDictEntry(L"MediaBox"), p->GetDoc());
  });
}

PDFArray* PDFPage::GetCropBox(bool fallBackToMediaBox) const {
  // The whole chain is searched for /CropBox before any /MediaBox counts, so an ancestor's crop
  // box wins over the page's own media box.
  PDFArray* box = InheritedValue<PDFArray*>(this, [](const PDFPage* p) {
    return ResolvePDFObj<PDFArray>(p->GetDictEntry(L"CropBox"), p->GetDoc());
  });
  if (box == nullptr && fallBackToMediaBox) box = GetMediaBox();
  return box;
}

std::int32_t PDFPage::GetRotate() const {
  PDFInteger* rotate = InheritedValue<PDFInteger*>(this, [](const PDFPage* p) {
    return ResolvePDFObj<PDFInteger>(p->GetDictEntry(L"Rotate"), p->GetDoc());
  });
  return rotate != nullptr ? rotate->GetValue() : 0;
}

// Read from this page's own entry, not inherited like the boxes and the rotation.
double PDFPage::GetUserUnit() const { return GetDictEntryNumber(L"UserUnit", true, 1.0); }

double PDFPage::BoxExtent(bool width, bool inMillimetres) const {
  PDFArray* box = GetCropBox(true);
  // Both checks must precede the corner reads below, which dereference box and rely on these calls
  // throwing.
  if (box == nullptr) ThrowPDFCoreError(&Logger(), 67, L"Retrieve Page CropBox failed");
  if (!box->IsRectangle()) ThrowPDFCoreError(&Logger(), 2, L"CropBox have to be a rectangle!");
  // With corners (10, 20) and (605, 862) the width is 595 and the height 842.
  double extent = width ? box->RectGetURX() - box->RectGetLLX() : box->RectGetURY() - box->RectGetLLY();
  // The user unit enters only through the conversion; otherwise the result is in plain box units.
  return inMillimetres ? UserUnitsToMillimeters(extent, GetUserUnit()) : extent;
}

double PDFPage::GetHeight(bool inMillimetres, bool honourRotation) const {
  // Whole turns are dropped first, so 450 counts as 90.
  std::int32_t turn = honourRotation ? GetRotate() % 360 : 0;
  bool swapped = turn == 90 || turn == 270;
  // On a quarter turn the box's width is the height seen: a 595 by 842 box at 90 answers 595 here
  // and 842 from GetWidth.
  return BoxExtent(swapped, inMillimetres);
}

double PDFPage::GetWidth(bool inMillimetres, bool honourRotation) const {
  std::int32_t turn = honourRotation ? GetRotate() % 360 : 0;
  bool swapped = turn == 90 || turn == 270;
  return BoxExtent(!swapped, inMillimetres);
}

// ---- PDFPageTreeNode ----
PDFPageTreeNode::PDFPageTreeNode(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFPage(byteOffset, byteSize, token) {
  // The PDFPage constructor has already set /Type to Page, so this must run after it to replace
  // the name.
  SetDictEntry(L"Type", PDFName::Create(L"Pages"), true);
  SetDictEntry(L"Kids", std::make_unique<PDFArray>(), true);
  SetDictEntry(L"Count", PDFInteger::Create(0), true);
}

PDFPageTreeNode::PDFPageTreeNode(const PDFDictionary& other) : PDFPage(other) {}

PDFPageTreeNode::PDFPageTreeNode(const PDFPageTreeNode& other) : PDFPage(other) {}

PDFPageTreeNode::~PDFPageTreeNode() = default;

// Needed so that cloning a node does not fall back to PDFPage::Clone and yield a plain page.
std::unique_ptr<PDFObj> PDFPageTreeNode::Clone() const { return std::make_unique<PDFPageTreeNode>(*this); }

bool PDFPageTreeNode::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  PDFDoc* doc = GetDoc();
  // /Type skips PDFPage's check, which insists on Page and would refuse Pages; other keys go
  // through it.
  if (key == L"Type"sv)
    return PDFDictionary::IsAllowedEntry(key, value) && IsNameWithValue(value, doc, L"Pages");
  if (!PDFPage::IsAllowedEntry(key, value)) return false;
  if (key == L"Kids"sv) return IsArrayValue(value, doc);
  if (key == L"Count"sv) {
    auto* v = const_cast<PDFObj*>(value);
    if (!IsTypeof<PDFInteger>(v, doc)) return false;
    // Resolving the value may throw; a count that cannot be read is then refused like a negative
    // one. Zero is allowed, as the constructor sets it.
    try {
      return ResolvePDFObj<PDFInteger>(v, doc)->GetValue() >= 0;
    } catch (const PDFException&) {
      return false;
    }
  }
  return true;
}

// The page's check (a /Type and every value allowed) and the node's keys, tested in one pass.
bool PDFPageTreeNode::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

const PDFKeyRule& PDFPageTreeNode::KeyRule() {
  static const PDFKeyRule rule({L"Type", L"Kids", L"Count"}, L"Pages");
  return rule;
}

bool PDFPageTreeNode::IsMandatoryEntry(const std::wstring& key) const {
  return key == L"Type"sv || key == L"Kids"sv || key == L"Count"sv;
}

}  // namespace QORPDFCoreLib
