/*
 * Turns PDF syntax into object trees by two routes with the same result: a scan of the bytes
 * already buffered, built from a flat list of parts, and a token-by-token descent for what the
 * scan declines. Entry points place the shared tokenizer, a parse at depth 0 opens the arena scope
 * and tries the scan first, and both routes share the helpers for simple objects and dictionaries.
 * The class of a dictionary or stream is picked from its entries, which can make the document
 * fetch other objects in the middle of a parse, so position and buffers must be in order before
 * any such step.
 */
#include "pdfcore/PDFObjectParser.h"

#include <climits>
#include <optional>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFileStructure.h"
#include "pdfcore/PDFLexing.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"
#include "pdfcore/PDFTypeDetection.h"

namespace QORPDFCoreLib {
namespace {

// Number carried by the syntax errors raised here. The tokenizer's own errors may carry others:
// ParseDictionary tells 33 apart from the rest.
constexpr std::int32_t kSyntaxError = 38;

[[noreturn]] void SyntaxError(const wchar_t* message) { ThrowPDFException(kSyntaxError, message); }

// Offset just past the token: one at 10 with 3 bytes ends at 13. Subtracting an opening token's
// offset from this gives the size of a whole object.
std::int32_t EndOf(const PDFToken& token) { return token.byteOffset + token.byteSize; }

// Objects nested deeper than this are read token by token.
constexpr int kMaxScannedDepth = 32;
// Scanned parts kept between objects; more were needed only for an unusually large object.
constexpr std::size_t kKeptScannedParts = 4096;

// Objects being parsed on this thread, over all parsers: checking a dictionary's type can
// make the document parse a referenced object while the outer parse is still deep in its
// arrays, so the nesting bound has to hold for the whole stack, not for one parser.
thread_local int tActiveObjects = 0;

class ActiveObject {
 public:
  // Throws before counting. A constructor that throws gets no destructor call, so the counter
  // stays balanced on that path too.
  explicit ActiveObject(int limit) {
    if (tActiveObjects > limit) SyntaxError(L"Arrays and dictionaries are nested too deeply");
    ++tActiveObjects;
  }
  ~ActiveObject() { --tActiveObjects; }
  ActiveObject(const ActiveObject&) = delete;
  ActiveObject& operator=(const ActiveObject&) = delete;
};

// Null when no candidate fits, which the callers turn into a syntax error. The entries are only
// read for the choice; callers move them into the created object afterwards, so the order of those
// two steps matters.
std::unique_ptr<PDFDictionary> CreateTyped(const std::vector<PDFTypeCandidate>& candidates,
                                           const PDFEntryMap& entries, PDFDoc* doc) {
  const PDFTypeCandidate* found = FindTypeCandidate(candidates, entries, doc);
  return found != nullptr ? found->create() : nullptr;
}

}  // namespace

// A null stream is accepted here and reported by CheckStream on the first read.
PDFObjectParser::PDFObjectParser(std::istream* stream, PDFDoc* doc) : stream_(stream), doc_(doc) {
  if (stream_ != nullptr) tokenizer_.Reset(stream_);
}

void PDFObjectParser::CheckStream() const {
  if (stream_ == nullptr) SyntaxError(L"Input stream is null!");
}

// Moves the tokenizer to an absolute offset and returns the stream's former position for
// RestoreTo. Offsets are kept in 32 bits throughout, hence the range check before the cast below.
std::int64_t PDFObjectParser::PlaceAt(std::int64_t offset) {
  CheckStream();
  if (offset < 0 || offset > INT32_MAX) SyntaxError(L"Offset is outside the input");
  // A stream that failed or ran into its end reports -1 from tellg, so its flags are cleared
  // first. They are cleared again afterwards because tellg can itself set the fail flag, which
  // would make seekg do nothing.
  stream_->clear();
  std::int64_t saved = static_cast<std::int64_t>(stream_->tellg());
  stream_->clear();
  stream_->seekg(offset);
  if (stream_->fail()) {
    // In-memory inputs refuse a place past their end and stay where they were: read from
    // the end instead, so that nothing is found there.
    stream_->clear();
    stream_->seekg(0, std::ios::end);
  }
  // The tokenizer counts from the requested offset even when the stream was sent to its end:
  // offset 5000 in a 1000-byte input still reads as 5000, with no bytes there.
  tokenizer_.SetStream(stream_, static_cast<std::int32_t>(offset));
  return saved;
}

// A failed tellg gives -1; the position is then left where the parse ended.
void PDFObjectParser::RestoreTo(std::int64_t position) {
  if (position < 0 || position > INT32_MAX) return;
  tokenizer_.Seek(static_cast<std::int32_t>(position));
}

std::unique_ptr<PDFObj> PDFObjectParser::ParseObjectAt(std::int64_t offset, bool restore) {
  std::int64_t saved = PlaceAt(offset);
  std::unique_ptr<PDFObj> obj = ParseObject(0);
  // Reached for a null result as well, but not after an exception, which leaves the position where
  // reading stopped.
  if (restore) RestoreTo(saved);
  return obj;
}

std::unique_ptr<PDFObj> PDFObjectParser::ParseNextObject() {
  CheckStream();
  return ParseObject(0);
}

// Does not restore the old position: reading goes on after the value, so ParseNextInteger can
// follow directly.
bool PDFObjectParser::ParseIntegerAt(std::int64_t offset, std::int32_t& value) {
  PlaceAt(offset);
  return ParseNextInteger(value);
}

// An integer is read without building its object; anything else is parsed (and its errors
// raised) as ParseNextObject would.
bool PDFObjectParser::ParseNextInteger(std::int32_t& value) {
  CheckStream();
  const std::string_view bytes = tokenizer_.BufferedAhead();
  // Nothing is consumed until SkipBuffered, so when the scan fails or finds another kind, the
  // token path below starts at the same place.
  if (!bytes.empty() && ScanObject(bytes, tokenizer_.GetPosition(), 0, scanned_) &&
      scanned_.parts.front().kind == INTEGER) {
    value = scanned_.parts.front().value;
    tokenizer_.SkipBuffered(scanned_.length);
    return true;
  }
  if (PeekSignificant() != INTEGER) {
    // The object is parsed only to consume it and raise its errors, then dropped; value stays
    // untouched when the result is false.
    ParseObject(0);
    return false;
  }
  value = tokenizer_.Current(true).intValue;
  tokenizer_.Skip();
  return true;
}

std::unique_ptr<PDFObj> PDFObjectParser::ParseIndirectObjectAt(std::int64_t offset, bool restore,
                                                               bool decrypt) {
  std::int64_t saved = PlaceAt(offset);
  std::unique_ptr<PDFObj> obj = ParseIndirectObject(decrypt);
  if (restore) RestoreTo(saved);
  return obj;
}

// Reads a header such as "12 0 obj". The header is filled in only when all three tokens match; on
// false, the tokens read so far stay consumed. The offset is that of the object number, where the
// indirect object begins.
bool PDFObjectParser::ReadObjectHeader(PDFObjectHeader& header) {
  CheckStream();
  PDFToken number = tokenizer_.Next(true);
  if (number.kind != INTEGER) return false;
  std::int32_t generation = 0;
  if (!tokenizer_.NextInteger(generation, true)) return false;
  if (tokenizer_.Next(true).kind != OBJ) return false;
  header.objectNumber = number.intValue;
  header.generation = generation;
  header.byteOffset = number.byteOffset;
  return true;
}

bool PDFObjectParser::ReadObjectHeaderAt(std::int64_t offset, PDFObjectHeader& header) {
  PlaceAt(offset);
  return ReadObjectHeader(header);
}

// A probe: the position is put back whether or not the header matches, and a PDFException while
// reading counts as no match. PlaceAt stands outside the try, so an offset out of range still
// throws. The generation is not compared.
bool PDFObjectParser::CheckObjectNumberAt(std::int64_t offset, std::int32_t objectNumber) {
  std::int64_t saved = PlaceAt(offset);
  bool matches = false;
  try {
    PDFObjectHeader header;
    matches = ReadObjectHeader(header) && header.objectNumber == objectNumber;
  } catch (const PDFException&) {
    matches = false;
  }
  RestoreTo(saved);
  return matches;
}

std::unique_ptr<PDFObj> PDFObjectParser::ParseIndirectObject(bool decrypt) {
  PDFObjectHeader header;
  if (!ReadObjectHeader(header)) return nullptr;
  std::unique_ptr<PDFObj> obj = ParseObject(0);
  if (obj == nullptr) return nullptr;
  // Widens the span to start at the header. With "12 0 obj" at 100 and a 40-byte value at 109, the
  // size becomes 109 + 40 - 100 = 49. This has to precede the next line, which overwrites the
  // value's own offset; "endobj" is not read and not counted.
  obj->SetByteSize(obj->GetByteOffset() + obj->GetByteSize() - header.byteOffset);
  obj->SetByteOffset(header.byteOffset);
  obj->SetObjectNumber(header.objectNumber);
  obj->SetGenerationNumber(header.generation);
  obj->SetIsDirect(false);
  // Comes after the numbers are set, because standard PDF encryption can derive an object's key
  // from its object and generation numbers.
  if (decrypt && doc_ != nullptr && doc_->IsEncrypted()) obj->Decrypt();
  return obj;
}

// Returns null only at the end of the input. Containers pass depth + 1 for their children and
// treat that null as an error, while a top-level caller can take it as having nothing left to
// read.
std::unique_ptr<PDFObj> PDFObjectParser::ParseObject(int depth) {
  CheckStream();
  // A document's objects live in its arena (nested objects are made in this scope too).
  std::optional<PDFObjectArena::Scope> arena;
  if (depth == 0) {
    // The scope is declared before any object, so it is destroyed last: when a parse throws, the
    // partly built objects are deleted first and the arena can take their memory back.
    arena.emplace(doc_ != nullptr ? doc_->GetObjectArena() : nullptr);
    if (std::unique_ptr<PDFObj> obj = ParseInPlace()) return obj;
  }
  if (depth > kMaxNestingDepth) SyntaxError(L"Arrays and dictionaries are nested too deeply");
  ActiveObject active(kMaxNestingDepth);
  // Points into the tokenizer, so it is fetched again after each Skip. A simple object is built
  // from it before the token is skipped.
  const PDFToken* token = &tokenizer_.Current(true);
  while (token->kind == COMMENT) {
    tokenizer_.Skip();
    token = &tokenizer_.Current(true);
  }
  std::unique_ptr<PDFObj> obj = ParseSimpleObject(*token);
  if (obj != nullptr) {
    tokenizer_.Skip();
  } else {
    // Copied out, since the opening token's offset is still needed after the contents have been
    // read.
    PDFToken open = tokenizer_.Next(true);
    switch (open.kind) {
      case EOF_MARKER:
        obj = std::make_unique<PDFEOFFooter>(open.byteOffset, open.byteSize);
        break;
      case TRAILER:
      case DICT_BEGIN:
        obj = ParseDictionary(open, depth);
        break;
      case STARTXREF:
        obj = ParseStartxref(open);
        break;
      case ARRAY_BEGIN:
        obj = ParseArray(open, depth);
        break;
      case XREF:
        obj = ReadXRefSection(open);
        break;
      case END_OF_INPUT:
        return nullptr;
      default:
        // A token that opens no object, such as a stray closing bracket at top level, becomes a
        // bare object covering just that token instead of an error.
        obj = std::make_unique<PDFObj>(kPDFObjBare, open.byteOffset, open.byteSize, nullptr);
        break;
    }
  }
  // Arrays and dictionaries come with the document set throughout.
  if (obj->GetDoc() != doc_) obj->SetDoc(doc_);
  return obj;
}

std::unique_ptr<PDFObj> PDFObjectParser::ParseInPlace() {
  const std::string_view bytes = tokenizer_.BufferedAhead();
  if (bytes.empty()) return nullptr;
  // Taken for this parse: building the object may fetch others through this same parser.
  ScannedObject scanned = std::move(scanned_);
  // Hands the buffers back on every way out, exceptions included. A nested parse in the meantime
  // starts with empty buffers and leaves its own in scanned_, where these then replace them. The
  // limits are 4096 parts and 4096 * 16 = 65536 for the names.
  struct GiveBack {
    ScannedObject& from;
    ScannedObject& to;
    ~GiveBack() {
      // Buffers grown by one large object are not kept for the document's life.
      if (from.parts.capacity() > kKeptScannedParts || from.names.capacity() > kKeptScannedParts * 16)
        from = ScannedObject();
      to = std::move(from);
    }
  } giveBack{scanned, scanned_};
  if (!ScanObject(bytes, tokenizer_.GetPosition(), kMaxScannedDepth, scanned)) return nullptr;
  // Consumed first: a nested fetch that comes back restores the place after the object.
  tokenizer_.SkipBuffered(scanned.length);
  std::size_t next = 0;
  return BuildScanned(scanned, next, 0);
}

// Makes what ParseObject makes of the same tokens, in the same order of type checks.
std::unique_ptr<PDFObj> PDFObjectParser::BuildScanned(const ScannedObject& scanned, std::size_t& next,
                                                      int depth) {
  ActiveObject active(kMaxNestingDepth);
  // The index is shared by the whole recursion: each call takes its part and everything nested in
  // it, and leaves next just behind. For [1 2] the parts are the opening, 1, 2 and the closing, so
  // next goes from 0 to 4. The loops below have no bounds check and rely on an accepted scan being
  // balanced.
  const ScannedPart& part = scanned.parts[next++];
  std::unique_ptr<PDFObj> obj;
  if (part.kind == ARRAY_BEGIN) {
    auto array = std::make_unique<PDFArray>(part.byteOffset, 0);
    array->SetDoc(doc_);
    array->ReserveInternal(static_cast<std::size_t>(part.detail));
    while (scanned.parts[next].kind != ARRAY_END) array->AddInternal(BuildScanned(scanned, next, depth + 1));
    const ScannedPart& close = scanned.parts[next++];
    // For [1 2] at offset 50 the bracket closes at 54, giving 54 + 1 - 50 = 5 bytes.
    array->SetByteSizeUnchecked(close.byteOffset + close.byteSize - part.byteOffset);
    obj = std::move(array);
  } else if (part.kind == DICT_BEGIN) {
    PDFEntryMap::Storage parsed;
    parsed.reserve(static_cast<std::size_t>(part.detail));  // kept as it is when the keys differ
    while (scanned.parts[next].kind != DICT_END) {
      const ScannedPart& key = scanned.parts[next++];
      AssignBytes(scannedToken_.text, scanned.NameOf(key));
      // Made before the value is built, because the nested call reuses scannedToken_ and may
      // overwrite its text.
      PDFKey name{std::wstring_view(scannedToken_.text)};
      std::unique_ptr<PDFObj> value = BuildScanned(scanned, next, depth + 1);
      parsed.push_back(PDFEntry{std::move(name), std::move(value)});
    }
    const ScannedPart& close = scanned.parts[next++];
    obj = MakeDictionary(PDFEntryMap::FromParsed(std::move(parsed)), part.byteOffset,
                         close.byteOffset + close.byteSize - part.byteOffset);
  } else {
    // One token is reused to spare allocations, so its numeric fields are all set again below or
    // they would keep the previous part's values. The text is refreshed for names alone.
    PDFToken& token = scannedToken_;
    token.kind = part.kind;
    token.byteOffset = part.byteOffset;
    token.byteSize = part.byteSize;
    token.intValue = part.kind == INTEGER ? part.value : 0;
    // The meaning of detail depends on the kind: the generation in a reference, the decimals in a
    // real, and the number of places to reserve in an opening part.
    token.reference = part.kind == REFERENCE ? PDFObjectId{part.value, part.detail} : PDFObjectId();
    token.realValue = part.realValue;
    token.decimals = part.kind == REAL ? part.detail : 0;
    if (part.kind == NAME) AssignBytes(token.text, scanned.NameOf(part));
    obj = ParseSimpleObject(token);
  }
  if (obj->GetDoc() != doc_) obj->SetDoc(doc_);
  return obj;
}

// Null means the token is not a complete object by itself; ParseObject then goes on to the
// structured kinds.
std::unique_ptr<PDFObj> PDFObjectParser::ParseSimpleObject(const PDFToken& token) {
  switch (token.kind) {
    case HEX_STRING:
      return std::make_unique<PDFHexString>(token.byteOffset, token.byteSize, &token);
    case LITERAL_STRING:
      return std::make_unique<PDFLiteralString>(token.byteOffset, token.byteSize, &token);
    case NAME:
      return std::make_unique<PDFName>(token.byteOffset, token.byteSize, &token);
    case TRUE_KEYWORD:
    case FALSE_KEYWORD:
      return std::make_unique<PDFBoolean>(token.byteOffset, token.byteSize, &token);
    case NULL_KEYWORD:
    // An indirect object with nothing between "obj" and "endobj" reads as null, and the "endobj"
    // is consumed as its token.
    case ENDOBJ:
      return std::make_unique<PDFNull>(token.byteOffset, token.byteSize);
    case INTEGER:
      return std::make_unique<PDFInteger>(token.byteOffset, token.byteSize, &token);
    case REAL:
      return std::make_unique<PDFReal>(token.byteOffset, token.byteSize, &token);
    case REFERENCE:
      return std::make_unique<PDFReferenceObj>(token.byteOffset, token.byteSize, &token);
    default:
      return nullptr;
  }
}

// Drops comments but leaves the token after them unread. Without this, a comment before a closing
// bracket would send the loops into ParseObject, which would skip the comment and take the bracket
// for a bare element.
PDFTokenKind PDFObjectParser::PeekSignificant() {
  PDFTokenKind kind = tokenizer_.PeekKind(true);
  while (kind == COMMENT) {
    tokenizer_.Skip();
    kind = tokenizer_.PeekKind(true);
  }
  return kind;
}

std::unique_ptr<PDFObj> PDFObjectParser::ParseArray(const PDFToken& open, int depth) {
  auto array = std::make_unique<PDFArray>(open.byteOffset, 0);
  array->SetDoc(doc_);  // before the elements, which take it from their parent
  for (;;) {
    if (PeekSignificant() == ARRAY_END) break;
    std::unique_ptr<PDFObj> element = ParseObject(depth + 1);
    // Null here means the input ended inside the array.
    if (element == nullptr) SyntaxError(L"Failed to parse array element");
    array->AddInternal(std::move(element));
  }
  PDFToken close = tokenizer_.Next(true);
  array->SetByteSizeUnchecked(EndOf(close) - open.byteOffset);
  return array;
}

// Serves plain dictionaries, streams and trailers, told apart by the opening token and by what
// follows the closing one. A trailer's span starts at its keyword, since that is the opening
// token.
std::unique_ptr<PDFObj> PDFObjectParser::ParseDictionary(const PDFToken& open, int depth) {
  const bool trailer = open.kind == TRAILER;
  if (trailer && tokenizer_.Next(true).kind != DICT_BEGIN)
    SyntaxError(L"Trailer token is not followed by dictionary");
  PDFEntryMap::Storage parsed;
  parsed.reserve(8);  // most dictionaries fit; the entries are copied out to their exact size
  for (;;) {
    if (PeekSignificant() == DICT_END) break;
    const PDFToken& key = tokenizer_.Current(true);
    const bool isName = key.kind == NAME;
    // The key is taken before the Skip, while the tokenizer's token still holds its text.
    PDFKey name(isName ? std::wstring_view(key.text) : std::wstring_view());
    tokenizer_.Skip();
    if (!isName) SyntaxError(L"Failed to parse dictionary element");
    std::unique_ptr<PDFObj> value = ParseObject(depth + 1);
    if (value == nullptr) SyntaxError(L"Failed to parse dictionary element");
    parsed.push_back(PDFEntry{std::move(name), std::move(value)});
  }
  PDFEntryMap entries = PDFEntryMap::FromParsed(std::move(parsed));
  PDFToken close = tokenizer_.Next(true);
  bool isStream = false;
  try {
    // Only peeked at: after a plain dictionary, the next token belongs to whoever reads on.
    isStream = tokenizer_.PeekKind(true) == STREAM;
  } catch (const PDFException& e) {
    if (e.GetErrorNumber() != 33) throw;  // nothing follows: not a stream
  }
  if (isStream) {
    if (trailer) SyntaxError(L"Trailer can't be stream");
    return ParseStream(std::move(entries), open, close);
  }
  if (trailer) {
    auto result = std::make_unique<PDFTrailer>(open.byteOffset, EndOf(close) - open.byteOffset);
    PDFTrailer::Entries trailerEntries;
    for (auto& [key, value] : entries) trailerEntries[key] = std::move(value);
    result->SetEntries(std::move(trailerEntries));
    return result;
  }
  return MakeDictionary(std::move(entries), open.byteOffset, EndOf(close) - open.byteOffset);
}

std::unique_ptr<PDFObj> PDFObjectParser::MakeDictionary(PDFEntryMap&& entries, std::int32_t offset,
                                                        std::int32_t size) {
  std::unique_ptr<PDFDictionary> dict = CreateTyped(*DictionaryTypeCandidates(), entries, doc_);
  // This fails the whole parse, including the objects around the dictionary.
  if (dict == nullptr) SyntaxError(L"Dictionary doesn't comply with requirements");
  dict->SetDoc(doc_);
  dict->SetDictUnchecked(std::move(entries));
  dict->SetByteOffsetUnchecked(offset);
  dict->SetByteSizeUnchecked(size);
  return dict;
}

// Entered with the tokenizer still in front of the "stream" keyword. The size first covers the
// dictionary alone and is extended once "endstream" has been read.
std::unique_ptr<PDFObj> PDFObjectParser::ParseStream(PDFEntryMap&& entries, const PDFToken& open,
                                                     const PDFToken& close) {
  std::unique_ptr<PDFDictionary> created = CreateTyped(*StreamTypeCandidates(), entries, doc_);
  // A borrowed view of the created object, which keeps ownership. The cast of a null result is
  // null too, so one check covers both no candidate and one of the wrong class.
  auto* stream = dynamic_cast<PDFStreamContent*>(created.get());
  if (stream == nullptr) SyntaxError(L"Stream doesn't comply with requirements");
  stream->SetDoc(doc_);
  stream->SetDictUnchecked(std::move(entries));
  stream->SetByteOffsetUnchecked(open.byteOffset);
  stream->SetByteSizeUnchecked(EndOf(close) - open.byteOffset);

  tokenizer_.Skip();  // "stream"
  // Passing false makes the tokenizer report the line end instead of skipping it; the data starts
  // right behind it.
  if (tokenizer_.Next(false).kind != EOL)
    SyntaxError(L"Failed to parse stream data, EOL missing after stream");
  if (stream->GetDictEntry(L"F") != nullptr) SyntaxError(L"External file stream content is not supported.");
  PDFObj* lengthEntry = stream->GetDictEntry(L"Length");
  if (lengthEntry == nullptr) SyntaxError(L"Failed to parse stream. Length not found");
  // Length may be a reference, and resolving it can make the document parse another object. The
  // tokenizer has to be back at this place afterwards, as the data is read from its current
  // position.
  PDFInteger* length = ResolvePDFObj<PDFInteger>(lengthEntry, doc_);
  if (length == nullptr) SyntaxError(L"Failed to parse stream. Length not found");
  PDFToken data = tokenizer_.ReadStreamData(length->GetValue());
  stream->SetData(data.bytes);
  // The length is taken at its word, with no search for the end: if it says 15 and the data has 20
  // bytes, the remaining 5 are read as a token here and the stream is rejected.
  PDFToken end = tokenizer_.Next(true);
  if (end.kind != ENDSTREAM)
    SyntaxError(L"Failed to parse stream data, closing element not found where expected");
  stream->SetByteSizeUnchecked(EndOf(end) - open.byteOffset);
  return created;
}

std::unique_ptr<PDFObj> PDFObjectParser::ParseStartxref(const PDFToken& keyword) {
  auto startxref = std::make_unique<PDFStartxref>(keyword.byteOffset, keyword.byteSize);
  PDFToken value = tokenizer_.Next(true);
  if (value.kind != INTEGER) SyntaxError(L"Startxref offset is not integer");
  startxref->SetValueUnchecked(value.intValue);
  // The span runs from keyword to number: "startxref" at 900 and 1234 at 910 give 914 - 900 = 14.
  startxref->SetByteSizeUnchecked(EndOf(value) - keyword.byteOffset);
  return startxref;
}

// Reads subsections until the "trailer" keyword, which is left for the next parse. Only the first
// number of a subsection is read with line ends skipped; everywhere else they are reported, so
// each header and entry must end its line.
std::unique_ptr<PDFXRefSection> PDFObjectParser::ReadXRefSection(const PDFToken& keyword) {
  auto section = std::make_unique<PDFXRefSection>(keyword.byteOffset, keyword.byteSize);
  // Remembers the last token read for the size at the end; a section without subsections is as
  // long as its keyword.
  PDFToken last = keyword;
  for (;;) {
    if (tokenizer_.PeekKind(true) == TRAILER) break;
    PDFToken first = tokenizer_.Next(true);
    if (first.kind != INTEGER) SyntaxError(L"Next token shall be integer (object number) and it is not");
    PDFToken count = tokenizer_.Next(false);
    if (count.kind != INTEGER) SyntaxError(L"Next token shall be integer (records count) and it is not");
    last = tokenizer_.Next(false);
    if (last.kind != EOL) SyntaxError(L"EOL missing.");
    // A header "3 2" yields objects 3 and 4; a count of zero or less yields none. The sum is made
    // in 64 bits, so 2147483647 with a count of 2 does not overflow, and its second entry is
    // refused below before the number is narrowed.
    for (std::int64_t number = first.intValue;
         number < static_cast<std::int64_t>(first.intValue) + count.intValue; ++number) {
      PDFToken offset = tokenizer_.Next(false);
      if (offset.kind != INTEGER) SyntaxError(L"Offset shall be integer");
      PDFToken generation = tokenizer_.Next(false);
      if (generation.kind != INTEGER) SyntaxError(L"GenNum shall be integer");
      PDFToken flag = tokenizer_.Next(false);
      if (flag.kind != XREF_FLAG) SyntaxError(L"Flag shall be XREF_FLAG");
      last = tokenizer_.Next(false);
      if (last.kind != EOL) SyntaxError(L"XRefSection: EOL missing");
      if (number > INT32_MAX) SyntaxError(L"Next token shall be integer (object number) and it is not");
      // Any flag other than "n", the mark of an object in use, sets the entry's last field to
      // true.
      section->AddUnchecked(static_cast<std::int32_t>(number),
                            PDFXRefSectionEntry{offset.intValue, generation.intValue, flag.text != L"n"});
    }
  }
  // The last token is normally a line end, so the span includes it.
  section->SetByteSizeUnchecked(EndOf(last) - keyword.byteOffset);
  return section;
}

}  // namespace QORPDFCoreLib
