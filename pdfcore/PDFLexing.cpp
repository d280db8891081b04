/*
 * Sizes up the token at the start of a byte window without reading it in full. LookAhead goes by
 * the class of the first byte and leaves known false where the window cannot settle the matter, so
 * the caller must then read the token the long way.
 */
#include "pdfcore/PDFLexing.h"

#include "pdfcore/PDFNumberText.h"

namespace QORPDFCoreLib {

bool ParseIntegerRun(std::string_view run, std::int32_t& value) {
  // Nine digits reach at most 999999999, which fits 32 bits without an overflow test.
  if (run.empty() || run.size() > 9) return ParseIntegerText(run, value);
  std::int32_t v = 0;
  for (const char c : run) {
    if (c < '0' || c > '9') return ParseIntegerText(run, value);
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

TokenAhead LookAhead(std::string_view bytes) {
  TokenAhead ahead;
  if (bytes.empty()) return ahead;
  const char first = bytes[0];
  if (ClassOf(first) == kRegular) {
    ahead.length = RunLength(bytes, true);
    const std::string_view run = bytes.substr(0, ahead.length);
    // A run that touches the window's end may go on beyond it.
    if (ahead.length == bytes.size() || run == "BI") return ahead;
    ahead.integer = ParseIntegerRun(run, ahead.value);
    ahead.keywordR = run == "R";
  } else if (first == '/') {
    ahead.length = 1 + RunLength(bytes.substr(1), true);
    const std::string_view name = bytes.substr(0, ahead.length);
    // A # starts a hex escape, which needs decoding.
    if (ahead.length == bytes.size() || name.find('#') != std::string_view::npos) return ahead;
  } else if (first == '[' || first == ']' || first == '{' || first == '}' || first == ')') {
    ahead.length = 1;
    ahead.stray = first == ')';
  } else if (first == '<' || first == '>') {
    if (bytes.size() < 2 || (first == '<' && bytes[1] != '<')) return ahead;  // a hex string
    ahead.length = bytes[1] == first ? 2 : 1;
  } else {
    return ahead;  // strings and comments are read the long way
  }
  ahead.known = true;
  return ahead;
}

}  // namespace QORPDFCoreLib
