#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdfcore/PDFToken.h"

namespace QORPDFCoreLib {

// One token of a scanned object.
struct ScannedPart {
  PDFTokenKind kind = END_OF_INPUT;
  std::int32_t byteOffset = 0;
  std::int32_t byteSize = 0;
  // An integer's value, a reference's object number, or where a name's bytes start in names.
  std::int32_t value = 0;
  // A reference's generation, a name's length, a real's decimals, or how many elements (or
  // entries) an array (or dictionary) holds.
  std::int32_t detail = 0;
  double realValue = 0.0;
};

// An object as the tokenizer would cut it: its tokens in order, and the bytes of its names.
struct ScannedObject {
  std::vector<ScannedPart> parts;
  std::string names;
  std::size_t length = 0;  // bytes read from the start, white space before the object included

  std::string_view NameOf(const ScannedPart& part) const {
    return std::string_view(names).substr(static_cast<std::size_t>(part.value),
                                          static_cast<std::size_t>(part.detail));
  }
};

// Reads one object made of names, numbers, booleans, null, references, arrays and
// dictionaries straight from bytes in memory (offset is where they start in the input).
// Declines (false) wherever the tokenizer could read otherwise or fail: strings, comments,
// escaped names, other keywords, streams, a dictionary key that is not a name, nesting
// deeper than depthLimit, or an object (or the token the parser looks at after it) that
// runs past the bytes. The caller then parses the object the long way.
bool ScanObject(std::string_view bytes, std::int32_t offset, int depthLimit, ScannedObject& out);

}  // namespace QORPDFCoreLib
