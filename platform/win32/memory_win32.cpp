#include <windows.h>

#include "platform/memory.h"

void* Alloc(size_t n) { return HeapAlloc(GetProcessHeap(), 0, n); }
void Free(void* p) {
  if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
}
void* Realloc(void* p, size_t n) {
  if (p == nullptr) return Alloc(n);
  return HeapReAlloc(GetProcessHeap(), 0, p, n);
}

// Large pages on Windows need a privilege that an installer's user does not
// hold; a plain reserved-and-committed region still keeps the block out of
// the process heap and is backed only where it is touched.
void* AllocLarge(size_t n) { return VirtualAlloc(nullptr, n == 0 ? 1 : n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }
void FreeLarge(void* p, size_t) {
  if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}
