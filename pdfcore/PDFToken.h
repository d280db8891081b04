#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QORPDFCoreLib {

enum PDFTokenKind : std::int32_t {
  COMMENT = 0,
  HEADER = 1,
  EOF_MARKER = 2,
  OBJ = 3,
  TRAILER = 4,
  STARTXREF = 5,
  GREATER = 9,
  ARRAY_BEGIN = 10,
  ARRAY_END = 11,
  BRACE_BEGIN = 12,
  BRACE_END = 13,
  HEX_STRING = 18,
  EOL = 19,
  LITERAL_STRING = 20,
  NAME = 21,
  ENDOBJ = 22,
  TRUE_KEYWORD = 23,
  FALSE_KEYWORD = 24,
  NULL_KEYWORD = 25,
  KEYWORD = 26,
  STREAM = 27,
  ENDSTREAM = 28,
  XREF = 29,
  INTEGER = 30,
  REAL = 31,
  END_OF_INPUT = 32,
  STREAM_DATA = 33,
  DICT_BEGIN = 34,
  DICT_END = 35,
  REFERENCE = 36,
  XREF_FLAG = 37,
};

// An indirect object's number and generation; object number 0 names nothing.
struct PDFObjectId {
  std::int32_t objectNumber = 0;
  std::int32_t generation = 0;
};

// One lexical element of PDF syntax with its place in the input.
struct PDFToken {
  PDFTokenKind kind = END_OF_INPUT;
  std::wstring text;
  std::vector<unsigned char> bytes;
  std::int32_t byteOffset = 0;
  std::int32_t byteSize = 0;
  std::int32_t intValue = 0;
  double realValue = 0.0;
  std::int32_t decimals = 0;
  PDFObjectId reference;
};

}  // namespace QORPDFCoreLib
