#include "fuzz/fuzz_heap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/memory_check.h"
#include "platform/memory.h"

namespace {

// The bit reader's input buffer (32 KB and a little) is the smallest block kept.
constexpr size_t POOL_MIN_SIZE = 0x8000;
// The window (4 MB) about the largest kept. A PPM model heap is as large as
// its block header says, up to 256 MB, and every size is a block of its own:
// kept, a few dozen of them (with what the model wrote into them and ASan's
// shadow of each, poisoned while free) would hold gigabytes and trip the
// fuzzer's RSS limit.
constexpr size_t POOL_MAX_SIZE = size_t(8) << 20;
constexpr int POOL_BLOCKS = 64;
struct PoolBlock {
  uint8_t* Data;
  size_t Size;
  bool InUse;
};
PoolBlock Pool[POOL_BLOCKS];

PoolBlock* FindPooled(const void* p) {
  for (PoolBlock& b : Pool)
    if (b.Data != nullptr && b.Data == p) return &b;
  return nullptr;
}

// Blocks above POOL_MAX_SIZE are mapped for each request and unmapped on
// Free, past the sanitizer's allocator: it poisons the shadow of a block
// when it is freed, which for a 256 MB heap writes 32 MB of shadow and costs
// more than half a second per input, while the model touches only what it
// uses. Each mapping has an inaccessible page on either side and the block
// ends (up to 15 bytes, for the alignment malloc gives) at the one behind it,
// so a read or write past either end faults; after Free the pages are gone.
// The leak check does not see these blocks: as for the kept ones, each run
// must give them back.
constexpr int MAPPED_BLOCKS = 16;
struct MappedBlock {
  uint8_t* Data;
  size_t Size;
  uint8_t* Base;
  size_t MapSize;
};
MappedBlock Mapped[MAPPED_BLOCKS];

MappedBlock* FindMapped(const void* p) {
  for (MappedBlock& b : Mapped)
    if (b.Data != nullptr && b.Data == p) return &b;
  return nullptr;
}

void* MapBlock(size_t n) {
  MappedBlock* slot = nullptr;
  for (MappedBlock& b : Mapped)
    if (b.Data == nullptr) {
      slot = &b;
      break;
    }
  if (slot == nullptr) return malloc(n);
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t inner = (n + page - 1) / page * page;
  const size_t mapSize = inner + 2 * page;
  void* base = mmap(nullptr, mapSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  uint8_t* b = static_cast<uint8_t*>(base);
  if (mprotect(b + page, inner, PROT_READ | PROT_WRITE) != 0) {
    munmap(base, mapSize);
    return nullptr;
  }
  uint8_t* data = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(b + page + inner - n) & ~uintptr_t(15));
  *slot = {data, n, b, mapSize};
  // Fresh mappings read as zeros; the engine must not count on that (under
  // memcheck). ASan's shadow of a new mapping is clear already: unpoisoning
  // would only write it.
#if !defined(KIV_FUZZ_ASAN)
  MarkFresh(data, n);
#endif
  return data;
}

void UnmapBlock(MappedBlock& b) {
  munmap(b.Base, b.MapSize);
  b = {};
}

}  // namespace

int ReclaimLargeBlocks() {
  int inUse = 0;
  for (MappedBlock& b : Mapped) {
    if (b.Data == nullptr) continue;
    inUse++;
    UnmapBlock(b);
  }
  for (PoolBlock& b : Pool) {
    if (b.Data == nullptr || !b.InUse) continue;
    inUse++;
    b.InUse = false;
    MarkUnusable(b.Data, b.Size);
  }
  return inUse;
}

void* Alloc(size_t n) {
  if (n == 0) n = 1;
  if (n < POOL_MIN_SIZE) return malloc(n);
  if (n > POOL_MAX_SIZE) return MapBlock(n);
  for (PoolBlock& b : Pool) {
    if (b.Data != nullptr && !b.InUse && b.Size == n) {
      b.InUse = true;
      MarkFresh(b.Data, n);
      return b.Data;
    }
  }
  uint8_t* p = static_cast<uint8_t*>(malloc(n));
  if (p == nullptr) return nullptr;
  for (PoolBlock& b : Pool) {
    if (b.Data == nullptr) {
      b = {p, n, true};
      break;
    }
  }
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  if (MappedBlock* m = FindMapped(p)) {
    UnmapBlock(*m);
    return;
  }
  if (PoolBlock* b = FindPooled(p)) {
    if (!b->InUse) {
      fprintf(stderr, "fuzz: a large block freed twice\n");
      abort();
    }
    b->InUse = false;
    MarkUnusable(b->Data, b->Size);
    return;
  }
  free(p);
}

void* Realloc(void* p, size_t n) {
  if (n == 0) n = 1;
  if (MappedBlock* m = FindMapped(p)) {
    size_t size = m->Size;
    void* moved = Alloc(n);
    if (moved == nullptr) return nullptr;
    memcpy(moved, p, size < n ? size : n);
    Free(p);
    return moved;
  }
  if (PoolBlock* b = FindPooled(p)) {
    void* moved = Alloc(n);
    if (moved == nullptr) return nullptr;
    memcpy(moved, p, b->Size < n ? b->Size : n);
    Free(p);
    return moved;
  }
  return realloc(p, n);
}

// Large blocks take the same ways as the others here: the model heaps are
// mapped per request between inaccessible pages.
void* AllocLarge(size_t n) { return Alloc(n); }
void FreeLarge(void* p, size_t) { Free(p); }
