#pragma once
// Argon2id's parts for the base library's own files and tests: the block
// compression on each code path, the path chooser, the hashing around the
// memory, the memory itself and the lane pool. crypto.h's Argon2id is the
// one entry point for everything else.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/error.h"
#include "pkg/shared/base/secret.h"

namespace kvx::crypto::argon2 {

inline constexpr size_t kBlockWords = 128;
inline constexpr size_t kBlockBytes = kBlockWords * 8;
inline constexpr uint32_t kSlices = 4;
inline constexpr uint32_t kVersion = 0x13;
inline constexpr uint32_t kTypeId = 2;

// One 1 KiB memory block, 128 little-endian 64-bit words.
struct alignas(64) Block {
  uint64_t v[kBlockWords];
};

// The compression G of RFC 9106: next = G(prev, ref), or next ^= G(prev, ref)
// when xor_into is set (passes after the first). next may alias neither
// input.
using CompressFn = void (*)(const Block* prev, const Block* ref, Block* next, bool xor_into);

void CompressPortable(const Block* prev, const Block* ref, Block* next, bool xor_into);
// Only callable where the processor has the instructions (see Supported).
void CompressAvx2(const Block* prev, const Block* ref, Block* next, bool xor_into);
void CompressAvx512(const Block* prev, const Block* ref, Block* next, bool xor_into);

enum class Path { kPortable, kAvx2, kAvx512 };

const char* PathName(Path p);
CompressFn Kernel(Path p);
// The paths this processor can run, portable first, fastest last.
std::vector<Path> SupportedPaths();
// The path Argon2id uses: the fastest supported one.
Path FastestPath();

// All inputs of Argon2id, secret value and associated data included.
struct Inputs {
  ByteView password;
  ByteView salt;
  ByteView secret;
  ByteView ad;
  uint32_t passes = 0;
  uint32_t memory_kib = 0;
  uint32_t lanes = 0;
  size_t out_len = 0;
};

// Argon2id version 0x13 on the given path, with no start-up check. Input
// limits and error messages are libargon2's, prefixed "argon2id: ".
Result<Bytes> Derive(const Inputs& in, Path path);

// The known-answer check of every supported path on a tiny memory. Fails
// with "argon2id: <path> core gives wrong results" for the first bad path.
Status SelfTest();

// The 64-byte H0 of the inputs.
void InitialHash(const Inputs& in, uint8_t out[64]);
// The variable-length hash H' of RFC 9106: out.size() bytes (at least 1)
// from in.
void LongHash(std::span<uint8_t> out, ByteView in);

// Block memory from mmap, asked for as transparent huge pages; the caller
// wipes it (WipeRange) before it goes.
class BlockMemory {
 public:
  static Result<BlockMemory> Map(size_t blocks);
  BlockMemory(BlockMemory&& o) noexcept;
  BlockMemory& operator=(BlockMemory&&) = delete;
  BlockMemory(const BlockMemory&) = delete;
  ~BlockMemory();  // wipes what was not wiped yet and unmaps

  Block* blocks() const { return blocks_; }
  // Wipes blocks [first, first + count).
  void WipeRange(size_t first, size_t count);
  // Tells the destructor that WipeRange has covered every block.
  void MarkWiped() { wiped_ = true; }

 private:
  BlockMemory(void* map, size_t map_bytes, Block* blocks, size_t count)
      : map_(map), map_bytes_(map_bytes), blocks_(blocks), count_(count) {}
  void* map_ = nullptr;
  size_t map_bytes_ = 0;
  Block* blocks_ = nullptr;
  size_t count_ = 0;
  bool wiped_ = false;
};

// Runs task(0) .. task(count - 1) on the process's persistent lane threads
// and the calling thread, returning when all have finished. Safe to call
// from several threads at once.
void RunParallel(uint32_t count, const std::function<void(uint32_t)>& task);

}  // namespace kvx::crypto::argon2
