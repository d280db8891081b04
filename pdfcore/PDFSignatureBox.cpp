#include "pdfcore/PDFSignatureBox.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFResolve.h"

namespace QORPDFCoreLib {
namespace {

// The widgets of a field: the field itself when it carries a widget's /Rect, else its kids
// that are no fields of their own (a kid with /T is a field, listed on its own).
std::vector<PDFDictionary*> WidgetsOf(PDFDoc& doc, PDFDictionary& field) {
  if (field.GetDictEntry(L"Rect") != nullptr) return {&field};
  std::vector<PDFDictionary*> widgets;
  PDFArray* kids = ResolvePDFObj<PDFArray>(field.GetDictEntry(L"Kids"), &doc, 0, true, true);
  for (std::uint32_t i = 0; kids != nullptr && i < kids->GetSize(); ++i) {
    PDFDictionary* kid = ResolvePDFObj<PDFDictionary>(kids->GetEntry(i), &doc, 0, true, true);
    if (kid != nullptr && kid->GetDictEntry(L"Rect") != nullptr && kid->GetDictEntry(L"T") == nullptr)
      widgets.push_back(kid);
  }
  return widgets;
}

// The widget's /Rect, normalised; false for one that is no rectangle, is empty or does not
// fit the single-precision numbers of the exports.
bool ReadRect(PDFDoc& doc, PDFDictionary& widget, PDFSignatureBox& box) {
  PDFArray* rect = ResolvePDFObj<PDFArray>(widget.GetDictEntry(L"Rect"), &doc, 0, true, true);
  if (rect == nullptr || !rect->IsRectangle()) return false;
  const double llx = rect->RectGetLLX(), lly = rect->RectGetLLY();
  const double urx = rect->RectGetURX(), ury = rect->RectGetURY();
  box.left = std::min(llx, urx);
  box.bottom = std::min(lly, ury);
  box.width = std::max(llx, urx) - box.left;
  box.height = std::max(lly, ury) - box.bottom;
  for (double value : {box.left, box.bottom, box.width, box.height})
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return false;
  return box.width > 0 && box.height > 0;
}

// Whether an /Annots entry is the widget: the same direct object, or a reference to its number.
bool IsEntryFor(const PDFObj* entry, const PDFDictionary& widget) {
  if (entry == &widget) return true;
  const auto* reference = dynamic_cast<const PDFReferenceObj*>(entry);
  return reference != nullptr && !widget.IsDirect() && widget.GetObjectNumber() > 0 &&
         reference->GetObjectId().objectNumber == widget.GetObjectNumber();
}

// The 0-based index of the page the widget is on: the page its /P names, else the first
// whose /Annots lists it; -1 for none. Pages are walked until the tree gives no more.
int PageIndexOf(PDFDoc& doc, PDFDictionary& widget) {
  const PDFDictionary* named = ResolvePDFObj<PDFDictionary>(widget.GetDictEntry(L"P"), &doc, 0, true, true);
  const int count = doc.GetPageCount();
  if (named != nullptr) {
    for (int number = 1; number <= count; ++number) {
      const PDFPage* page = doc.GetPage(number, -1);
      if (page == nullptr) break;
      if (page == named) return number - 1;
    }
  }
  for (int number = 1; number <= count; ++number) {
    const PDFPage* page = doc.GetPage(number, -1);
    if (page == nullptr) break;
    const PDFArray* annots = ResolvePDFObj<PDFArray>(page->GetDictEntry(L"Annots"), &doc, 0, true, true);
    for (std::uint32_t i = 0; annots != nullptr && i < annots->GetSize(); ++i)
      if (IsEntryFor(annots->GetEntry(i), widget)) return number - 1;
  }
  return -1;
}

}  // namespace

PDFSignatureBox FindSignatureBox(PDFDoc& doc, PDFDictionary& field) {
  for (PDFDictionary* widget : WidgetsOf(doc, field)) {
    PDFSignatureBox box;
    if (!ReadRect(doc, *widget, box)) continue;
    box.pageIndex = PageIndexOf(doc, *widget);
    if (box.pageIndex >= 0) return box;
  }
  return {};
}

}  // namespace QORPDFCoreLib
