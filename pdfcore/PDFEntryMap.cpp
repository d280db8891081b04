/*
 * Keeps dictionary entries in a sorted vector and saves allocations for common key texts. A PDFKey
 * looks its text up in a table built once and points into it on a match; otherwise it owns a
 * string taken from the object arena. PDFEntryMap orders and finds entries through PDFKeyLess
 * alone, so sorting, merging and searching agree on which keys are the same. Parsed entries arrive
 * in bulk through FromParsed, and later changes go through LowerBound, which finds the place that
 * keeps the order.
 */
#include "pdfcore/PDFEntryMap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

namespace QORPDFCoreLib {
namespace {

// Keys of the dictionaries that documents are made of (catalog, page tree, resources, fonts,
// images, streams, cross-reference streams, annotations, forms, signatures, encryption), then
// the names most often found as their values.
constexpr const wchar_t* kSharedKeyTexts[] = {
    L"",
    L"AA",
    L"AP",
    L"AS",
    L"AcroForm",
    L"Alternate",
    L"Annot",
    L"Annots",
    L"Ascent",
    L"Author",
    L"AvgWidth",
    L"BBox",
    L"BM",
    L"BS",
    L"BaseEncoding",
    L"BaseFont",
    L"BaseVersion",
    L"BitsPerComponent",
    L"BleedBox",
    L"Border",
    L"ByteRange",
    L"C",
    L"CA",
    L"CF",
    L"CFM",
    L"CIDSystemInfo",
    L"CIDToGIDMap",
    L"CRL",
    L"CRLs",
    L"CapHeight",
    L"Cert",
    L"Certs",
    L"CharSet",
    L"ColorSpace",
    L"Colors",
    L"Columns",
    L"ContactInfo",
    L"Contents",
    L"Count",
    L"CreationDate",
    L"Creator",
    L"CropBox",
    L"D",
    L"DA",
    L"DR",
    L"DSS",
    L"DV",
    L"DW",
    L"Decode",
    L"DecodeParms",
    L"Descent",
    L"DescendantFonts",
    L"Dest",
    L"Dests",
    L"Differences",
    L"DigestLocation",
    L"DigestMethod",
    L"DigestValue",
    L"DocTimeStamp",
    L"E",
    L"EncryptMetadata",
    L"Encoding",
    L"Encrypt",
    L"ExtGState",
    L"Extends",
    L"Extensions",
    L"F",
    L"FT",
    L"Ff",
    L"Fields",
    L"Filter",
    L"First",
    L"FirstChar",
    L"Flags",
    L"Font",
    L"FontBBox",
    L"FontDescriptor",
    L"FontFamily",
    L"FontFile",
    L"FontFile2",
    L"FontFile3",
    L"FontName",
    L"FontStretch",
    L"FontWeight",
    L"FormType",
    L"Group",
    L"H",
    L"Height",
    L"ID",
    L"Ids",
    L"ImageMask",
    L"Index",
    L"Info",
    L"Intent",
    L"Interpolate",
    L"ItalicAngle",
    L"K",
    L"Keywords",
    L"Kids",
    L"L",
    L"Lang",
    L"LastChar",
    L"Leading",
    L"Length",
    L"Length1",
    L"Length2",
    L"Length3",
    L"Limits",
    L"Linearized",
    L"Location",
    L"M",
    L"Mask",
    L"Matrix",
    L"MaxWidth",
    L"MediaBox",
    L"Metadata",
    L"MissingWidth",
    L"ModDate",
    L"N",
    L"Name",
    L"Names",
    L"Next",
    L"Nums",
    L"O",
    L"OCSP",
    L"OCSPs",
    L"OE",
    L"OpenAction",
    L"Ordering",
    L"Outlines",
    L"P",
    L"PageLabels",
    L"PageLayout",
    L"PageMode",
    L"Pages",
    L"Parent",
    L"Pattern",
    L"Perms",
    L"Predictor",
    L"Prev",
    L"ProcSet",
    L"Producer",
    L"Prop_Build",
    L"Properties",
    L"R",
    L"Reason",
    L"Rect",
    L"Reference",
    L"Registry",
    L"Resources",
    L"Root",
    L"Rotate",
    L"S",
    L"SMask",
    L"Shading",
    L"SigFlags",
    L"Size",
    L"StemH",
    L"StemV",
    L"StmF",
    L"StrF",
    L"StructParents",
    L"StructTreeRoot",
    L"SubFilter",
    L"Subj",
    L"Subtype",
    L"Supplement",
    L"T",
    L"Tabs",
    L"Title",
    L"ToUnicode",
    L"TransformMethod",
    L"TransformParams",
    L"Trapped",
    L"TrimBox",
    L"Type",
    L"U",
    L"UE",
    L"URI",
    L"UserUnit",
    L"V",
    L"VRI",
    L"Version",
    L"ViewerPreferences",
    L"W",
    L"W2",
    L"Width",
    L"Widths",
    L"XHeight",
    L"XObject",
    L"XRefStm",
    L"XStep",
    L"YStep",
    L"Catalog",
    L"Page",
    L"Type1",
    L"Type3",
    L"TrueType",
    L"Type0",
    L"CIDFontType0",
    L"CIDFontType2",
    L"Helvetica",
    L"Times-Roman",
    L"Courier",
    L"WinAnsiEncoding",
    L"MacRomanEncoding",
    L"StandardEncoding",
    L"Identity-H",
    L"Identity",
    L"FlateDecode",
    L"DCTDecode",
    L"ASCIIHexDecode",
    L"ASCII85Decode",
    L"LZWDecode",
    L"Image",
    L"Form",
    L"DeviceRGB",
    L"DeviceGray",
    L"DeviceCMYK",
    L"ICCBased",
    L"Indexed",
    L"Separation",
    L"PDF",
    L"Text",
    L"ImageB",
    L"ImageC",
    L"ImageI",
    L"ObjStm",
    L"XRef",
    L"Widget",
    L"Link",
    L"GoTo",
    L"XYZ",
    L"Sig",
    L"Adobe.PPKLite",
    L"adbe.pkcs7.detached",
    L"ETSI.CAdES.detached",
    L"ETSI.RFC3161",
    L"Standard",
    L"XML",
    L"Tx",
    L"Btn",
    L"Ch",
    L"Transparency",
    L"Normal",
    L"Filespec",
    L"SigRef",
};
constexpr std::size_t kSharedKeyCount = std::size(kSharedKeyTexts);
// Shared numbers must stay below the limit that PDFKey publishes, so the table can't grow past it
// without raising that limit.
static_assert(kSharedKeyCount <= PDFKey::kSharedKeyLimit);

// The shared keys and an open-addressing index over them, made once.
class SharedKeys {
 public:
  // A key's position in the table is its number. The empty text must stay first, because Empty and
  // SharedIndex rely on number 0 for it.
  SharedKeys() {
    slots_.fill(kEmpty);
    for (std::size_t i = 0; i < kSharedKeyCount; ++i) {
      keys_[i] = kSharedKeyTexts[i];
      // Linear probing: a taken slot leads to the next one, and the mask wraps the end round, so
      // 1023 is followed by (1023 + 1) & 1023 = 0.
      std::size_t slot = Hash(keys_[i]) & kMask;
      while (slots_[slot] != kEmpty) slot = (slot + 1) & kMask;
      slots_[slot] = static_cast<std::uint16_t>(i);
    }
  }

  const std::wstring* Find(std::wstring_view text) const {
    // Follows the same path as the insertion, so reaching an empty slot proves the text absent.
    // The loop ends because more than half of the slots are empty.
    for (std::size_t slot = Hash(text) & kMask; slots_[slot] != kEmpty; slot = (slot + 1) & kMask)
      if (keys_[slots_[slot]] == text) return &keys_[slots_[slot]];
    return nullptr;
  }

  bool Holds(const std::wstring* key) const {
    // The pointer may belong to an unrelated string. std::less gives a total order even then,
    // which the built-in < does not promise.
    std::less<const std::wstring*> less;
    return !less(key, keys_.data()) && less(key, keys_.data() + kSharedKeyCount);
  }

  const std::wstring* Empty() const { return &keys_[0]; }

  int IndexOf(const std::wstring* key) const {
    // The subtraction is only defined for pointers into the same array, hence the test first.
    return Holds(key) ? static_cast<int>(key - keys_.data()) : -1;
  }

 private:
  static constexpr std::size_t kSlots = 1024;
  // Works as a remainder only while the number of slots is a power of two.
  static constexpr std::size_t kMask = kSlots - 1;
  // Can't clash with a real key number, as those stay below kSharedKeyLimit.
  static constexpr std::uint16_t kEmpty = 0xFFFF;
  static_assert(kSharedKeyCount < kSlots / 2);

  static std::size_t Hash(std::wstring_view text) {
    std::uint32_t h = 2166136261u;
    // FNV-1a, taken over whole code units instead of bytes. The unsigned multiplication is meant
    // to wrap.
    for (wchar_t c : text) h = (h ^ static_cast<std::uint32_t>(c)) * 16777619u;
    return h;
  }

  std::array<std::wstring, kSharedKeyCount> keys_;
  std::array<std::uint16_t, kSlots> slots_;
};

// Dictionaries up to this many entries are sorted by insertion.
constexpr std::size_t kSmallSort = 24;

const SharedKeys& Shared() {
  // Made on first use, so keys can also be built while other static objects are being initialised.
  // The table must never move, since PDFKeys hold pointers into it.
  static const SharedKeys keys;
  return keys;
}

}  // namespace

bool PDFKeyLess::operator()(std::wstring_view a, std::wstring_view b) const {
  // Code units compared as unsigned; a NUL ends a key like its end does.
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    auto ca = static_cast<std::uint32_t>(a[i]), cb = static_cast<std::uint32_t>(b[i]);
    if (ca != cb) return ca == 0 ? true : cb == 0 ? false : ca < cb;
    // Both keys end here, so they are equal whatever follows the NUL.
    if (ca == 0) return false;
  }
  // With the common part equal, the shorter key comes first, as "A" before "AP". If the longer one
  // goes on with a NUL they are equal, so neither is less.
  return a.size() < b.size() && b[common] != L'\0';
}

PDFKey::PDFKey(std::wstring_view text) {
  // Find compares the full text. "Type" followed by a NUL and more text therefore gets a string of
  // its own, although PDFKeyLess treats it as the same key as "Type".
  const std::wstring* shared = Shared().Find(text);
  if (shared != nullptr) {
    text_.reset(shared);
    return;
  }
  // An owned text lies beside the objects being parsed, if any.
  void* memory = PDFObjectArena::AllocateInScope(sizeof(std::wstring));
  // If copying the text throws, text_ doesn't own the memory yet, so it has to be given back here.
  try {
    text_.reset(new (memory) std::wstring(text));
  } catch (...) {
    PDFObjectArena::Free(memory);
    throw;
  }
}

void PDFKey::Release::operator()(const std::wstring* text) const {
  // A shared text belongs to the table and must not be destroyed. An owned one was built by
  // placement new in arena memory, so it needs the explicit destructor call and the arena's Free;
  // a plain delete would not match.
  if (Shared().Holds(text)) return;
  text->~basic_string();
  PDFObjectArena::Free(const_cast<std::wstring*>(text));
}

const std::wstring& PDFKey::EmptyText() { return *Shared().Empty(); }

// A null pointer stands for the empty key. A moved-from key is null as well and so reads as empty.
bool PDFKey::IsShared() const { return text_ == nullptr || Shared().Holds(text_.get()); }

int PDFKey::SharedIndex() const { return text_ == nullptr ? 0 : Shared().IndexOf(text_.get()); }

// Goes by the address and not the contents: a copy of a shared text gives -1. SharedIndexOf is the
// one to use for any other string.
int PDFKey::SharedIndexOfText(const std::wstring& text) { return Shared().IndexOf(&text); }

int PDFKey::SharedIndexOf(std::wstring_view text) {
  const std::wstring* shared = Shared().Find(text);
  return shared != nullptr ? Shared().IndexOf(shared) : -1;
}

// Sorts, then merges neighbours with the same key. B=1, A=2, B=3 sorts to A=2, B=1, B=3 and ends
// as A=2, B=3. The sort has to be stable, or the value read last might not win.
PDFEntryMap PDFEntryMap::FromParsed(Storage&& parsed) {
  const PDFKeyLess less;
  auto byKey = [&less](const PDFEntry& a, const PDFEntry& b) { return less(a.first.Text(), b.first.Text()); };
  if (parsed.size() <= kSmallSort) {
    // Stable insertion in place: no buffer, and one comparison per entry when already in order.
    for (auto it = parsed.begin() + (parsed.empty() ? 0 : 1); it < parsed.end(); ++it) {
      // Already in order with its left neighbour, so it stays. Since this comparison was true for
      // the others, the loop below shifts once before it compares again; it stops at an equal key,
      // which keeps the sort stable.
      if (!byKey(*it, *(it - 1))) continue;
      PDFEntry moving = std::move(*it);
      auto hole = it;
      do {
        *hole = std::move(*(hole - 1));
        --hole;
      } while (hole != parsed.begin() && byKey(moving, *(hole - 1)));
      *hole = std::move(moving);
    }
  } else {
    std::stable_sort(parsed.begin(), parsed.end(), byKey);
  }
  PDFEntryMap map;
  // In sorted entries, a neighbour that isn't greater must be equal, so this finds the first
  // repeated key.
  auto repeated = std::adjacent_find(
      parsed.begin(), parsed.end(),
      [&less](const PDFEntry& a, const PDFEntry& b) { return !less(a.first.Text(), b.first.Text()); });
  // The vector is taken over whole only without repeats and spare capacity. Otherwise the entries
  // move into newly reserved storage.
  if (repeated == parsed.end() && parsed.capacity() == parsed.size()) {
    map.entries_ = std::move(parsed);  // already of its exact size
    return map;
  }
  map.entries_.reserve(parsed.size());
  for (PDFEntry& entry : parsed) {
    // Equal keys are adjacent after the sort, so comparing with the last kept entry is enough.
    if (!map.entries_.empty() && !less(map.entries_.back().first.Text(), entry.first.Text()))
      map.entries_.back().second = std::move(entry.second);  // the same key again: the later value
    else
      map.entries_.push_back(std::move(entry));
  }
  parsed.clear();
  return map;
}

PDFEntryMap::iterator PDFEntryMap::LowerBound(std::wstring_view key) {
  const PDFKeyLess less;
  // A key beyond the last one needs a single comparison. CloneEntries adds keys in ascending order
  // when it copies from such a map, so its insertions take this way and shift nothing.
  if (!entries_.empty() && less(entries_.back().first.Text(), key)) return entries_.end();
  return std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [&less](const PDFEntry& entry, std::wstring_view k) { return less(entry.first.Text(), k); });
}

PDFEntryMap::iterator PDFEntryMap::find(std::wstring_view key) {
  iterator it = LowerBound(key);
  // The lower bound is the first entry not less than the key. It matches only if the key isn't
  // less than that entry either.
  return it != entries_.end() && !PDFKeyLess()(key, it->first.Text()) ? it : entries_.end();
}

PDFEntryMap::const_iterator PDFEntryMap::find(std::wstring_view key) const {
  // The cast is harmless because the search changes nothing.
  return const_cast<PDFEntryMap*>(this)->find(key);
}

// The map takes the value in either case: if the key is present, the one passed in is destroyed on
// return. An insertion can move the entries, so iterators held from before must not be used
// afterwards.
std::pair<PDFEntryMap::iterator, bool> PDFEntryMap::emplace(std::wstring_view key,
                                                            std::unique_ptr<PDFObj> value) {
  iterator it = LowerBound(key);
  if (it != entries_.end() && !PDFKeyLess()(key, it->first.Text())) return {it, false};
  return {entries_.insert(it, PDFEntry{PDFKey(key), std::move(value)}), true};
}

std::pair<PDFEntryMap::iterator, bool> PDFEntryMap::insert_or_assign(std::wstring_view key,
                                                                     std::unique_ptr<PDFObj> value) {
  // A new key gets a null value for a moment, filled in on the next line. For a present key, that
  // assignment destroys the old value.
  auto [it, added] = emplace(key, nullptr);
  it->second = std::move(value);
  return {it, added};
}

}  // namespace QORPDFCoreLib
