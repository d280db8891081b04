#pragma once

#include <cstdint>
#include <vector>

namespace QORPDFCoreLib {

// A dense matrix of doubles. Points are row vectors [x y 1]; a transformation is a 3x3
// matrix applied on the right, its third row carrying the translation (ISO 32000 8.3.4).
class Matrix {
 public:
  // The 3x3 identity.
  Matrix();
  explicit Matrix(const std::vector<std::vector<double>>& rows);
  Matrix(std::uint32_t rowCount, std::uint32_t columnCount, double fill);
  // The point [x y 1].
  Matrix(double x, double y);

  double& operator()(std::uint32_t row, std::uint32_t column);
  double operator()(std::uint32_t row, std::uint32_t column) const;
  Matrix Multiply(const Matrix& other) const;

  static Matrix Rotation(double angle, bool counterClockwise);
  static Matrix Translation(double tx, double ty);
  Matrix Rotate(double angle, bool counterClockwise) const;
  Matrix Translate(double tx, double ty) const;

  double GetX() const { return (*this)(0, 0); }
  double GetY() const { return (*this)(0, 1); }
  std::uint32_t GetRowCount() const { return rowCount_; }
  std::uint32_t GetColumnCount() const { return columnCount_; }

 private:
  std::vector<std::vector<double>> rows_;
  std::uint32_t rowCount_ = 0;
  std::uint32_t columnCount_ = 0;
};

Matrix operator*(const Matrix& left, const Matrix& right);

}  // namespace QORPDFCoreLib
