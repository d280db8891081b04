/*
 * Converts lengths between user units and millimetres. Each class stores its value in its own unit
 * and converts on request with the page's /UserUnit, so one size can give different results on
 * different pages.
 */
#include "pades/PDFSize.h"

#include "pdfcore/PDFPage.h"

namespace QORPDFCoreLib {
namespace {

// /UserUnit of the page; 1.0 without a page or entry.
double UserUnitOf(const PDFPage* page) { return page != nullptr ? page->GetUserUnit() : 1.0; }

}  // namespace

double PDFSizeUu::GetUserUnits(const PDFPage*) const { return value_; }
double PDFSizeUu::GetMillimeters(const PDFPage* page) const {
  return UserUnitsToMillimeters(value_, UserUnitOf(page));
}
void PDFSizeUu::Assign(const PDFSize& other, const PDFPage* page) { value_ = other.GetUserUnits(page); }
std::unique_ptr<PDFSize> PDFSizeUu::Clone() const { return std::make_unique<PDFSizeUu>(*this); }

double PDFSizeMetric::GetUserUnits(const PDFPage* page) const {
  // Divides by the millimetres in one user unit: 25.4 mm is 72 units at /UserUnit 1 and 36 at 2.
  return value_ / UserUnitsToMillimeters(1.0, UserUnitOf(page));
}
double PDFSizeMetric::GetMillimeters(const PDFPage*) const { return value_; }
void PDFSizeMetric::Assign(const PDFSize& other, const PDFPage* page) { value_ = other.GetMillimeters(page); }
std::unique_ptr<PDFSize> PDFSizeMetric::Clone() const { return std::make_unique<PDFSizeMetric>(*this); }

}  // namespace QORPDFCoreLib
