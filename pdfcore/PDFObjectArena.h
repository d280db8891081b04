#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>

namespace QORPDFCoreLib {

// Memory for the objects a document parses. A large document parses tens of thousands of
// small objects; taken one by one from the heap, every new page of them costs a page fault,
// and on virtual machines those faults cost more than the parsing. The arena hands them out
// of blocks instead, the later ones on huge pages where the system offers them.
//
// Objects may outlive the arena (a caller may keep an object it removed from a document): a
// block goes back to the system once the arena has moved past it (or is gone) and every
// object in it has been deleted. Memory is not reused, with one exception: what a scope
// made and was all deleted again by its end (a parse that failed, or whose result was
// dropped) is taken back, so that reading a damaged object again and again costs nothing.
class PDFObjectArena {
 public:
  struct Block;

  PDFObjectArena() = default;
  ~PDFObjectArena();
  PDFObjectArena(const PDFObjectArena&) = delete;
  PDFObjectArena& operator=(const PDFObjectArena&) = delete;

  // Memory for one object of size bytes, aligned for 8 bytes.
  void* Allocate(std::size_t size);
  // Memory for one object of size bytes from the heap, for objects made outside any arena.
  static void* AllocateOutside(std::size_t size);
  // From the arena of this thread's scope, or from the heap outside any.
  static void* AllocateInScope(std::size_t size);
  // Frees memory from any of the above.
  static void Free(void* memory) noexcept;

  // While a scope lives, objects made on this thread take their memory from its arena
  // (from the heap when that is null).
  class Scope {
   public:
    explicit Scope(PDFObjectArena* arena);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    PDFObjectArena* previous_;
    PDFObjectArena* arena_;
    // Where the arena stood when the scope began (no block: before its first).
    Block* block_ = nullptr;
    std::size_t used_ = 0;
  };
  static PDFObjectArena* Current();

  // The blocks made so far and the bytes handed out from them.
  std::size_t BlockCount() const { return blockCount_; }
  std::size_t BytesHandedOut() const { return handedOut_; }

 private:
  void NewBlock();
  static void Release(Block* block) noexcept;
  // Takes back what was handed out from the current block after used, if all of it is free.
  void TakeBackAfter(Block* block, std::size_t used);

  Block* current_ = nullptr;
  std::size_t blockCount_ = 0;
  std::size_t handedOut_ = 0;
};

// The allocator of the containers inside parsed objects (a dictionary's entries, an
// array's elements): their storage lies in the arena beside the objects.
template <typename T>
struct ArenaAllocator {
  static_assert(alignof(T) <= 8, "arena memory is aligned for 8 bytes");
  using value_type = T;
  using is_always_equal = std::true_type;

  ArenaAllocator() = default;
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>&) {}

  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T) / 2) throw std::bad_array_new_length();
    return static_cast<T*>(PDFObjectArena::AllocateInScope(count * sizeof(T)));
  }
  void deallocate(T* memory, std::size_t) noexcept { PDFObjectArena::Free(memory); }

  friend bool operator==(const ArenaAllocator&, const ArenaAllocator&) { return true; }
};

}  // namespace QORPDFCoreLib
