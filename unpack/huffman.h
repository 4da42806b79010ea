// Canonical Huffman decode tables built from lists of code lengths.
//
// The canonical rule: codes are handed out in order of length, and within
// one length in order of symbol value. Limits[L] is the left-justified
// 16-bit bound (exclusive) of all codes of length at most L, so the length
// of the code at the front of the input is the smallest L whose limit is
// above the next 16 bits. Any list of lengths gives a usable table:
// over-subscribed limits are clamped to 0xFFFF and an index that falls
// beyond the alphabet decodes as the symbol at index 0, so a decode always
// yields a symbol of the alphabet.
//
// In front of that comparison sits a direct table indexed by the next
// FAST_BITS bits. It answers every code of up to FAST_BITS bits with the
// symbol and length the comparison would give; longer codes fall through to
// the comparison. Limits[L] for L <= FAST_BITS is a multiple of
// 2^(16 - FAST_BITS) (or the clamp 0xFFFF, which no even 16-bit value
// reaches), so a FAST_BITS-bit prefix never straddles two lengths and the
// direct table is exact.
#pragma once
#include <cstdint>

#include "common/lz_tables.h"
#include "unpack/bit_reader.h"

constexpr int HUFF_FAST_BITS = 10;
constexpr int HUFF_MAX_SYMBOLS = MAIN_SYMBOLS;

struct HuffTable {
  uint32_t SymbolCount;
  uint32_t Limits[16];      // Limits[0] = 0; non-decreasing
  uint32_t FirstIndex[16];  // position in Symbols of the first code of each length
  uint16_t Symbols[HUFF_MAX_SYMBOLS];  // by code length, ties by symbol value
  // Per FAST_BITS-bit prefix: symbol << 4 | length, or 0 when the code is
  // longer than FAST_BITS bits.
  uint16_t Fast[1 << HUFF_FAST_BITS];

  // Everything zero: decodes symbol 0 in 15 bits, like a table built from
  // all-zero lengths.
  void Clear();

  // Builds the table from count lengths (count <= HUFF_MAX_SYMBOLS; only the
  // low 4 bits of each length are used, 0 = symbol absent).
  void Build(const uint8_t* lengths, uint32_t count);

  // Reads one code and returns its symbol, 0 <= symbol < max(SymbolCount, 1).
  // The reader needs 16 valid bits (a BitReader after Fill, or anything
  // with Peek16 and Skip).
  template <typename Reader>
  uint32_t Decode(Reader& in) const {
    uint32_t bits = in.Peek16();
    uint32_t e = Fast[bits >> (16 - HUFF_FAST_BITS)];
    if (e != 0) {
      in.Skip(e & 15);
      return e >> 4;
    }
    return DecodeLong(in, bits);
  }

 private:
  // Codes longer than HUFF_FAST_BITS: the comparison against Limits.
  template <typename Reader>
  uint32_t DecodeLong(Reader& in, uint32_t bits) const {
    uint32_t b = bits & 0xFFFE;
    uint32_t length = HUFF_FAST_BITS + 1;
    while (length < 15 && b >= Limits[length]) length++;
    in.Skip(length);
    uint32_t n = FirstIndex[length] + ((b - Limits[length - 1]) >> (16 - length));
    if (n >= SymbolCount) n = 0;
    return Symbols[n];
  }
};
