// CRC-32, portable table path and the choice of the fast path.
#include "crypt/crc32.h"

#include "common/endian.h"
#include "platform/cpu_features.h"

uint32_t Crc32Table[256];

namespace {

// CrcSlices[k][i] is the CRC remainder of byte i followed by k + 1 zero
// bytes, so that sixteen independent table lookups advance the CRC over
// sixteen bytes at once (slicing by 16). Built together with Crc32Table.
uint32_t CrcSlices[15][256];

// Below this size the setup of the folding path costs more than it saves.
constexpr size_t PCLMUL_MIN_SIZE = 128;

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
    for (int k = 0; k < 15; k++) {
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
  // Each 16-byte group: the first word is XORed into the CRC; byte j of the
  // group is then followed by 15 - j more bytes, which its table accounts for.
  for (; size >= 16; size -= 16, p += 16) {
    uint32_t w0 = crc ^ LoadLe32(p), w1 = LoadLe32(p + 4);
    uint32_t w2 = LoadLe32(p + 8), w3 = LoadLe32(p + 12);
    crc = t[14][w0 & 0xFF] ^ t[13][(w0 >> 8) & 0xFF] ^ t[12][(w0 >> 16) & 0xFF] ^
          t[11][w0 >> 24] ^ t[10][w1 & 0xFF] ^ t[9][(w1 >> 8) & 0xFF] ^
          t[8][(w1 >> 16) & 0xFF] ^ t[7][w1 >> 24] ^ t[6][w2 & 0xFF] ^
          t[5][(w2 >> 8) & 0xFF] ^ t[4][(w2 >> 16) & 0xFF] ^ t[3][w2 >> 24] ^
          t[2][w3 & 0xFF] ^ t[1][(w3 >> 8) & 0xFF] ^ t[0][(w3 >> 16) & 0xFF] ^ t0[w3 >> 24];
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
