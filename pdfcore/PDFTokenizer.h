#pragma once

#include <cstdint>
#include <deque>
#include <istream>

#include "pdfcore/PDFToken.h"

namespace QORPDFCoreLib {

// Cuts a PDF byte stream into tokens, recognising "n g R" as one reference token.
// The stream is borrowed; positions are absolute byte offsets of the input.
class PDFTokenizer {
 public:
  PDFTokenizer() = default;

  void Reset(std::istream* stream);
  // The caller has already placed the stream at position.
  void SetStream(std::istream* stream, std::int32_t position);
  void Seek(std::int32_t position);

  PDFToken Next(bool skipEol);
  PDFToken Peek(bool skipEol);
  // The kind of the token Peek would answer, without copying it.
  PDFTokenKind PeekKind(bool skipEol);
  bool NextInteger(std::int32_t& value, bool skipEol);
  void Skip();
  PDFToken ReadStreamData(std::int32_t length);
  // The next byte, or -1 at the end of the input.
  int ReadByte();

  std::int32_t GetPosition() const { return position_; }

 private:
  bool ReadToken(bool skipEol);
  void CombineReference();
  bool EnsureQueued(std::size_t count);
  PDFToken& Front(bool skipEol, const wchar_t* errorMessage);

  int PeekByte();
  void SkipWhiteSpace();
  void CheckStream() const;
  void ReadComment(PDFToken& token);
  void ReadLiteralString(PDFToken& token);
  void ReadHexString(PDFToken& token);
  void ReadName(PDFToken& token);
  bool ReadRegularRun(PDFToken& token);
  void SkipInlineImage(PDFToken& token);

  std::istream* stream_ = nullptr;
  std::int32_t position_ = 0;
  std::deque<PDFToken> queue_;
  bool endOfInput_ = false;
};

bool IsPDFWhiteSpace(int c);
bool IsPDFDelimiter(int c);

}  // namespace QORPDFCoreLib
