#pragma once

#include <memory>

namespace QORPDFCoreLib {

class PDFPage;

// A length in user units or millimetres, converted for a given page's /UserUnit.
class PDFSize {
 public:
  explicit PDFSize(double value) : value_(value) {}
  virtual ~PDFSize() = default;
  virtual double GetUserUnits(const PDFPage* page) const = 0;
  virtual double GetMillimeters(const PDFPage* page) const = 0;
  // This value from another size, converted into this kind's unit for the page.
  virtual void Assign(const PDFSize& other, const PDFPage* page) = 0;
  virtual std::unique_ptr<PDFSize> Clone() const = 0;

  double GetValue() const { return value_; }

 protected:
  double value_;
};

class PDFSizeUu : public PDFSize {
 public:
  using PDFSize::PDFSize;
  double GetUserUnits(const PDFPage* page) const override;
  double GetMillimeters(const PDFPage* page) const override;
  void Assign(const PDFSize& other, const PDFPage* page) override;
  std::unique_ptr<PDFSize> Clone() const override;
};

class PDFSizeMetric : public PDFSize {
 public:
  using PDFSize::PDFSize;
  double GetUserUnits(const PDFPage* page) const override;
  double GetMillimeters(const PDFPage* page) const override;
  void Assign(const PDFSize& other, const PDFPage* page) override;
  std::unique_ptr<PDFSize> Clone() const override;
};

}  // namespace QORPDFCoreLib
