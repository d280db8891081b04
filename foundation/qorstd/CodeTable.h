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

// The text of code in own, else in shared (rows that several libraries have in common),
// else fallback.
template <std::size_t N, std::size_t M>
const wchar_t* LookUpCodeText(const CodeText (&own)[N], const CodeText (&shared)[M], std::int32_t code,
                              const wchar_t* fallback) {
  const wchar_t* text = LookUpCodeText(own, code, nullptr);
  return text != nullptr ? text : LookUpCodeText(shared, code, fallback);
}

}  // namespace qorstd
