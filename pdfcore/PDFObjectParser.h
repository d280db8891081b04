#pragma once

#include <cstdint>
#include <istream>
#include <memory>

#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFObjectScanner.h"
#include "pdfcore/PDFTokenizer.h"

namespace QORPDFCoreLib {

class PDFDoc;
class PDFXRefSection;

struct PDFObjectHeader {
  std::int32_t objectNumber = 0;
  std::int32_t generation = 0;
  std::int32_t byteOffset = 0;
};

// Turns tokens into objects: direct and indirect objects, typed dictionaries, streams, the
// trailer, classic cross-reference sections, startxref and the end-of-file marker.
// The input stream is shared with the document's other parsers.
class PDFObjectParser {
 public:
  // Arrays and dictionaries nested deeper than this are refused (PDFException 38).
  static constexpr int kMaxNestingDepth = 256;

  PDFObjectParser(std::istream* stream, PDFDoc* doc);
  PDFObjectParser(const PDFObjectParser&) = delete;
  PDFObjectParser& operator=(const PDFObjectParser&) = delete;

  std::unique_ptr<PDFObj> ParseObjectAt(std::int64_t offset, bool restore);
  std::unique_ptr<PDFObj> ParseNextObject();
  // The next object's value when it is an integer; false for any other object.
  bool ParseIntegerAt(std::int64_t offset, std::int32_t& value);
  bool ParseNextInteger(std::int32_t& value);
  std::unique_ptr<PDFObj> ParseIndirectObjectAt(std::int64_t offset, bool restore, bool decrypt);
  std::unique_ptr<PDFObj> ParseIndirectObject(bool decrypt);
  bool ReadObjectHeader(PDFObjectHeader& header);
  bool ReadObjectHeaderAt(std::int64_t offset, PDFObjectHeader& header);
  bool CheckObjectNumberAt(std::int64_t offset, std::int32_t objectNumber);

  PDFTokenizer& GetTokenizer() { return tokenizer_; }

 private:
  std::unique_ptr<PDFObj> ParseObject(int depth);
  // The object read straight from the buffered bytes, or null when it has to be read
  // token by token (nothing is consumed then).
  std::unique_ptr<PDFObj> ParseInPlace();
  std::unique_ptr<PDFObj> BuildScanned(const ScannedObject& scanned, std::size_t& next, int depth);
  // The object of a one-token value; null for other tokens.
  std::unique_ptr<PDFObj> ParseSimpleObject(const PDFToken& token);
  std::unique_ptr<PDFObj> ParseArray(const PDFToken& open, int depth);
  std::unique_ptr<PDFObj> ParseDictionary(const PDFToken& open, int depth);
  // A typed dictionary of the entries read between offset and offset + size.
  std::unique_ptr<PDFObj> MakeDictionary(PDFEntryMap&& entries, std::int32_t offset, std::int32_t size);
  std::unique_ptr<PDFObj> ParseStream(PDFEntryMap&& entries, const PDFToken& open, const PDFToken& close);
  std::unique_ptr<PDFObj> ParseStartxref(const PDFToken& keyword);
  std::unique_ptr<PDFXRefSection> ReadXRefSection(const PDFToken& keyword);
  // The next token that is not a comment, left in the queue.
  PDFTokenKind PeekSignificant();
  void CheckStream() const;
  // Places stream and tokenizer at offset; answers the position to go back to.
  std::int64_t PlaceAt(std::int64_t offset);
  void RestoreTo(std::int64_t position);

  std::istream* stream_;
  PDFDoc* doc_;
  PDFTokenizer tokenizer_;
  // Kept between objects for their buffers; a nested parse finds it taken and uses its own.
  ScannedObject scanned_;
  PDFToken scannedToken_;
};

}  // namespace QORPDFCoreLib
