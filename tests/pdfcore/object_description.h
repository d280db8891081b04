#pragma once

// A text that tells two parsed objects apart by everything the parser sets: class, type,
// place, numbers, flags, parent, values and, for containers, every child.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <typeinfo>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFObj.h"
#include "pdfcore/PDFObjectParser.h"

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

// Reads up to count objects from in, each as an object or, where bit (i % 8) of integers is
// set, as an object stream head's integer; describes them and the error that ended them.
inline std::string ReadObjects(std::istream& in, PDFDoc* doc, std::uint8_t integers, int count) {
  PDFObjectParser parser(&in, doc);
  std::string seen;
  try {
    for (int i = 0; i < count; ++i) {
      if ((integers >> (i % 8)) & 1) {
        std::int32_t value = 0;
        seen +=
            parser.ParseNextInteger(value) ? "int " + std::to_string(value) : std::string("not an integer");
      } else {
        std::unique_ptr<PDFObj> obj = parser.ParseNextObject();
        if (obj == nullptr) break;
        seen += Describe(obj.get());
      }
      seen += '\n';
    }
  } catch (const PDFException& e) {
    seen += "error " + std::to_string(e.GetErrorNumber()) + " ";
    for (wchar_t c : e.GetMessage()) seen += static_cast<char>(c & 0x7F);
  }
  return seen;
}

}  // namespace QORPDFCoreLib::testing_objects
