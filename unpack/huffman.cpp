#include "unpack/huffman.h"

#include <cstring>

#include "common/checks.h"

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
  // Symbols holds the coded symbols (at most count) in canonical order.
  KIV_ASSERT(SymbolCount <= HUFF_MAX_SYMBOLS && next[15] <= SymbolCount);

  // Direct table. When the lengths do not over-subscribe the code space
  // (every encoder's tables), the codes of up to FAST_BITS bits are handed
  // out in canonical order, each covering 2^(FAST_BITS - length) prefixes
  // from where the one before ended; the prefixes after the last of them
  // belong to longer codes or to none. The over-subscribed case keeps the
  // prefix-by-prefix comparison, which clamps the way DecodeLong does.
  if (n <= 0x10000) {  // n is Limits[15] before the clamp: 0x10000 is the whole code space
    uint32_t prefix = 0;
    for (uint32_t len = 1; len <= HUFF_FAST_BITS; len++) {
      uint32_t span = 1u << (HUFF_FAST_BITS - len);
      for (uint32_t k = 0; k < lengthCount[len]; k++) {
        uint16_t e = uint16_t(Symbols[FirstIndex[len] + k] << 4 | len);
        for (uint32_t j = 0; j < span; j++) Fast[prefix + j] = e;
        prefix += span;
      }
    }
    KIV_ASSERT(prefix <= (1u << HUFF_FAST_BITS));
    memset(Fast + prefix, 0, ((1u << HUFF_FAST_BITS) - prefix) * sizeof(Fast[0]));
    return;
  }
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
