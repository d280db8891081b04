#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pdfcore/CompactBytes.h"
#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

class PDFException;

// The decoded data of one object stream and where each of its objects starts.
struct ObjectStreamIndex : CompactBytes {
  std::int32_t first = 0;
  // (object number, offset relative to First), ordered by number; the first pair for a
  // number wins.
  std::vector<std::pair<std::int32_t, std::int32_t>> offsets;
  // The pairs ended early at a value that is not an integer.
  bool damaged = false;

  std::size_t HeldBytes() const;
  // Orders the pairs in the order they were read, dropping later pairs of a number.
  void SortOffsets();
  // The offset of the object, or null.
  const std::int32_t* FindOffset(std::int32_t objectNumber) const;
};

// Why an object stream could not be indexed: a warning (its objects are answered as null)
// or the error its decoding raised.
struct ObjectStreamFailure {
  std::wstring warning;
  std::shared_ptr<const PDFException> error;
};

// The object streams of one document, decoded at most once while they stay cached: the
// least recently used are dropped once they hold more than the capacity (the newest always
// stays), and so is a stream each of whose objects has been read (the document keeps them).
// A stream dropped that way and decoded again stays for good, so none is decoded more than
// twice for that reason. A stream that could not be indexed is remembered as such for the
// document's life, so it is never decoded again.
class ObjectStreamCache {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{64} << 20;

  // One definition of an object stream in the file: number, generation and byte offset.
  struct Key {
    std::int32_t objectNumber;
    std::int32_t generation;
    std::int32_t byteOffset;
    auto operator<=>(const Key&) const = default;
  };

  explicit ObjectStreamCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  std::shared_ptr<const ObjectStreamIndex> Find(const Key& key);
  void Insert(const Key& key, std::shared_ptr<const ObjectStreamIndex> index);
  // The object has been read from the stream's cached index and is kept by the document.
  void NoteObjectRead(const Key& key, const ObjectStreamIndex& index, std::int32_t objectNumber);
  const ObjectStreamFailure* FindFailure(const Key& key) const;
  void RememberFailure(const Key& key, ObjectStreamFailure failure);

  std::size_t HeldBytes() const { return held_; }
  std::size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    Key key;
    std::shared_ptr<const ObjectStreamIndex> index;
    std::vector<bool> read;  // by place in the index's offsets
    std::size_t readCount = 0;
    bool keep = false;
  };
  void Erase(std::list<Entry>::iterator entry);

  std::size_t capacity_;
  std::size_t held_ = 0;
  std::list<Entry> entries_;  // most recently used first
  std::map<Key, std::list<Entry>::iterator> byKey_;
  std::map<Key, ObjectStreamFailure> failures_;
  std::set<Key> dropped_;  // dropped once all their objects were read
};

}  // namespace QORPDFCoreLib
