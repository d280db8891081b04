#pragma once

// A text that tells two parsed objects apart by everything the parser sets: class, type,
// place, numbers, flags, parent, values and, for containers, every child.
#include <string>
#include <typeinfo>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib::testing_objects {

inline void Describe(const PDFObj* obj, const PDFObj* parent, std::string& out) {
  if (obj == nullptr) {
    out += "(none)";
    return;
  }
  out += typeid(*obj).name();
  for (long long field :
       {static_cast<long long>(obj->GetType()), static_cast<long long>(obj->GetByteOffset()),
        static_cast<long long>(obj->GetByteSize()), static_cast<long long>(obj->GetObjectNumber()),
        static_cast<long long>(obj->GetGenerationNumber()), static_cast<long long>(obj->GetRevision()),
        static_cast<long long>(obj->IsDirect()), static_cast<long long>(obj->IsInObjectStream()),
        static_cast<long long>(obj->IsDirty()), static_cast<long long>(obj->GetParent() == parent)}) {
    out += ' ';
    out += std::to_string(field);
  }
  const std::wstring dump = obj->Dump(0, true);
  out += " {";
  for (wchar_t c : dump) out += static_cast<char>(c & 0x7F);
  out += '}';
  if (const auto* array = dynamic_cast<const PDFArray*>(obj)) {
    out += " [";
    for (const auto& element : array->GetValue()) Describe(element.get(), obj, out), out += ';';
    out += ']';
  } else if (const auto* dict = dynamic_cast<const PDFDictionary*>(obj)) {
    out += " <<";
    for (const auto& [key, value] : dict->GetEntries()) {
      for (wchar_t c : key) out += static_cast<char>(c & 0x7F);
      out += '=';
      Describe(value.get(), obj, out);
      out += ';';
    }
    out += ">>";
  }
}

inline std::string Describe(const PDFObj* obj) {
  std::string out;
  Describe(obj, nullptr, out);
  return out;
}

}  // namespace QORPDFCoreLib::testing_objects
