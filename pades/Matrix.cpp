/*
 * Builds matrices and multiplies them to turn, shift and combine plane coordinates. Construction
 * refuses an empty or ragged shape, and element access checks its indexes. Rotation and
 * Translation build 3x3 factors; Rotate and Translate multiply such a factor in through operator*
 * and return a new matrix, leaving the original unchanged.
 */
#include "pades/Matrix.h"

#include <cmath>

#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {
namespace {

const std::vector<std::vector<double>>& IdentityRows() {
  static const std::vector<std::vector<double>> identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return identity;
}

[[noreturn]] void MatrixError(std::int32_t code, const wchar_t* message, const char* method) {
  ThrowPDFException(code, message, "Matrix", method);
}

// Rounds to six decimals, so the cosine of 90 degrees, about 6.1e-17 in floating point, becomes 0.
double Snap(double v) { return std::round(v * std::pow(10, 6)) / std::pow(10, 6); }

}  // namespace

Matrix::Matrix() : Matrix(IdentityRows()) {}

Matrix::Matrix(const std::vector<std::vector<double>>& rows) {
  // An empty outer vector skips this loop, so front() is not reached before the size check below.
  for (const auto& row : rows)
    if (row.size() != rows.front().size())
      MatrixError(
          19,
          L"Passed two-dimensional vector does not represent a valid matrix. Not all rows have the same "
          L"number of columns.",
          "Constructor");
  if (rows.empty() || rows.front().empty())
    MatrixError(19, L"Invalid matrix. Number of rows or columns is 0.", "Constructor");
  rows_ = rows;
  rowCount_ = static_cast<std::uint32_t>(rows.size());
  columnCount_ = static_cast<std::uint32_t>(rows.front().size());
}

Matrix::Matrix(std::uint32_t rowCount, std::uint32_t columnCount, double fill) {
  if (rowCount == 0 || columnCount == 0) MatrixError(19, L"rows == 0 or cols == 0", "Constructor");
  rows_.assign(rowCount, std::vector<double>(columnCount, fill));
  rowCount_ = rowCount;
  columnCount_ = columnCount;
}

Matrix::Matrix(double x, double y) : Matrix(std::vector<std::vector<double>>{{x, y, 1.0}}) {}

double& Matrix::operator()(std::uint32_t row, std::uint32_t column) {
  if (row >= rowCount_ || column >= columnCount_)
    MatrixError(19, L"Matrix subscript out of range.", "operator()");
  return rows_[row][column];
}

double Matrix::operator()(std::uint32_t row, std::uint32_t column) const {
  if (row >= rowCount_ || column >= columnCount_)
    MatrixError(19, L"Matrix subscript out of range.", "operator()");
  return rows_[row][column];
}

Matrix operator*(const Matrix& left, const Matrix& right) {
  if (left.GetColumnCount() != right.GetRowCount())
    MatrixError(
        20,
        L"Multiplication of two matrices is defined only if the number of columns of the left matrix is the "
        L"same as the number of rows of the right matrix.",
        "operator*");
  Matrix result(left.GetRowCount(), right.GetColumnCount(), 0.0);
  for (std::uint32_t i = 0; i < left.GetRowCount(); ++i)
    for (std::uint32_t j = 0; j < right.GetColumnCount(); ++j)
      for (std::uint32_t k = 0; k < left.GetColumnCount(); ++k)
        result(i, j) = right(k, j) * left(i, k) + result(i, j);
  return result;
}

Matrix Matrix::Multiply(const Matrix& other) const { return *this * other; }

// Angles are in degrees. A clockwise turn becomes its counterclockwise complement: 90 clockwise
// gives 360 - 90 = 270, so c = 0 and s = -1, and the point [1 0 1] goes to [0 -1 1].
Matrix Matrix::Rotation(double angle, bool counterClockwise) {
  double a = std::fmod(angle, 360.0);
  if (!counterClockwise) a = 360.0 - a;
  double r = a * 3.141592653589793 / 180.0;
  double c = Snap(std::cos(r));
  double s = Snap(std::sin(r));
  return Matrix(std::vector<std::vector<double>>{{c, s, 0}, {-s, c, 0}, {0, 0, 1}});
}

Matrix Matrix::Translation(double tx, double ty) {
  return Matrix(std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}, {tx, ty, 1}});
}

// The new turn is the left factor, so a row vector meets it before the transformation already held
// here. This matrix must have three rows, or operator* throws code 20.
Matrix Matrix::Rotate(double angle, bool counterClockwise) const {
  return Rotation(angle, counterClockwise) * *this;
}

// The shift also comes first: on a matrix that doubles x and y, Translate(10, 0) sends [0 0 1] to
// [20 0 1].
Matrix Matrix::Translate(double tx, double ty) const { return Translation(tx, ty) * *this; }

}  // namespace QORPDFCoreLib
