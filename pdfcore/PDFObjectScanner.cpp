#include "pdfcore/PDFObjectScanner.h"

#include <algorithm>
#include <array>
#include <optional>

#include "pdfcore/PDFLexing.h"
#include "pdfcore/PDFNumberText.h"

namespace QORPDFCoreLib {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the tokenizer reads next: what the containers being read expect.
enum class Expect : unsigned char { kArrayElement, kKey, kValue };

// The deepest nesting a scan can follow (callers ask for less).
constexpr int kScanStackDepth = 64;

class Scanner {
 public:
  Scanner(std::string_view bytes, std::int32_t offset, ScannedObject& out)
      : bytes_(bytes), offset_(offset), out_(out) {}

  bool Scan(int depthLimit) {
    out_.parts.clear();
    out_.names.clear();
    depthLimit = std::min(depthLimit, kScanStackDepth);
    std::array<Expect, kScanStackDepth> open;
    std::array<std::size_t, kScanStackDepth> openPart;  // where each open container begins
    int depth = 0;
    for (;;) {
      at_ = RunEnd(bytes_, at_, false);
      if (at_ >= bytes_.size()) return false;
      const char c = bytes_[at_];
      if (depth > 0 && open[depth - 1] == Expect::kKey) {
        if (c == '/') {
          if (!Name()) return false;
          open[depth - 1] = Expect::kValue;
          continue;
        }
        if (!DictionaryEnd()) return false;
        --depth;
      } else if (c == '[' || (c == '<' && Next(1) == '<')) {
        if (depth >= depthLimit) return false;
        openPart[depth] = out_.parts.size();
        Add(c == '[' ? ARRAY_BEGIN : DICT_BEGIN, c == '[' ? 1 : 2);
        open[depth++] = c == '[' ? Expect::kArrayElement : Expect::kKey;
        continue;
      } else if (c == ']') {
        if (depth == 0 || open[depth - 1] != Expect::kArrayElement) return false;
        Add(ARRAY_END, 1);
        --depth;
      } else if (c == '/') {
        if (!Name()) return false;
      } else if (ClassOf(c) != kRegular || !Regular()) {
        return false;
      }
      // A whole value has been read.
      if (depth == 0) {
        out_.length = at_;
        return true;
      }
      ++out_.parts[openPart[depth - 1]].detail;
      if (open[depth - 1] == Expect::kValue) open[depth - 1] = Expect::kKey;
    }
  }

 private:
  int Next(std::size_t ahead) const {
    return at_ + ahead < bytes_.size() ? static_cast<unsigned char>(bytes_[at_ + ahead]) : -1;
  }

  ScannedPart& Add(PDFTokenKind kind, std::size_t size) {
    ScannedPart& part = out_.parts.emplace_back();
    part.kind = kind;
    part.byteOffset = offset_ + static_cast<std::int32_t>(at_);
    part.byteSize = static_cast<std::int32_t>(size);
    at_ += size;
    return part;
  }

  // A name without #xx escapes that ends inside the bytes.
  bool Name() {
    std::size_t end = at_ + 1;
    bool escaped = false;
    for (; end < bytes_.size() && ClassOf(bytes_[end]) == kRegular; ++end) escaped |= bytes_[end] == '#';
    if (end >= bytes_.size() || escaped) return false;
    const std::size_t length = end - at_ - 1;
    const std::string_view text = bytes_.substr(at_ + 1, length);
    ScannedPart& part = Add(NAME, 1 + length);
    part.value = static_cast<std::int32_t>(out_.names.size());
    part.detail = static_cast<std::int32_t>(length);
    out_.names.append(text);
    return true;
  }

  // ">>", and the token after it, which the parser reads to see whether a stream follows.
  bool DictionaryEnd() {
    if (bytes_[at_] != '>' || Next(1) != '>') return false;
    Add(DICT_END, 2);
    const std::size_t start = RunEnd(bytes_, at_, false);
    const TokenAhead& next = AheadAt(start);
    if (!next.known || next.stray || bytes_.substr(start, next.length) == "stream") return false;
    return !next.integer || ReferenceAhead(start + next.length).has_value();
  }

  // LookAhead at a position; each token is looked at once (an integer is looked past twice,
  // then read).
  const TokenAhead& AheadAt(std::size_t position) {
    for (Memo& memo : memos_) {
      if (memo.position == position) return memo.ahead;
    }
    Memo& memo = memos_[nextMemo_];
    nextMemo_ ^= 1;
    memo.position = position;
    memo.ahead = LookAhead(bytes_.substr(position));
    return memo.ahead;
  }

  // Whether the two tokens after an integer that ends at end make it a reference, decided as
  // the tokenizer decides from buffered bytes; nothing when it would read them the long way.
  struct Reference {
    bool found;
    std::int32_t generation;
    std::size_t end;
  };
  std::optional<Reference> ReferenceAhead(std::size_t end) {
    const std::size_t second = RunEnd(bytes_, end, false);
    if (std::optional<Reference> plain = PlainReferenceAhead(end, second)) return plain;
    const TokenAhead generation = AheadAt(second);
    if (!generation.known) return std::nullopt;
    if (generation.stray) return Reference{false, 0, end};
    const std::size_t third = RunEnd(bytes_, second + generation.length, false);
    const TokenAhead& keyword = AheadAt(third);
    if (!keyword.known) return std::nullopt;
    if (!generation.integer || !keyword.keywordR) return Reference{false, 0, end};
    return Reference{true, generation.value, third + keyword.length};
  }

  // The usual cases told at a glance, as LookAhead would tell them: "g R" after the integer,
  // or a number or bracket after an integer generation. Nothing for any other.
  std::optional<Reference> PlainReferenceAhead(std::size_t end, std::size_t second) const {
    const std::size_t size = bytes_.size();
    std::size_t digitsEnd = second;
    std::int32_t generation = 0;
    while (digitsEnd < size && digitsEnd - second < 9 && bytes_[digitsEnd] >= '0' && bytes_[digitsEnd] <= '9')
      generation = generation * 10 + (bytes_[digitsEnd++] - '0');
    if (digitsEnd == second || digitsEnd >= size || ClassOf(bytes_[digitsEnd]) != kWhite) return std::nullopt;
    const std::size_t third = RunEnd(bytes_, digitsEnd, false);
    if (third + 1 >= size) return std::nullopt;
    const char next = bytes_[third];
    if (next == 'R' && ClassOf(bytes_[third + 1]) != kRegular) return Reference{true, generation, third + 1};
    if (next == '[' || next == ']') return Reference{false, 0, end};
    if (next >= '0' && next <= '9' && RunEnd(bytes_, third, true) < size) return Reference{false, 0, end};
    return std::nullopt;
  }

  // A number, a reference, true, false or null.
  bool Regular() {
    // An integer looked at from the token before it needs no second reading.
    for (const Memo& memo : memos_) {
      if (memo.position == at_ && memo.ahead.known && memo.ahead.integer)
        return Integer(memo.ahead.length, memo.ahead.value);
    }
    const std::size_t length = RunEnd(bytes_, at_, true) - at_;
    if (at_ + length >= bytes_.size()) return false;
    const std::string_view run = bytes_.substr(at_, length);
    if (IsLetter(run[0])) {
      const PDFTokenKind kind = run == "true"    ? TRUE_KEYWORD
                                : run == "false" ? FALSE_KEYWORD
                                : run == "null"  ? NULL_KEYWORD
                                                 : END_OF_INPUT;
      if (kind == END_OF_INPUT) return false;
      Add(kind, length);
      return true;
    }
    std::int32_t integer = 0;
    double real = 0.0;
    if (ParseIntegerRun(run, integer)) return Integer(length, integer);
    if (!ParseRealText(run, real)) return false;
    const std::size_t point = run.find('.');
    ScannedPart& part = Add(REAL, length);
    part.realValue = real;
    part.detail = static_cast<std::int32_t>(point == std::string_view::npos ? length : length - point - 1);
    return true;
  }

  // An integer of length bytes here, or the reference it starts.
  bool Integer(std::size_t length, std::int32_t value) {
    const std::optional<Reference> reference = ReferenceAhead(at_ + length);
    if (!reference) return false;
    if (reference->found) {
      ScannedPart& part = Add(REFERENCE, reference->end - at_);
      part.value = value;
      part.detail = reference->generation;
    } else {
      Add(INTEGER, length).value = value;
    }
    return true;
  }

  struct Memo {
    std::size_t position = std::string_view::npos;
    TokenAhead ahead;
  };

  std::string_view bytes_;
  std::int32_t offset_;
  ScannedObject& out_;
  std::size_t at_ = 0;
  std::array<Memo, 2> memos_;
  unsigned nextMemo_ = 0;
};

}  // namespace

bool ScanObject(std::string_view bytes, std::int32_t offset, int depthLimit, ScannedObject& out) {
  return Scanner(bytes, offset, out).Scan(depthLimit);
}

}  // namespace QORPDFCoreLib
