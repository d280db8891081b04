#pragma once

// Validation data put into a document's security store (catalog /DSS) by the PDF core.
#include <string>
#include <vector>

#include "doc_support.h"
#include "pdfcore/PDFFile.h"
#include "tests/support/Fixtures.h"

namespace padestest {

// The input with one update that adds the items to the store.
inline std::string WithDss(const std::string& input, const std::wstring& key,
                           const std::vector<std::string>& items) {
  auto file = doctest::Open(input);
  doctest::PutInDss(file->GetDoc(), key, items);
  return doctest::Output(*file);
}

inline std::string FixtureDer(const std::string& name) {
  return mrvtest::ReadText(mrvtest::FixturePath(name));
}

}  // namespace padestest
