#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

// Deep copy of a key-to-object map; null values stay null, copies get parent as parent.
template <typename Map>
void CloneEntries(const Map& from, Map& to, PDFObj* parent) {
  for (const auto& [key, value] : from) {
    if (value == nullptr) {
      to.emplace(key, nullptr);
      continue;
    }
    std::unique_ptr<PDFObj> copy = value->Clone();
    copy->SetParent(parent);
    to.emplace(key, std::move(copy));
  }
}

// Appends "/key value" (the key as an escaped name, one space, the value's form),
// advancing the running offset so that the value records its own place.
void AppendNamedEntry(ByteVector& output, std::int32_t& running, const std::wstring& key, PDFObj& value,
                      bool encrypt);

}  // namespace QORPDFCoreLib
