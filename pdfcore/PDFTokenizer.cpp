/*
 * Cuts a byte stream into PDF tokens and keeps them in a queue of reusable slots. Next, Peek and
 * Current go through Front, which has ReadToken fill a slot when nothing is queued and
 * CombineReference fold two integers and an R into one reference. ReadToken picks a reader by the
 * first byte that is not white space. position_ is counted by hand beside the stream's own place,
 * so code that takes bytes must move both. SetStream or Reset comes before the first read.
 */
#include "pdfcore/PDFTokenizer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <streambuf>
#include <string>

#include "pdfcore/PDFException.h"
#include "pdfcore/PDFLexing.h"
#include "pdfcore/PDFNumberText.h"

namespace QORPDFCoreLib {
namespace {

constexpr std::int32_t kReadByteError = 44;
constexpr std::int32_t kNoStream = 45;
constexpr std::int32_t kMalformed = 46;
constexpr std::int32_t kNoToken = 33;
// Stream data is read in pieces so that a lying /Length cannot make us allocate more
// than the input really holds.
constexpr std::int32_t kStreamChunk = 1 << 16;
// Queue slots are reused with their buffers; one grown past this many elements is given back.
constexpr std::size_t kKeptCapacity = 4096;
// Slots kept once the queue is empty: a look-ahead over many line ends queues a slot for each.
constexpr std::size_t kKeptSlots = 16;

// Answers -1 for any byte that is no hex digit and also for the -1 of an ended input, so callers
// need one test for both.
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsLineEnd(int c) { return c == '\n' || c == '\r'; }

// The get area of any stream buffer (a derived class may name std::streambuf's protected
// members through pointers to members).
struct GetArea : std::streambuf {
  static char* Next(std::streambuf& buffer) { return (buffer.*&GetArea::gptr)(); }
  static char* End(std::streambuf& buffer) { return (buffer.*&GetArea::egptr)(); }
  static void Advance(std::streambuf& buffer, int count) { (buffer.*&GetArea::gbump)(count); }
};

struct KeywordKind {
  const char* text;
  PDFTokenKind kind;
};

// Matched against a whole run, case included. The entry for R only marks the keyword; its object
// number stays 0 until CombineReference merges it into the integer in front.
constexpr KeywordKind kKeywords[] = {
    {"obj", OBJ},
    {"endobj", ENDOBJ},
    {"trailer", TRAILER},
    {"startxref", STARTXREF},
    {"true", TRUE_KEYWORD},
    {"false", FALSE_KEYWORD},
    {"null", NULL_KEYWORD},
    {"stream", STREAM},
    {"endstream", ENDSTREAM},
    {"xref", XREF},
    {"R", REFERENCE},
};

}  // namespace

// The range test comes first because callers may pass the -1 that stands for the end of input,
// which must not index the table.
bool IsPDFWhiteSpace(int c) { return c >= 0 && c < 256 && kByteClasses[c] == kWhite; }

bool IsPDFDelimiter(int c) { return c >= 0 && c < 256 && kByteClasses[c] == kDelimiter; }

// Takes a null stream without complaint; the first read then throws through CheckStream. Offsets
// count from wherever the stream stands now, and its state bits are left alone.
void PDFTokenizer::Reset(std::istream* stream) {
  stream_ = stream;
  position_ = 0;
  ClearQueue();
  endOfInput_ = false;
}

void PDFTokenizer::SetStream(std::istream* stream, std::int32_t position) {
  stream_ = stream;
  ClearQueue();
  CheckStream();
  stream_->clear();
  endOfInput_ = false;
  position_ = position;
}

// Moves only the stream and the count: queued tokens and endOfInput_ stay as they are.
void PDFTokenizer::Seek(std::int32_t position) {
  CheckStream();
  // The bits must be cleared first, since seekg does nothing on a stream whose failbit is set.
  stream_->clear();
  stream_->seekg(position);
  position_ = position;
}

void PDFTokenizer::CheckStream() const {
  if (stream_ == nullptr) ThrowPDFException(kNoStream, L"Input stream is null!");
}

// Emptying only resets the indices, so the slots and their buffers serve the next tokens. After a
// look-ahead that grew the queue to 40 slots, 24 are released.
void PDFTokenizer::ClearQueue() {
  head_ = 0;
  tail_ = 0;
  frontCombined_ = false;
  if (queue_.size() > kKeptSlots) {
    queue_.resize(kKeptSlots);
    queue_.shrink_to_fit();
  }
}

// Slots before head_ are reused only once the queue runs empty and the indices return to 0. The
// new front has not been tried as a reference: in "5 12 0 R" the 5 stays an integer and 12 then
// gets its own try.
void PDFTokenizer::PopFront() {
  if (++head_ >= tail_) ClearQueue();
  frontCombined_ = false;
}

// tail_ is not moved here, so a reader that throws halfway leaves nothing queued and the next call
// clears the same slot again. Growing the vector invalidates references to earlier slots.
PDFToken& PDFTokenizer::NewSlot() {
  if (tail_ == queue_.size()) {
    if (queue_.empty()) queue_.reserve(4);  // a reference looks three tokens ahead
    return queue_.emplace_back();
  }
  PDFToken& slot = queue_[tail_];
  slot.kind = END_OF_INPUT;
  // clear() would keep the capacity; swapping with an empty string gives the memory back.
  if (slot.text.capacity() > kKeptCapacity) std::wstring().swap(slot.text);
  slot.text.clear();
  if (slot.bytes.capacity() > kKeptCapacity) std::vector<unsigned char>().swap(slot.bytes);
  slot.bytes.clear();
  slot.byteOffset = 0;
  slot.byteSize = 0;
  slot.intValue = 0;
  slot.realValue = 0.0;
  slot.decimals = 0;
  slot.reference = PDFObjectId();
  return slot;
}

// The view lies in the stream buffer itself and holds only until the next refill. It is cut so
// that consuming all of it cannot push position_ past INT32_MAX.
std::string_view PDFTokenizer::Buffered() const {
  if (!stream_->good()) return {};
  std::streambuf& buffer = *stream_->rdbuf();
  const char* next = GetArea::Next(buffer);
  const char* end = GetArea::End(buffer);
  if (next == nullptr || next >= end) return {};
  return {next, static_cast<std::size_t>(std::min<std::int64_t>(end - next, INT32_MAX - position_))};
}

// Does not check count, which must not exceed the size of the view Buffered just gave.
void PDFTokenizer::Consume(std::size_t count) {
  GetArea::Advance(*stream_->rdbuf(), static_cast<int>(count));
  position_ += static_cast<std::int32_t>(count);
}

// Bytes are taken from the stream buffer directly (the stream's own get and peek build a
// sentry for every byte); the stream's state bits change as get and peek change them.
int PDFTokenizer::ReadByte() {
  CheckStream();
  // The first read at the end answers -1 and sets failbit; a further read then throws here.
  // position_ advances for that -1 as well.
  if (stream_->fail() || position_ == INT32_MAX) ThrowPDFException(kReadByteError, L"ReadByte error");
  ++position_;
  if (!stream_->good()) {
    stream_->setstate(std::ios::failbit);
    return -1;
  }
  int c = stream_->rdbuf()->sbumpc();
  if (c != std::char_traits<char>::eof()) return c;
  stream_->setstate(std::ios::eofbit | std::ios::failbit);
  return -1;
}

int PDFTokenizer::PeekByte() {
  CheckStream();
  if (stream_->fail()) return -1;
  if (!stream_->good()) {
    stream_->setstate(std::ios::failbit);
    stream_->clear(stream_->rdstate() & ~std::ios::eofbit);
    return -1;
  }
  // Meeting the end here leaves the state bits alone, so peeking can be repeated and the next
  // ReadByte still answers -1 instead of throwing.
  int c = stream_->rdbuf()->sgetc();
  return c == std::char_traits<char>::eof() ? -1 : c;
}

// Runs of white space (decoded data may hold hundreds of megabytes of them) are skipped in
// the stream buffer's get area, a whole area at a time.
void PDFTokenizer::SkipWhiteSpace() {
  CheckStream();
  if (stream_->fail()) return;
  std::streambuf& buffer = *stream_->rdbuf();
  while (position_ < INT32_MAX) {
    const char* next = GetArea::Next(buffer);
    const char* end = GetArea::End(buffer);
    if (next != nullptr && next < end) {
      const std::int64_t room = std::min<std::int64_t>(end - next, INT32_MAX - position_);
      std::int64_t n = 0;
      while (n < room) {
        const char c = next[n];
        if (ClassOf(c) != kWhite) break;
        ++n;
        // Long padding is NUL bytes or spaces: eight at a time where they are.
        if (c != '\0' && c != ' ') continue;
        // The first byte of a run has chosen the word to compare with. On a mismatch the outer
        // loop goes on byte by byte, so mixed white space is still skipped.
        const std::uint64_t fill = c == ' ' ? 0x2020202020202020ull : 0;
        for (std::uint64_t word; n + 8 <= room; n += 8) {
          std::memcpy(&word, next + n, 8);
          if (word != fill) break;
        }
      }
      GetArea::Advance(buffer, static_cast<int>(n));
      position_ += static_cast<std::int32_t>(n);
      // Stopping short of room means a byte that is not white space was met. Otherwise the area is
      // used up and the loop goes round to refill it.
      if (n < room) return;
      continue;
    }
    // sgetc refills the get area without taking the byte, so a byte that is not white space stays
    // for the reader that follows.
    const int c = buffer.sgetc();
    if (c == std::char_traits<char>::eof() || !IsPDFWhiteSpace(c)) return;
    if (GetArea::Next(buffer) < GetArea::End(buffer)) continue;
    buffer.sbumpc();  // a buffer without a get area: one byte at a time
    ++position_;
  }
}

// Reads from where the stream stands and ignores queued tokens, so nothing may have been read
// ahead past the start of the data. A length of 0 gives an empty token.
PDFToken PDFTokenizer::ReadStreamData(std::int32_t length) {
  CheckStream();
  PDFToken token;
  token.kind = STREAM_DATA;
  token.byteOffset = position_;
  if (length < 0) ThrowPDFException(kMalformed, L"Failed to parse stream data, expected length error");
  // Added in 64 bits, because the sum of two large 32-bit values would overflow before it could be
  // compared.
  if (static_cast<std::int64_t>(position_) + length > INT32_MAX)
    ThrowPDFException(kMalformed, L"Failed to parse stream data, expected length error");
  std::int32_t remaining = length;
  while (remaining > 0) {
    // A length of 150000 is read as 65536, 65536 and 18928 bytes.
    std::int32_t piece = remaining < kStreamChunk ? remaining : kStreamChunk;
    std::size_t old = token.bytes.size();
    token.bytes.resize(old + piece);
    stream_->read(reinterpret_cast<char*>(token.bytes.data() + old), piece);
    if (stream_->gcount() != piece || stream_->fail())
      ThrowPDFException(kMalformed, L"Failed to parse stream data, expected length error");
    remaining -= piece;
  }
  // Moved only after every piece has arrived; a short read throws with position_ still at the
  // start of the data.
  position_ += length;
  token.byteSize = length;
  return token;
}

// Queues one token and answers true. False means nothing was queued: the end token was already
// handed out, or a stray ")" is next, which stays unread.
bool PDFTokenizer::ReadToken(bool skipEol) {
  if (endOfInput_) return false;
  // White space, and the line end that ends it when line ends are reported.
  if (skipEol) SkipWhiteSpace();
  int c;
  for (;;) {
    c = PeekByte();
    if (c < 0 || !IsPDFWhiteSpace(c)) break;
    ReadByte();
    if (!skipEol && IsLineEnd(c)) {
      // CR LF counts as one line end, so it gives one EOL token.
      if (c == '\r' && PeekByte() == '\n') ReadByte();
      PDFToken& eol = NewSlot();
      eol.kind = EOL;
      // Taken after the line end is read: for a CR LF at offsets 100 and 101 the token says 102,
      // with size 0.
      eol.byteOffset = position_;
      ++tail_;
      return true;
    }
  }

  // Filled in the next free slot, which counts as queued once the token is whole.
  PDFToken& token = NewSlot();
  token.byteOffset = position_;
  // Kept because SkipInlineImage moves token.byteOffset away from where the run began.
  const std::int32_t start = position_;
  bool inlineImage = false;
  switch (c) {
    case '%':
      ReadComment(token);
      break;
    case '(':
      ReadLiteralString(token);
      break;
    case '/':
      ReadName(token);
      break;
    case '<':
      ReadByte();
      if (PeekByte() == '<') {
        ReadByte();
        token.kind = DICT_BEGIN;
      } else {
        ReadHexString(token);
      }
      break;
    case '>':
      ReadByte();
      if (PeekByte() == '>') {
        ReadByte();
        token.kind = DICT_END;
      } else {
        token.kind = GREATER;
      }
      break;
    case '[':
      ReadByte();
      token.kind = ARRAY_BEGIN;
      break;
    case ']':
      ReadByte();
      token.kind = ARRAY_END;
      break;
    case '{':
      ReadByte();
      token.kind = BRACE_BEGIN;
      break;
    case '}':
      ReadByte();
      token.kind = BRACE_END;
      break;
    default:
      if (!ReadRegularRun(token)) return false;
      // A plain "IM" in the input also becomes a keyword, but its size is still 0 here and its
      // offset equals start, so only the token SkipInlineImage made passes this test.
      inlineImage =
          token.kind == KEYWORD && token.byteSize == 3 && token.text == L"IM" && token.byteOffset != start;
      if (token.kind == END_OF_INPUT) {
        ++tail_;
        return true;
      }
      break;
  }
  // An inline image has placed its token on the "EI" already.
  if (!inlineImage) token.byteSize = position_ - token.byteOffset;
  ++tail_;
  return true;
}

// Stops before the line end and leaves it in the stream, so that it can still be reported as an
// EOL token.
void PDFTokenizer::ReadComment(PDFToken& token) {
  ReadByte();
  std::string content;
  if (PeekByte() != '\r') {
    for (int c = PeekByte(); c >= 0 && !IsLineEnd(c); c = PeekByte())
      content.push_back(static_cast<char>(ReadByte()));
  }
  // The first percent sign is already consumed, so the marker "%%EOF" shows up here with only one.
  if (content == "%EOF") {
    token.kind = EOF_MARKER;
  } else if (content.size() >= 7 && content.compare(0, 4, "PDF-") == 0) {
    // From "%PDF-1.7" the content is "PDF-1.7", and the three characters from index 4 give "1.7".
    // Whatever follows them is dropped.
    token.kind = HEADER;
    AssignBytes(token.text, content.substr(4, 3));
  } else {
    token.kind = COMMENT;
    token.bytes.assign(content.begin(), content.end());
  }
}

void PDFTokenizer::ReadLiteralString(PDFToken& token) {
  ReadByte();
  token.kind = LITERAL_STRING;
  std::vector<unsigned char>& out = token.bytes;
  // Counts open inner parentheses, which belong to the text: "(a(b)c)" gives a(b)c, and only a ")"
  // at depth 0 ends the string.
  int depth = 0;
  for (;;) {
    int c = ReadByte();
    if (c < 0) ThrowPDFException(kReadByteError, L"ReadByte error");
    if (c == ')') {
      if (depth == 0) return;
      --depth;
      out.push_back(')');
    } else if (c == '(') {
      ++depth;
      out.push_back('(');
    } else if (c != '\\') {
      out.push_back(static_cast<unsigned char>(c));
    } else {
      int e = ReadByte();
      if (e < 0) ThrowPDFException(kReadByteError, L"ReadByte error");
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case '(':
        case ')':
        case '\\':
          out.push_back(static_cast<unsigned char>(e));
          break;
        // A backslash before a line end continues the string on the next line and adds nothing; CR
        // LF is swallowed as a pair.
        case '\r':
          if (PeekByte() == '\n') ReadByte();
          break;
        case '\n':
          break;
        default:
          // Takes one to three octal digits: \53 gives 5 * 8 + 3 = 43. Three digits can exceed a
          // byte, so only the low eight bits are kept: \777 is 511 and becomes 255.
          if (e >= '0' && e <= '7') {
            int value = e - '0';
            for (int digits = 1; digits < 3; ++digits) {
              int d = PeekByte();
              if (d < '0' || d > '9') break;
              ReadByte();
              // An 8 or 9 inside the three-digit window is an error, not the end of the escape;
              // any other byte ends it and stays unread.
              if (d > '7') ThrowPDFException(kMalformed, L"Unable to parse octal literal");
              value = value * 8 + (d - '0');
            }
            out.push_back(static_cast<unsigned char>(value & 0xFF));
          } else {
            // For an unknown escape the backslash is dropped and the byte kept.
            out.push_back(static_cast<unsigned char>(e));
          }
      }
    }
  }
}

// ReadToken has already taken the "<". Digits are paired across white space, with high holding the
// first of a pair or -1.
void PDFTokenizer::ReadHexString(PDFToken& token) {
  token.kind = HEX_STRING;
  int high = -1;
  for (;;) {
    int c = ReadByte();
    if (c == '>') break;
    if (c >= 0 && IsPDFWhiteSpace(c)) continue;
    int v = HexValue(c);
    // An input that ends before ">" lands here too, since HexValue answers -1 for it.
    if (v < 0) ThrowPDFException(kMalformed, L"Unable to parse hex string");
    if (high < 0) {
      high = v;
    } else {
      token.bytes.push_back(static_cast<unsigned char>(high * 16 + v));
      high = -1;
    }
  }
  // An odd last digit counts as the high half: "<487>" gives the bytes 0x48 and 0x70.
  if (high >= 0) token.bytes.push_back(static_cast<unsigned char>(high * 16));
}

void PDFTokenizer::ReadName(PDFToken& token) {
  ReadByte();
  token.kind = NAME;
  int c = PeekByte();
  // A slash followed by white space is a valid name with empty text.
  if (c >= 0 && IsPDFWhiteSpace(c)) return;
  // Most names end inside the buffer and have no #xx escapes: taken as they lie.
  const std::string_view buffered = Buffered();
  const std::size_t length = RunLength(buffered, true);
  // The run must end before the buffer does; one that touches the edge may go on after the next
  // refill and takes the loop below.
  if (length < buffered.size() && buffered.substr(0, length).find('#') == std::string_view::npos) {
    AssignBytes(token.text, buffered.substr(0, length));
    Consume(length);
    return;
  }
  for (c = PeekByte(); c >= 0 && !IsPDFWhiteSpace(c) && !IsPDFDelimiter(c); c = PeekByte()) {
    ReadByte();
    if (c == '#') {
      int h = HexValue(PeekByte() >= 0 ? ReadByte() : -1);
      int l = h >= 0 && PeekByte() >= 0 ? HexValue(ReadByte()) : -1;
      if (h < 0 || l < 0) ThrowPDFException(kMalformed, L"Unable to parse hex value within pdfName");
      // For "A#20B" the digits give 2 * 16 + 0 = 32, so the name holds a space. The decoded value
      // is not tested as a delimiter again.
      c = h * 16 + l;
    }
    token.text.push_back(static_cast<wchar_t>(c));
  }
}

bool PDFTokenizer::ReadRegularRun(PDFToken& token) {
  const std::string_view buffered = Buffered();
  const std::size_t length = RunLength(buffered, true);
  if (length < buffered.size()) {   // the run ends inside the buffer
    if (length == 0) return false;  // a stray ")": nothing to hand out
    // Consumed before classifying, because SkipInlineImage reads on from the stream and must start
    // behind "BI". Moving the get pointer leaves the viewed bytes in place.
    Consume(length);
    ClassifyRun(token, buffered.substr(0, length));
    return true;
  }
  std::string run;
  for (int c = PeekByte(); c >= 0 && !IsPDFWhiteSpace(c) && !IsPDFDelimiter(c); c = PeekByte())
    run.push_back(static_cast<char>(ReadByte()));
  if (run.empty()) {
    // An empty run with a byte still ahead is a stray ")"; without one the input has ended.
    if (PeekByte() >= 0) return false;
    token.kind = END_OF_INPUT;
    token.byteSize = 0;
    // Lets the end token be made once; later ReadToken calls answer false at the top.
    endOfInput_ = true;
    return true;
  }
  ClassifyRun(token, run);
  return true;
}

void PDFTokenizer::ClassifyRun(PDFToken& token, std::string_view run) {
  // Keywords, flags and "BI" begin with a letter; numbers never do.
  const unsigned char first = static_cast<unsigned char>(run[0]);
  if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) {
    for (const KeywordKind& k : kKeywords) {
      if (run == k.text) {
        token.kind = k.kind;
        return;
      }
    }
    if (run == "f" || run == "n") {
      token.kind = XREF_FLAG;
      AssignBytes(token.text, run);
      return;
    }
    if (run == "BI") {
      SkipInlineImage(token);
      return;
    }
  }
  std::int32_t intValue = 0;
  double realValue = 0.0;
  // Integer text is tried first, so ParseRealText sees only runs that gave no 32-bit integer.
  if (ParseIntegerText(run, intValue)) {
    token.kind = INTEGER;
    token.intValue = intValue;
  } else if (ParseRealText(run, realValue)) {
    token.kind = REAL;
    token.realValue = realValue;
    // For "12.50" the size is 5 and the point is at 2, so decimals is 5 - 2 - 1 = 2.
    std::size_t point = run.find('.');
    token.decimals =
        static_cast<std::int32_t>(point == std::string_view::npos ? run.size() : run.size() - point - 1);
  } else {
    // Not an error: unknown words, such as content operators, are passed on with their text for
    // the caller to judge.
    token.kind = KEYWORD;
    AssignBytes(token.text, run);
  }
}

void PDFTokenizer::SkipInlineImage(PDFToken& token) {
  // Skip to the first "EI" followed by white space (a line end as much as a space) and
  // cover exactly those three bytes.
  int a = -1, b = -1;
  // a and b hold the two bytes before c, so a match is known only once the white space behind "EI"
  // has been read.
  for (;;) {
    int c = ReadByte();
    if (c < 0) ThrowPDFException(kReadByteError, L"ReadByte error");
    if (a == 'E' && b == 'I' && IsPDFWhiteSpace(c)) break;
    a = b;
    b = c;
  }
  token.kind = KEYWORD;
  token.text = L"IM";
  // With E at offset 200, the white space is at 202 and position_ is now 203, so the token starts
  // at 200.
  token.byteOffset = position_ - 3;
  token.byteSize = 3;
}

// Reads with line ends reported, so that a later caller who wants them still finds them queued. On
// false, the tokens read so far stay queued.
bool PDFTokenizer::EnsureQueued(std::size_t count) {
  while (Queued() < count) {
    if (!ReadToken(false)) return false;
  }
  return true;
}

// The long way reads the two tokens after the integer before it decides, and so raises
// their errors; here the decision is taken only where reading them cannot fail.
bool PDFTokenizer::CombineReferenceFromBytes() {
  const std::string_view bytes = Buffered();
  // The lengths below are offsets into one view and nothing is consumed until the decision, so
  // giving up leaves the stream untouched for the long way.
  const std::size_t second = RunLength(bytes, false);
  const TokenAhead generation = LookAhead(bytes.substr(second));
  if (!generation.known) return false;
  // True means decided, not combined: the front stays an integer here and at the test of both
  // tokens below.
  if (generation.stray) return true;
  const std::size_t afterGeneration = second + generation.length;
  const std::size_t third = afterGeneration + RunLength(bytes.substr(afterGeneration), false);
  const TokenAhead keyword = LookAhead(bytes.substr(third));
  if (!keyword.known) return false;
  if (!generation.integer || !keyword.keywordR) return true;
  PDFToken& front = Queue(0);
  front.kind = REFERENCE;
  front.reference.objectNumber = front.intValue;
  front.reference.generation = generation.value;
  front.intValue = 0;
  // For "12 0 R" at offset 100 the front ends at 102; third is 3 and the keyword 1 long, so
  // position_ becomes 106 and the size 6.
  Consume(third + keyword.length);
  front.byteSize = position_ - front.byteOffset;
  return true;
}

void PDFTokenizer::CombineReference() {
  if (frontCombined_ || Queued() == 0 || Queue(0).kind != INTEGER) return;
  // Set before any look-ahead, so an integer that turns out to be no reference is not tried again
  // on each peek.
  frontCombined_ = true;
  // Only with the integer alone in the queue do the buffered bytes directly follow it.
  if (Queued() == 1 && CombineReferenceFromBytes()) return;
  // Find the next two tokens that are not line ends.
  std::size_t found[2];
  std::size_t n = 0;
  for (std::size_t i = 1; n < 2; ++i) {
    // When the input ends too soon the front simply remains an integer.
    if (!EnsureQueued(i + 1)) return;
    if (Queue(i).kind != EOL) found[n++] = i;
  }
  if (Queue(found[0]).kind != INTEGER || Queue(found[1]).kind != REFERENCE) return;
  PDFToken& front = Queue(0);
  const PDFToken& keyword = Queue(found[1]);
  front.kind = REFERENCE;
  front.reference.objectNumber = front.intValue;
  front.reference.generation = Queue(found[0]).intValue;
  front.intValue = 0;
  // Spans from the first digit through the R, gaps and line ends included. It must be computed
  // before the erase, which invalidates keyword.
  front.byteSize = keyword.byteOffset + keyword.byteSize - front.byteOffset;
  // Removes everything behind the front up to the R. For 12, EOL, 0, R the found indices are 2 and
  // 3, so three slots go and tail_ drops by three.
  queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(head_ + 1),
               queue_.begin() + static_cast<std::ptrdiff_t>(head_ + found[1] + 1));
  tail_ -= found[1];
}

// Makes the front token ready and returns it in place; the reference holds until the queue
// changes. With skipEol, queued line ends are discarded for good, even when the caller only peeks.
PDFToken& PDFTokenizer::Front(bool skipEol, const wchar_t* errorMessage) {
  CheckStream();
  if (skipEol) {
    while (Queued() > 0 && Queue(0).kind == EOL) PopFront();
  }
  if (Queued() == 0) ReadToken(skipEol);
  if (!frontCombined_ && Queued() > 0 && Queue(0).kind == INTEGER) CombineReference();
  // Reached with an empty queue when ReadToken had nothing to give, for example when reading on
  // after the end token was taken.
  if (Queued() == 0) ThrowPDFException(kNoToken, errorMessage);
  return Queue(0);
}

PDFToken PDFTokenizer::Next(bool skipEol) {
  // A copy: the slot keeps its buffers for the tokens after it (most tokens have no text).
  PDFToken token = Front(skipEol, L"PDFTokenizer::Next() : No preprocessed tokens available.");
  // Must follow the copy, because emptying the queue may release slots.
  PopFront();
  return token;
}

const PDFToken& PDFTokenizer::Current(bool skipEol) {
  return Front(skipEol, L"PDFTokenizer::Next() : No preprocessed tokens available.");
}

PDFToken PDFTokenizer::Peek(bool skipEol) {
  return Front(skipEol, L"PDFTokenizer::Peek() : No preprocessed tokens available.");
}

PDFTokenKind PDFTokenizer::PeekKindQueued(bool skipEol) {
  return Front(skipEol, L"PDFTokenizer::Peek() : No preprocessed tokens available.").kind;
}

// Consumes the token whatever its kind. "12 0 R" is taken as one reference and answers false with
// value 0.
bool PDFTokenizer::NextInteger(std::int32_t& value, bool skipEol) {
  PDFToken token = Next(skipEol);
  value = token.kind == INTEGER ? token.intValue : 0;
  return token.kind == INTEGER;
}

// Drops a token already read ahead and reads nothing itself; with an empty queue it does nothing.
void PDFTokenizer::Skip() {
  if (Queued() > 0) PopFront();
}

}  // namespace QORPDFCoreLib
