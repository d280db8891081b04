#include "pdfcore/PDFObjectArena.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "foundation/qorstd/AddressSanitizer.h"

// Under AddressSanitizer every object keeps its own heap block, so that overruns are caught.
constexpr bool kObjectsInBlocks = !qorstd::kAddressSanitizer;

namespace QORPDFCoreLib {

struct PDFObjectArena::Block {
  // One for each object in the block, and one for the arena while it hands out from it.
  std::atomic<std::size_t> references{1};
  std::size_t size = 0;
  std::size_t used = 0;
  bool mapped = false;
};

namespace {

// Each allocation is preceded by a header word: where the header lies in its block (0 for
// heap memory), the allocation's whole length, and whether it has been freed.
using Header = std::uint64_t;
constexpr std::size_t kHeader = sizeof(Header);
constexpr Header kFreed = Header{1} << 63;
constexpr std::size_t kAlignment = 8;
// The first blocks come from the heap: a small document never takes a huge page.
constexpr std::size_t kHeapBlock = std::size_t{64} << 10;
constexpr std::size_t kHeapBlocks = 2;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Larger allocations (long arrays) come from the heap.
constexpr std::size_t kLargestInBlock = kHeapBlock / 4;

thread_local PDFObjectArena* tCurrent = nullptr;

std::size_t RoundUp(std::size_t size) { return (size + kAlignment - 1) & ~(kAlignment - 1); }

Header MakeHeader(std::size_t offset, std::size_t length) {
  return static_cast<Header>(offset) | (static_cast<Header>(length) << 32);
}
std::size_t OffsetOf(Header header) { return static_cast<std::size_t>(header & 0xFFFFFFFFu); }
std::size_t LengthOf(Header header) { return static_cast<std::size_t>((header & ~kFreed) >> 32); }

std::atomic_ref<Header> HeaderAt(char* at) { return std::atomic_ref<Header>(*reinterpret_cast<Header*>(at)); }

// A huge-page-aligned huge page's worth of memory, or null.
void* MapHugeBlock() {
  void* mapped = mmap(nullptr, 2 * kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  const std::uintptr_t end = start + 2 * kHugePage;
  if (end > aligned + kHugePage)
    munmap(reinterpret_cast<void*>(aligned + kHugePage), end - aligned - kHugePage);
  // A hint: without huge pages the block is ordinary memory.
  madvise(reinterpret_cast<void*>(aligned), kHugePage, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

PDFObjectArena::~PDFObjectArena() {
  if (current_ != nullptr) Release(current_);
}

void PDFObjectArena::Release(Block* block) noexcept {
  if (block->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const bool mapped = block->mapped;
  const std::size_t size = block->size;
  block->~Block();
  if (mapped)
    munmap(block, size);
  else
    std::free(block);
}

void PDFObjectArena::NewBlock() {
  void* memory = nullptr;
  std::size_t size = kHeapBlock;
  bool mapped = false;
  if (blockCount_ >= kHeapBlocks && (memory = MapHugeBlock()) != nullptr) {
    size = kHugePage;
    mapped = true;
  }
  if (memory == nullptr && (memory = std::malloc(size)) == nullptr) throw std::bad_alloc();
  Block* block = new (memory) Block;
  block->size = size;
  block->used = RoundUp(sizeof(Block));
  block->mapped = mapped;
  ++blockCount_;
  Block* previous = current_;
  current_ = block;
  if (previous != nullptr) Release(previous);
}

void* PDFObjectArena::Allocate(std::size_t size) {
  // The block path is compiled in every build; under AddressSanitizer it never runs.
  if (!kObjectsInBlocks || size > kLargestInBlock) return AllocateOutside(size);
  const std::size_t length = kHeader + RoundUp(size);
  if (current_ == nullptr || current_->size - current_->used < length) NewBlock();
  char* at = reinterpret_cast<char*>(current_) + current_->used;
  new (at) Header(MakeHeader(current_->used, length));
  current_->used += length;
  current_->references.fetch_add(1, std::memory_order_relaxed);
  handedOut_ += length;
  return at + kHeader;
}

void* PDFObjectArena::AllocateOutside(std::size_t size) {
  if (size > SIZE_MAX - kHeader) throw std::bad_alloc();
  char* at = static_cast<char*>(std::malloc(kHeader + size));
  if (at == nullptr) throw std::bad_alloc();
  new (at) Header(0);
  return at + kHeader;
}

void* PDFObjectArena::AllocateInScope(std::size_t size) {
  return tCurrent != nullptr ? tCurrent->Allocate(size) : AllocateOutside(size);
}

void PDFObjectArena::Free(void* memory) noexcept {
  if (memory == nullptr) return;
  char* at = static_cast<char*>(memory) - kHeader;
  const Header header = HeaderAt(at).fetch_or(kFreed, std::memory_order_release);
  if (OffsetOf(header) == 0) {
    std::free(at);
    return;
  }
  Release(reinterpret_cast<Block*>(at - OffsetOf(header)));
}

void PDFObjectArena::TakeBackAfter(Block* block, std::size_t used) {
  if (block != current_ || used >= block->used) return;
  for (std::size_t at = used; at < block->used;) {
    const Header header = HeaderAt(reinterpret_cast<char*>(block) + at).load(std::memory_order_acquire);
    if ((header & kFreed) == 0) return;  // something made in the scope is still alive
    at += LengthOf(header);
  }
  handedOut_ -= block->used - used;
  block->used = used;
}

PDFObjectArena::Scope::Scope(PDFObjectArena* arena) : previous_(tCurrent), arena_(arena) {
  tCurrent = arena;
  if (arena_ != nullptr && arena_->current_ != nullptr) {
    block_ = arena_->current_;
    used_ = block_->used;
  }
}

PDFObjectArena::Scope::~Scope() {
  tCurrent = previous_;
  if (arena_ == nullptr || arena_->current_ == nullptr) return;
  if (block_ != nullptr)
    arena_->TakeBackAfter(block_, used_);
  else if (arena_->blockCount_ == 1)
    arena_->TakeBackAfter(arena_->current_, RoundUp(sizeof(Block)));
}

PDFObjectArena* PDFObjectArena::Current() { return tCurrent; }

}  // namespace QORPDFCoreLib
