#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "platform/memory.h"

void* Alloc(size_t n) { return malloc(n == 0 ? 1 : n); }
void Free(void* p) { free(p); }
void* Realloc(void* p, size_t n) { return realloc(p, n == 0 ? 1 : n); }

namespace {

// Large pages are 2 MB on the systems we run on; a mapping gets them only
// where it covers whole aligned 2 MB stretches.
constexpr size_t LARGE_PAGE = size_t(2) << 20;

size_t MappedSize(size_t n) { return n == 0 ? 1 : n; }

}  // namespace

void* AllocLarge(size_t n) {
  n = MappedSize(n);
  if (n < LARGE_PAGE) return Alloc(n);
  // Map a large page more than asked, then give back the parts before the
  // first and after the last aligned byte needed.
  const size_t span = n + LARGE_PAGE;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = uintptr_t(raw);
  const uintptr_t aligned = (start + LARGE_PAGE - 1) & ~uintptr_t(LARGE_PAGE - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = aligned + n, rawEnd = start + span;
  const uintptr_t pageEnd = (end + 4095) & ~uintptr_t(4095);
  if (rawEnd > pageEnd) munmap(reinterpret_cast<void*>(pageEnd), rawEnd - pageEnd);
#ifdef MADV_HUGEPAGE
  // Only advice: without it (or with large pages switched off) the block
  // works the same, just slower.
  madvise(reinterpret_cast<void*>(aligned), n, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void FreeLarge(void* p, size_t n) {
  if (p == nullptr) return;
  n = MappedSize(n);
  if (n < LARGE_PAGE) {
    Free(p);
    return;
  }
  munmap(p, n);
}
