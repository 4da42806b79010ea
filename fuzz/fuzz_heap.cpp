#include "fuzz/fuzz_heap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/memory_check.h"
#include "platform/memory.h"

namespace {

// The bit reader's input buffer (32 KB and a little) is the smallest block kept.
constexpr size_t POOL_MIN_SIZE = 0x8000;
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

}  // namespace

int ReclaimLargeBlocks() {
  int inUse = 0;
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
  if (PoolBlock* b = FindPooled(p)) {
    void* moved = Alloc(n);
    if (moved == nullptr) return nullptr;
    memcpy(moved, p, b->Size < n ? b->Size : n);
    Free(p);
    return moved;
  }
  return realloc(p, n);
}
