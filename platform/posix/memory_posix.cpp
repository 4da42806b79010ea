#include <cstdlib>

#include "platform/memory.h"

void* Alloc(size_t n) { return malloc(n == 0 ? 1 : n); }
void Free(void* p) { free(p); }
void* Realloc(void* p, size_t n) { return realloc(p, n == 0 ? 1 : n); }
