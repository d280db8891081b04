#pragma once

#include <cstdint>
#include <istream>
#include <string_view>
#include <vector>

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
  // The token Next would answer, left in place until Skip (valid until then).
  const PDFToken& Current(bool skipEol);
  // The kind of the token Peek would answer, without copying it.
  PDFTokenKind PeekKind(bool skipEol) {
    if (Queued() > 0) {
      const PDFTokenKind kind = queue_[head_].kind;
      if (kind != EOL && (kind != INTEGER || frontCombined_)) return kind;
    }
    return PeekKindQueued(skipEol);
  }
  bool NextInteger(std::int32_t& value, bool skipEol);
  void Skip();
  PDFToken ReadStreamData(std::int32_t length);
  // The next byte, or -1 at the end of the input.
  int ReadByte();

  std::int32_t GetPosition() const { return position_; }

  // For a parser that reads a whole object from memory: the buffered input bytes from the
  // current position on (empty while tokens are read ahead), and moving past them.
  std::string_view BufferedAhead() const {
    return stream_ != nullptr && Queued() == 0 && !endOfInput_ ? Buffered() : std::string_view();
  }
  void SkipBuffered(std::size_t count) { Consume(count); }

 private:
  PDFTokenKind PeekKindQueued(bool skipEol);
  bool ReadToken(bool skipEol);
  void CombineReference();
  // Decides "n g R" from the buffered bytes that follow the front integer; false when they
  // do not reach far enough to tell.
  bool CombineReferenceFromBytes();
  bool EnsureQueued(std::size_t count);
  PDFToken& Front(bool skipEol, const wchar_t* errorMessage);
  std::size_t Queued() const { return tail_ - head_; }
  PDFToken& Queue(std::size_t index) { return queue_[head_ + index]; }
  void PopFront();
  void ClearQueue();
  // A cleared slot behind the queue; queued once the caller moves tail_ past it.
  PDFToken& NewSlot();

  // The buffered input bytes from the current position on (empty when there are none or
  // the stream is not good), and moving past the first count of them.
  std::string_view Buffered() const;
  void Consume(std::size_t count);

  int PeekByte();
  void SkipWhiteSpace();
  void CheckStream() const;
  void ReadComment(PDFToken& token);
  void ReadLiteralString(PDFToken& token);
  void ReadHexString(PDFToken& token);
  void ReadName(PDFToken& token);
  bool ReadRegularRun(PDFToken& token);
  void ClassifyRun(PDFToken& token, std::string_view run);
  void SkipInlineImage(PDFToken& token);

  std::istream* stream_ = nullptr;
  std::int32_t position_ = 0;
  // Tokens read ahead are queue_[head_] to queue_[tail_ - 1]; slots are kept for reuse.
  std::vector<PDFToken> queue_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  // The front token has been tried as the start of a reference.
  bool frontCombined_ = false;
  bool endOfInput_ = false;
};

bool IsPDFWhiteSpace(int c);
bool IsPDFDelimiter(int c);

}  // namespace QORPDFCoreLib
