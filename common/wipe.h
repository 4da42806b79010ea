// Clearing secrets (passwords, keys, key schedules) so that they do not stay
// in memory after their owner is done with them.
#pragma once
#include <cstddef>
#include <cstring>

// A memset the optimiser may not drop: the empty asm claims to read the
// memory behind p, so the stores are not dead even when the object ends
// right after.
inline void SecureWipe(void* p, size_t n) {
  memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}
