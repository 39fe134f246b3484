// Argon2's block memory: one mapping of whole 2 MiB huge pages, asked for as
// transparent huge pages so that filling 256 MiB takes 128 page faults
// instead of 65,536. Wiped before it is unmapped.

#include <sys/mman.h>

#include <cstdint>

#include "pkg/shared/base/argon2_internal.h"

namespace kvx::crypto::argon2 {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

Result<BlockMemory> BlockMemory::Map(size_t blocks) {
  const size_t bytes = roundUp(blocks * sizeof(Block), kHugePage);
  // Map one huge page more than needed and trim to a huge-page boundary.
  const size_t span = bytes + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return Fail("argon2id: Memory allocation error");
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = roundUp(start, kHugePage);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = aligned + bytes;
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
  void* base = reinterpret_cast<void*>(aligned);
  // Only a hint: without huge pages the memory works the same, just slower.
  madvise(base, bytes, MADV_HUGEPAGE);
  madvise(base, bytes, MADV_DONTDUMP);
  return BlockMemory(base, bytes, static_cast<Block*>(base), blocks);
}

BlockMemory::BlockMemory(BlockMemory&& o) noexcept
    : map_(o.map_),
      map_bytes_(o.map_bytes_),
      blocks_(o.blocks_),
      count_(o.count_),
      wiped_(o.wiped_) {
  o.map_ = nullptr;
  o.blocks_ = nullptr;
  o.count_ = 0;
}

BlockMemory::~BlockMemory() {
  if (map_ == nullptr) return;
  if (!wiped_) WipeRange(0, count_);
  munmap(map_, map_bytes_);
}

void BlockMemory::WipeRange(size_t first, size_t count) {
  Wipe(blocks_ + first, count * sizeof(Block));
}

}  // namespace kvx::crypto::argon2
