#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pdfcore/PDFObj.h"
#include "pdfcore/PDFObjectArena.h"

namespace QORPDFCoreLib {

// Keys in ascending order of their code units, each compared up to its first NUL.
struct PDFKeyLess {
  bool operator()(std::wstring_view a, std::wstring_view b) const;
};

// The text of a dictionary key or name. The names that PDF files use all the time are shared
// from one table that lives as long as the program (no allocation each); any other owns its text.
class PDFKey {
 public:
  PDFKey() = default;  // the empty key
  explicit PDFKey(std::wstring_view text);
  PDFKey(const PDFKey& other) : PDFKey(other.Text()) {}
  PDFKey(PDFKey&& other) noexcept = default;
  PDFKey& operator=(const PDFKey& other) { return *this = PDFKey(other); }
  PDFKey& operator=(PDFKey&& other) noexcept = default;

  const std::wstring& Text() const { return text_ != nullptr ? *text_ : EmptyText(); }
  bool IsShared() const;

  // Shared keys are numbered below kSharedKeyLimit: equal numbers, equal texts. -1 for an owned text.
  static constexpr int kSharedKeyLimit = 256;
  int SharedIndex() const;
  static int SharedIndexOf(std::wstring_view text);
  // The number of a text that Text() answered (-1 for an owned one), without looking it up.
  static int SharedIndexOfText(const std::wstring& text);

 private:
  struct Release {
    void operator()(const std::wstring* text) const;  // frees the key's own text only
  };
  static const std::wstring& EmptyText();

  std::unique_ptr<const std::wstring, Release> text_;
};

// One entry of a dictionary. Binds as [key, value], key being the key's text.
struct PDFEntry {
  PDFKey first;
  std::unique_ptr<PDFObj> second;

  template <std::size_t I>
  decltype(auto) get() const {
    if constexpr (I == 0)
      return (first.Text());
    else
      return (second);
  }
  template <std::size_t I>
  decltype(auto) get() {
    if constexpr (I == 0)
      return (first.Text());
    else
      return (second);
  }
};

// The entries of a dictionary: one flat vector sorted by PDFKeyLess (the order in which they
// are listed and written), at most one entry per key.
class PDFEntryMap {
 public:
  using value_type = PDFEntry;
  using Storage = std::vector<PDFEntry, ArenaAllocator<PDFEntry>>;
  using iterator = Storage::iterator;
  using const_iterator = Storage::const_iterator;

  PDFEntryMap() = default;
  PDFEntryMap(PDFEntryMap&& other) noexcept = default;
  PDFEntryMap& operator=(PDFEntryMap&& other) noexcept = default;

  // Entries in the order they were read: a key given twice keeps its first text and its last
  // value, as a map that assigns each one in turn would.
  static PDFEntryMap FromParsed(Storage&& parsed);

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  void reserve(std::size_t count) { entries_.reserve(count); }

  iterator find(std::wstring_view key);
  const_iterator find(std::wstring_view key) const;
  std::size_t count(std::wstring_view key) const { return find(key) != end() ? 1 : 0; }

  // Adds the entry unless the key is present (then nothing changes).
  std::pair<iterator, bool> emplace(std::wstring_view key, std::unique_ptr<PDFObj> value);
  // Adds the entry, or replaces the value of the present key (whose text stays).
  std::pair<iterator, bool> insert_or_assign(std::wstring_view key, std::unique_ptr<PDFObj> value);
  iterator erase(const_iterator position) { return entries_.erase(position); }

 private:
  iterator LowerBound(std::wstring_view key);

  Storage entries_;
};

}  // namespace QORPDFCoreLib

template <>
struct std::tuple_size<QORPDFCoreLib::PDFEntry> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, QORPDFCoreLib::PDFEntry> {
  using type = const std::wstring;
};
template <>
struct std::tuple_element<1, QORPDFCoreLib::PDFEntry> {
  using type = std::unique_ptr<QORPDFCoreLib::PDFObj>;
};
