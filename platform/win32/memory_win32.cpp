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
