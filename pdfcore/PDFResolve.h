#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>

#include "foundation/qorstd/QORException.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFPrimitives.h"

namespace QORPDFCoreLib {

// References are followed at most this many times: a longer chain is taken for a cycle.
constexpr int kMaxReferenceDepth = 20;

// PDFDoc::GetObject: the object belongs to the document; never null for a valid document.
PDFObj* GetObjectFromDoc(PDFDoc* doc, std::int32_t objectNumber, std::int32_t revision, bool decrypt);

template <typename T>
std::string PDFTypeName() {
  return qorstd::ReadableClassName(typeid(T).name());
}

// Follows references from obj to an object of class T (or derived). Null for a null object or
// PDFNull; a wrong class throws PDFException 3, or gives null with nullOnWrongType.
template <typename T>
T* ResolvePDFObj(PDFObj* obj, PDFDoc* doc, int depth = 0, bool decrypt = true, bool nullOnWrongType = false) {
  for (;; ++depth) {
    if (depth > kMaxReferenceDepth)
      ThrowPDFException(
          2, L"Reference resolve max iterations count exceeded. PDF has probably circular references",
          PDFTypeName<T>(), "ResolvePDFObj");
    if (obj == nullptr || typeid(*obj) == typeid(PDFNull)) return nullptr;
    if (T* typed = dynamic_cast<T*>(obj)) return typed;
    PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(obj);
    if (ref == nullptr) {
      if (nullOnWrongType) return nullptr;
      ThrowPDFException(3, L"obj has bad data type", PDFTypeName<T>(), "ResolvePDFObj");
    }
    if (ref->GetObjectId().objectNumber == 0)
      ThrowPDFException(2, L"Reference to object 0", PDFTypeName<T>(), "ResolvePDFObj");
    if (doc == nullptr) ThrowPDFException(3, L"doc is NULL", PDFTypeName<T>(), "ResolvePDFObj");
    obj = GetObjectFromDoc(doc, ref->GetObjectId().objectNumber, ref->GetRevision(), decrypt);
  }
}

// Whether obj, following references, is of class T. Never throws for a wrong class.
template <typename T>
bool IsTypeof(PDFObj* obj, PDFDoc* doc, int depth = 0) {
  for (;; ++depth) {
    if (depth > kMaxReferenceDepth)
      ThrowPDFException(
          2, L"Reference resolve max iterations count exceeded. PDF has probably circular references",
          PDFTypeName<T>(), "IsTypeof");
    if (obj == nullptr || typeid(*obj) == typeid(PDFNull)) return false;
    if (dynamic_cast<T*>(obj) != nullptr) return true;
    PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(obj);
    if (ref == nullptr || ref->GetObjectId().objectNumber == 0 || doc == nullptr) return false;
    obj = GetObjectFromDoc(doc, ref->GetObjectId().objectNumber, ref->GetRevision(), true);
  }
}

// A reference is returned as it is, never followed.
template <>
inline PDFReferenceObj* ResolvePDFObj<PDFReferenceObj>(PDFObj* obj, PDFDoc* doc, int depth, bool,
                                                       bool nullOnWrongType) {
  (void)doc;
  if (depth > kMaxReferenceDepth)
    ThrowPDFException(
        2, L"Reference resolve max iterations count exceeded. PDF has probably circular references",
        PDFTypeName<PDFReferenceObj>(), "ResolvePDFObj");
  if (obj == nullptr || typeid(*obj) == typeid(PDFNull)) return nullptr;
  if (auto* ref = dynamic_cast<PDFReferenceObj*>(obj)) return ref;
  if (nullOnWrongType) return nullptr;
  ThrowPDFException(3, L"obj has bad data type", PDFTypeName<PDFReferenceObj>(), "ResolvePDFObj");
}

// The name's value, or a shared empty string when obj is no name or a PDF core error occurs.
const std::wstring& GetNameValueOrEmpty(PDFObj* obj, PDFDoc* doc);

}  // namespace QORPDFCoreLib
