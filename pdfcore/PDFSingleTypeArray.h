/*
 * Narrows PDFArray to elements of one exact class by testing objects before they are passed to the
 * base class. Elements made from a plain value need no test, because T::Create makes them.
 */
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFPrimitives.h"

namespace QORPDFCoreLib {

// An array whose elements all have exactly the class T; V is the value a new element is
// made from (T::Create(V)).
template <typename T, typename V>
class PDFSingleTypeArray : public PDFArray {
 public:
  PDFSingleTypeArray(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr)
      : PDFArray(byteOffset, byteSize, token) {}
  PDFSingleTypeArray(const PDFSingleTypeArray& other) = default;

  std::unique_ptr<PDFObj> Clone() const override { return std::make_unique<PDFSingleTypeArray>(*this); }

  // A null object is ignored without an error.
  PDFArray& Add(std::unique_ptr<PDFObj> object) override {
    RequireEditableArray("Add");
    if (object == nullptr) return *this;
    const PDFObj& element = *object;
    // typeid compares the dynamic type, so even a class derived from T is refused.
    if (typeid(element) != typeid(T)) ThrowPDFException(2, L"obj is not the right type", kClass, "Add");
    RequireEditableArray("Add");
    return PDFArray::Add(std::move(object));
  }

  // Calls the base version directly and so skips the type test. Returning this class lets value
  // calls be chained, as in Add(0).Add(0).
  PDFSingleTypeArray& Add(const V& value) {
    RequireEditableArray("Add");
    PDFArray::Add(T::Create(value));
    return *this;
  }

  // The whole vector is tested first, so one wrong element leaves the array as it was.
  PDFObjVector SetValue(PDFObjVector elements) override {
    RequireEditableArray("SetValue");
    if (!IsSingleType(elements))
      ThrowPDFException(2, L"value is not single type or right type", kClass, "SetValue");
    return PDFArray::SetValue(std::move(elements));
  }

  // An empty vector passes, while a null element fails, although Add merely ignores null.
  static bool IsSingleType(const PDFObjVector& elements) {
    for (const auto& element : elements) {
      if (element == nullptr) return false;
      const PDFObj& e = *element;
      if (typeid(e) != typeid(T)) return false;
    }
    return true;
  }

 private:
  static constexpr const char* kClass = "PDFSingleTypeArray";

  void RequireEditableArray(const char* method) const {
    if (!isEditable()) ThrowPDFException(21, L"Object is not editable", kClass, method);
  }
};

using PDFIntegerArray = PDFSingleTypeArray<PDFInteger, int>;
using PDFRealArray = PDFSingleTypeArray<PDFReal, double>;
using PDFNameArray = PDFSingleTypeArray<PDFName, std::wstring>;

}  // namespace QORPDFCoreLib
