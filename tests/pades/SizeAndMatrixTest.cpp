/*
 * Checks unit conversion between PDF user units and millimetres, and the shapes, errors and
 * products of the placement matrix. Error cases run through ErrorOf, which takes a plain function
 * pointer, hence lambdas without captures, and gives 0 when nothing is thrown.
 */
#include <gtest/gtest.h>

#include "pades/Matrix.h"
#include "pades/PDFSize.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFPage.h"

using namespace QORPDFCoreLib;

namespace {

int ErrorOf(void (*f)()) {
  try {
    f();
  } catch (const PDFException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

TEST(PDFSizeTest, ConversionsFollowUserUnit) {
  PDFPage plain;
  EXPECT_NEAR(25.4, PDFSizeUu(72).GetMillimeters(&plain), 1e-12);
  PDFPage twice;
  twice.SetDictEntry(L"UserUnit", 2);
  // A UserUnit of 2 makes one unit 2/72 inch, so 25.4 mm, one inch, is 36 units instead of 72.
  EXPECT_NEAR(36.0, PDFSizeMetric(25.4).GetUserUnits(&twice), 1e-12);
  PDFPage twiceReal;
  twiceReal.SetDictEntry(L"UserUnit", 2.0);
  EXPECT_EQ(PDFSizeMetric(25.4).GetUserUnits(&twice), PDFSizeMetric(25.4).GetUserUnits(&twiceReal));
  PDFPage named;
  named.SetDictEntry(L"Custom", L"x");
  PDFSizeMetric metric(0);
  metric.Assign(PDFSizeUu(72), &plain);
  EXPECT_NEAR(25.4, metric.GetValue(), 1e-12);
  std::unique_ptr<PDFSize> copy = metric.Clone();
  EXPECT_EQ(metric.GetValue(), copy->GetMillimeters(&plain));
}

TEST(MatrixTest, ShapesAndErrors) {
  EXPECT_EQ(19, ErrorOf([] { Matrix(std::vector<std::vector<double>>{{1, 2}, {3}}); }));
  EXPECT_EQ(19, ErrorOf([] { Matrix(std::vector<std::vector<double>>{}); }));
  EXPECT_EQ(19, ErrorOf([] { Matrix(std::vector<std::vector<double>>{{}}); }));
  EXPECT_EQ(19, ErrorOf([] { Matrix(0, 3, 1.0); }));
  EXPECT_EQ(19, ErrorOf([] { Matrix()(3, 0); }));
  // A point multiplies as a row of three, which does not fit a 2 x 2 matrix.
  EXPECT_EQ(20, ErrorOf([] { (void)(Matrix(1, 2) * Matrix(2, 2, 0.0)); }));
}

TEST(MatrixTest, RotationAndTranslation) {
  // Points are row vectors on the left: (3, 4) turned by 90 degrees gives (-4, 3), compared
  // exactly, so quarter turns must carry no rounding residue.
  Matrix point = Matrix(3, 4) * Matrix::Rotation(90, true);
  EXPECT_EQ(-4.0, point.GetX());
  EXPECT_EQ(3.0, point.GetY());
  Matrix half = Matrix::Rotation(180, false);
  EXPECT_EQ(-1.0, half(0, 0));
  EXPECT_EQ(0.0, half(0, 1));
  Matrix a = Matrix::Rotation(-90, true), b = Matrix::Rotation(270, true), c = Matrix::Rotation(90, false);
  for (std::uint32_t i = 0; i < 3; ++i)
    for (std::uint32_t j = 0; j < 3; ++j) {
      EXPECT_EQ(a(i, j), b(i, j));
      EXPECT_EQ(b(i, j), c(i, j));
    }
  Matrix moved = Matrix(3, 4) * Matrix::Translation(10, 20);
  EXPECT_EQ(13.0, moved.GetX());
  EXPECT_EQ(24.0, moved.GetY());
  // Translation must leave the third coordinate at 1.
  EXPECT_EQ(1.0, moved(0, 2));
}

}  // namespace
