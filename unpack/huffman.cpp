#include "unpack/huffman.h"

#include <cstring>

void HuffTable::Clear() { memset(this, 0, sizeof(*this)); }

void HuffTable::Build(const uint8_t* lengths, uint32_t count) {
  if (count > HUFF_MAX_SYMBOLS) count = HUFF_MAX_SYMBOLS;
  uint32_t lengthCount[16] = {};
  for (uint32_t i = 0; i < count; i++) lengthCount[lengths[i] & 15]++;
  lengthCount[0] = 0;
  memset(Symbols, 0, sizeof(Symbols));

  // n counts the code space used so far in units of the current length;
  // it cannot overflow: it at most doubles per length from at most 2 * 299.
  uint32_t next[16];
  uint32_t n = 0;
  Limits[0] = 0;
  FirstIndex[0] = 0;
  next[0] = 0;
  for (int length = 1; length < 16; length++) {
    n = 2 * (n + lengthCount[length]);
    uint32_t m = n << (15 - length);
    Limits[length] = m <= 0xFFFF ? m : 0xFFFF;
    FirstIndex[length] = FirstIndex[length - 1] + lengthCount[length - 1];
    next[length] = FirstIndex[length];
  }
  for (uint32_t i = 0; i < count; i++) {
    uint32_t length = lengths[i] & 15;
    if (length != 0) Symbols[next[length]++] = uint16_t(i);
  }
  SymbolCount = count;

  // Direct table. The prefixes are visited in increasing order and the code
  // length only grows with the input value, so one pass over the lengths
  // serves all prefixes. Bit 0 of the compared value is always clear, which
  // the lowest value of each prefix already is.
  uint32_t length = 1;
  for (uint32_t prefix = 0; prefix < (1u << HUFF_FAST_BITS); prefix++) {
    uint32_t b = prefix << (16 - HUFF_FAST_BITS);
    while (length < 15 && b >= Limits[length]) length++;
    if (length > HUFF_FAST_BITS) {
      Fast[prefix] = 0;
      continue;
    }
    uint32_t index = FirstIndex[length] + ((b - Limits[length - 1]) >> (16 - length));
    if (index >= SymbolCount) index = 0;
    Fast[prefix] = uint16_t(Symbols[index] << 4 | length);
  }
}
