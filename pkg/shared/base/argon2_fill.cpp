// Argon2id itself: the first blocks of each lane, the passes over memory in
// four slices (lanes in parallel within a slice), reference-block selection
// (data-independent in the first half of the first pass, data-dependent
// after) and the final hash of the last column.

#include <algorithm>
#include <cstring>
#include <limits>

#include "pkg/shared/base/argon2_internal.h"
#include "pkg/shared/base/format.h"

namespace kvx::crypto::argon2 {
namespace {

constexpr uint32_t kAddressesPerBlock = kBlockWords;

struct Geometry {
  uint32_t passes;
  uint32_t lanes;
  uint32_t memory_blocks;  // a multiple of 4 × lanes
  uint32_t lane_length;
  uint32_t segment_length;
};

void storeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void blockFromBytes(Block* b, const uint8_t* bytes) {
  for (size_t i = 0; i < kBlockWords; ++i) {
    uint64_t w = 0;
    for (int k = 7; k >= 0; --k) w = w << 8 | bytes[8 * i + static_cast<size_t>(k)];
    b->v[i] = w;
  }
}

void blockToBytes(uint8_t* bytes, const Block& b) {
  for (size_t i = 0; i < kBlockWords; ++i)
    for (size_t k = 0; k < 8; ++k) bytes[8 * i + k] = static_cast<uint8_t>(b.v[i] >> (8 * k));
}

// Position of the reference block in its lane for the block at `index` of
// the segment (pass, slice), from the low 32 bits of the pseudo-random word.
uint32_t referenceIndex(const Geometry& g, uint32_t pass, uint32_t slice, uint32_t index,
                        uint64_t rand, bool same_lane) {
  // Blocks that may be referenced: everything finished so far, except the
  // block just before the current one; other lanes offer only finished
  // slices, less their last block when this is the segment's first block.
  uint32_t area;
  if (pass == 0) {
    if (slice == 0) {
      area = index - 1;
    } else if (same_lane) {
      area = slice * g.segment_length + index - 1;
    } else {
      area = slice * g.segment_length - (index == 0 ? 1 : 0);
    }
  } else if (same_lane) {
    area = g.lane_length - g.segment_length + index - 1;
  } else {
    area = g.lane_length - g.segment_length - (index == 0 ? 1 : 0);
  }
  uint64_t x = rand & 0xffffffffu;
  x = x * x >> 32;
  const uint64_t relative = area - 1 - (static_cast<uint64_t>(area) * x >> 32);
  const uint32_t start = pass == 0 || slice == kSlices - 1 ? 0 : (slice + 1) * g.segment_length;
  return static_cast<uint32_t>((start + relative) % g.lane_length);
}

void fillSegment(const Geometry& g, Block* memory, CompressFn compress, uint32_t pass,
                 uint32_t lane, uint32_t slice) {
  const bool independent = pass == 0 && slice < kSlices / 2;
  Block zero{}, input{}, addresses{};
  if (independent) {
    input.v[0] = pass;
    input.v[1] = lane;
    input.v[2] = slice;
    input.v[3] = g.memory_blocks;
    input.v[4] = g.passes;
    input.v[5] = kTypeId;
  }
  auto next_addresses = [&] {
    ++input.v[6];
    compress(&zero, &input, &addresses, false);
    Block tmp = addresses;
    compress(&zero, &tmp, &addresses, false);
  };
  uint32_t first = 0;
  if (pass == 0 && slice == 0) {
    first = 2;  // the lane's first two blocks come from H0
    if (independent) next_addresses();
  }
  Block* lane_base = memory + static_cast<size_t>(lane) * g.lane_length;
  uint32_t column = slice * g.segment_length + first;
  uint32_t prev = column == 0 ? g.lane_length - 1 : column - 1;
  for (uint32_t i = first; i < g.segment_length; ++i, ++column) {
    uint64_t rand;
    if (independent) {
      if (i % kAddressesPerBlock == 0) next_addresses();
      rand = addresses.v[i % kAddressesPerBlock];
    } else {
      rand = lane_base[prev].v[0];
    }
    const uint32_t ref_lane =
        pass == 0 && slice == 0 ? lane : static_cast<uint32_t>((rand >> 32) % g.lanes);
    const uint32_t ref = referenceIndex(g, pass, slice, i, rand, ref_lane == lane);
    compress(&lane_base[prev], &memory[static_cast<size_t>(ref_lane) * g.lane_length + ref],
             &lane_base[column], pass != 0);
    prev = column;
  }
  Wipe(&addresses, sizeof addresses);
}

Status validate(const Inputs& in) {
  constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
  const char* problem = nullptr;
  if (in.out_len < 4) {
    problem = "Output is too short";
  } else if (in.out_len > kMax32) {
    problem = "Output is too long";
  } else if (in.password.size() > kMax32) {
    problem = "Password is too long";
  } else if (in.salt.size() < 8) {
    problem = "Salt is too short";
  } else if (in.salt.size() > kMax32) {
    problem = "Salt is too long";
  } else if (in.secret.size() > kMax32) {
    problem = "Secret is too long";
  } else if (in.ad.size() > kMax32) {
    problem = "Associated data is too long";
  } else if (in.memory_kib < 8) {
    problem = "Memory cost is too small";
  } else if (static_cast<uint64_t>(in.memory_kib) < 8 * static_cast<uint64_t>(in.lanes)) {
    problem = "Memory cost is too small";
  } else if (in.passes < 1) {
    problem = "Time cost is too small";
  } else if (in.lanes < 1) {
    problem = "Too few lanes";
  } else if (in.lanes > 0xffffff) {
    problem = "Too many lanes";
  }
  if (problem != nullptr)
    return Fail(Sprintf("argon2id: %s", problem), ErrorKind::kInvalidArgument);
  return Ok();
}

}  // namespace

Result<Bytes> Derive(const Inputs& in, Path path) {
  KVX_RETURN_IF_ERROR(validate(in));
  Geometry g{};
  g.passes = in.passes;
  g.lanes = in.lanes;
  g.segment_length = in.memory_kib / (in.lanes * kSlices);
  g.lane_length = g.segment_length * kSlices;
  g.memory_blocks = g.lane_length * in.lanes;

  auto mapped = BlockMemory::Map(g.memory_blocks);
  if (!mapped) return std::unexpected(mapped.error());
  BlockMemory& mem = *mapped;
  Block* memory = mem.blocks();
  const CompressFn compress = Kernel(path);

  uint8_t h0[64];
  InitialHash(in, h0);
  RunParallel(g.lanes, [&](uint32_t lane) {
    uint8_t block[kBlockBytes];
    for (uint32_t k = 0; k < 2; ++k) {
      uint8_t seed[64 + 8];
      std::memcpy(seed, h0, 64);
      storeLe32(seed + 64, k);
      storeLe32(seed + 68, lane);
      LongHash(block, ByteView(seed, sizeof seed));
      blockFromBytes(&memory[static_cast<size_t>(lane) * g.lane_length + k], block);
      Wipe(seed, sizeof seed);
    }
    Wipe(block, sizeof block);
  });
  Wipe(h0, sizeof h0);

  for (uint32_t pass = 0; pass < g.passes; ++pass)
    for (uint32_t slice = 0; slice < kSlices; ++slice)
      RunParallel(g.lanes,
                  [&](uint32_t lane) { fillSegment(g, memory, compress, pass, lane, slice); });

  Block last = memory[g.lane_length - 1];
  for (uint32_t lane = 1; lane < g.lanes; ++lane) {
    const Block& b = memory[static_cast<size_t>(lane) * g.lane_length + g.lane_length - 1];
    for (size_t i = 0; i < kBlockWords; ++i) last.v[i] ^= b.v[i];
  }
  // Each lane wipes its own part of the memory, in parallel.
  RunParallel(g.lanes, [&](uint32_t lane) {
    mem.WipeRange(static_cast<size_t>(lane) * g.lane_length, g.lane_length);
  });
  mem.MarkWiped();

  uint8_t last_bytes[kBlockBytes];
  blockToBytes(last_bytes, last);
  Wipe(&last, sizeof last);
  Bytes out(in.out_len);
  LongHash(out, ByteView(last_bytes, sizeof last_bytes));
  Wipe(last_bytes, sizeof last_bytes);
  return out;
}

}  // namespace kvx::crypto::argon2
