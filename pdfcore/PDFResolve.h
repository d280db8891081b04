#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "foundation/qorstd/QORException.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFPrimitives.h"

namespace QORPDFCoreLib {

// References are followed at most this many times: a longer chain is taken for a cycle.
constexpr int kMaxReferenceDepth = 20;

class PDFArray;
class PDFString;
class PDFDictionary;
class PDFStreamContent;

// The type codes an object of class T (or derived) can carry; all codes when unknown.
template <typename T>
constexpr std::uint32_t PDFKindsOf() {
  constexpr auto bit = [](PDFObjType code) { return std::uint32_t{1} << code; };
  if constexpr (std::is_same_v<T, PDFName>)
    return bit(kPDFObjName);
  else if constexpr (std::is_same_v<T, PDFInteger>)
    return bit(kPDFObjInteger);
  else if constexpr (std::is_same_v<T, PDFReal>)
    return bit(kPDFObjReal);
  else if constexpr (std::is_same_v<T, PDFBoolean>)
    return bit(kPDFObjBoolean);
  else if constexpr (std::is_same_v<T, PDFNull>)
    return bit(kPDFObjNull);
  else if constexpr (std::is_same_v<T, PDFReferenceObj>)
    return bit(kPDFObjReference);
  else if constexpr (std::is_base_of_v<PDFArray, T>)
    return bit(kPDFObjArray);
  else if constexpr (std::is_base_of_v<PDFString, T>)
    return bit(kPDFObjString);
  else if constexpr (std::is_base_of_v<PDFStreamContent, T>)
    return bit(kPDFObjStream);
  else if constexpr (std::is_base_of_v<PDFDictionary, T>)
    return bit(kPDFObjDictionary) | bit(kPDFObjStream);
  else
    return ~std::uint32_t{0};
}

// dynamic_cast<T*>(obj) for a non-null obj, answered from the type code where it decides.
template <typename T>
T* AsKind(PDFObj* obj) {
  const auto code = static_cast<std::uint32_t>(obj->GetType());
  if (code < 32 && ((PDFKindsOf<T>() >> code) & 1) == 0) return nullptr;
  // Classes whose objects are nearly always of exactly that class: one type_info compare.
  if constexpr (std::is_same_v<T, PDFName> || std::is_same_v<T, PDFInteger> || std::is_same_v<T, PDFReal> ||
                std::is_same_v<T, PDFBoolean> || std::is_same_v<T, PDFNull> ||
                std::is_same_v<T, PDFReferenceObj> || std::is_same_v<T, PDFArray>) {
    if (typeid(*obj) == typeid(T)) return static_cast<T*>(obj);
  }
  return dynamic_cast<T*>(obj);
}

template <typename T>
const T* AsKind(const PDFObj* obj) {
  return AsKind<T>(const_cast<PDFObj*>(obj));
}

// Whether obj is a PDFNull object (not merely null).
inline bool IsPDFNull(const PDFObj* obj) {
  return obj->GetType() == kPDFObjNull && typeid(*obj) == typeid(PDFNull);
}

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
    if (obj == nullptr || IsPDFNull(obj)) return nullptr;
    if (T* typed = AsKind<T>(obj)) return typed;
    PDFReferenceObj* ref = AsKind<PDFReferenceObj>(obj);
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
    if (obj == nullptr || IsPDFNull(obj)) return false;
    if (AsKind<T>(obj) != nullptr) return true;
    PDFReferenceObj* ref = AsKind<PDFReferenceObj>(obj);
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
  if (obj == nullptr || IsPDFNull(obj)) return nullptr;
  if (auto* ref = AsKind<PDFReferenceObj>(obj)) return ref;
  if (nullOnWrongType) return nullptr;
  ThrowPDFException(3, L"obj has bad data type", PDFTypeName<PDFReferenceObj>(), "ResolvePDFObj");
}

// The name's value, or a shared empty string when obj is no name or a PDF core error occurs.
const std::wstring& GetNameValueOrEmpty(PDFObj* obj, PDFDoc* doc);

}  // namespace QORPDFCoreLib
