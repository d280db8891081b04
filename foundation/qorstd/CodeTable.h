#pragma once

#include <cstddef>
#include <cstdint>

namespace qorstd {

// One row of an exception class's table of descriptions.
struct CodeText {
  std::int32_t code;
  const wchar_t* text;
};

// The text of code in table, or fallback when the table has no such row.
template <std::size_t N>
const wchar_t* LookUpCodeText(const CodeText (&table)[N], std::int32_t code, const wchar_t* fallback) {
  for (const CodeText& row : table) {
    if (row.code == code) return row.text;
  }
  return fallback;
}

}  // namespace qorstd
