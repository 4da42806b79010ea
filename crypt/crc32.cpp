// CRC-32, portable table path and the choice of the fast path.
#include "crypt/crc32.h"

#include "crypt/cpu_features.h"

uint32_t Crc32Table[256];

namespace {

// CrcSlices[k][i] is the CRC remainder of byte i followed by k + 1 zero
// bytes, so that eight table lookups advance the CRC over eight bytes at
// once (slicing by 8). Built together with Crc32Table.
uint32_t CrcSlices[7][256];

// Below this size the setup of the folding path costs more than it saves.
constexpr size_t PCLMUL_MIN_SIZE = 128;

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void InitCrcTable() {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = table[i];
    for (int k = 0; k < 7; k++) {
      c = (c >> 8) ^ table[c & 0xFF];
      CrcSlices[k][i] = c;
    }
  }
  // Entry 1 marks the whole set as built, so it is stored last.
  for (uint32_t i = 0; i < 256; i++)
    if (i != 1) Crc32Table[i] = table[i];
  Crc32Table[1] = table[1];
}

uint32_t Crc32Portable(uint32_t start, const void* data, size_t size) {
  if (Crc32Table[1] == 0) InitCrcTable();
  const uint32_t* t0 = Crc32Table;
  const uint32_t(*t)[256] = CrcSlices;  // t[k] is the table for k + 1 trailing zero bytes
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = start;
  for (; size > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; size--, p++)
    crc = t0[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  // Each 8-byte group: the first word is XORed into the CRC and travels
  // through seven..four more bytes, the second word through three..zero.
  for (; size >= 8; size -= 8, p += 8) {
    crc ^= LoadLe32(p);
    uint32_t next = LoadLe32(p + 4);
    crc = t[6][crc & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^ t[4][(crc >> 16) & 0xFF] ^
          t[3][crc >> 24] ^ t[2][next & 0xFF] ^ t[1][(next >> 8) & 0xFF] ^
          t[0][(next >> 16) & 0xFF] ^ t0[next >> 24];
  }
  for (; size > 0; size--, p++) crc = t0[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t Crc32(uint32_t start, const void* data, size_t size) {
  if (size >= PCLMUL_MIN_SIZE) {
    if (CpuHasVpclmulAvx512()) return Crc32VpclmulAvx512(start, data, size);
    if (CpuHasPclmul() && CpuHasSse41()) return Crc32Pclmul(start, data, size);
  }
  return Crc32Portable(start, data, size);
}

#if !defined(__i386__) && !defined(__x86_64__)
uint32_t Crc32Pclmul(uint32_t start, const void* data, size_t size) {
  return Crc32Portable(start, data, size);
}
uint32_t Crc32VpclmulAvx512(uint32_t start, const void* data, size_t size) {
  return Crc32Portable(start, data, size);
}
#endif
