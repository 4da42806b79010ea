#include "platform/random.h"

#include <windows.h>
#include <ntsecapi.h>

#include <cstdint>

bool SecureRandom(void* buffer, size_t size) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    ULONG part = size > 0x10000000 ? 0x10000000 : ULONG(size);
    // The system's generator (advapi32), present on every Windows the module
    // runs on.
    if (!RtlGenRandom(out, part)) return false;
    out += part;
    size -= part;
  }
  return true;
}
