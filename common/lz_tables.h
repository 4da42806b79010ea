// Constant tables of the method-29 LZ coding, shared by the decoder and the
// encoder so that the two can never disagree.
#pragma once
#include <cstdint>

constexpr uint32_t WINDOW_SIZE = 0x400000;  // 4 MB circular window
constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;

// Alphabet sizes of the five Huffman tables and their order in a table set.
constexpr int MAIN_SYMBOLS = 299;        // 0..255 literals, 256 block end, 257 filter,
                                         // 258 repeat last, 259..262 recent distances,
                                         // 263..270 short matches, 271..298 matches
constexpr int DIST_SYMBOLS = 60;
constexpr int LOW_OFFSET_SYMBOLS = 17;   // 0..15 low bits, 16 = reuse the last 16 times
constexpr int REPEAT_SYMBOLS = 28;
constexpr int LENGTH_CODE_SYMBOLS = 20;  // code-length alphabet of the table header
constexpr int TABLE_SET_SIZE = MAIN_SYMBOLS + DIST_SYMBOLS + LOW_OFFSET_SYMBOLS + REPEAT_SYMBOLS;  // 404
constexpr int MAX_CODE_LENGTH = 15;

constexpr int SYMBOL_BLOCK_END = 256;
constexpr int SYMBOL_FILTER = 257;
constexpr int SYMBOL_REPEAT_LAST = 258;
constexpr int SYMBOL_RECENT_FIRST = 259;  // 259..262
constexpr int SYMBOL_SHORT_FIRST = 263;   // 263..270
constexpr int SYMBOL_MATCH_FIRST = 271;   // 271..298
constexpr int LOW_OFFSET_REPEAT = 16;

// Distances at and above these thresholds have their coded length one
// (respectively two) shorter than the copied length.
constexpr uint32_t LONG_DISTANCE_1 = 0x2000;
constexpr uint32_t LONG_DISTANCE_2 = 0x40000;

inline constexpr uint8_t LENGTH_BASE[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                            24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t LENGTH_BITS[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                            2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
inline constexpr uint8_t SHORT_DIST_BASE[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t SHORT_DIST_BITS[8] = {2, 2, 3, 4, 5, 6, 6, 6};
// How many consecutive distance slots have 0, 1, 2, ... 18 extra bits.
inline constexpr uint8_t DIST_SLOT_COUNTS[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};

struct DistanceTables {
  uint32_t Base[DIST_SYMBOLS];
  uint8_t Bits[DIST_SYMBOLS];
};

// Bases and extra-bit counts of the 60 distance slots, derived from
// DIST_SLOT_COUNTS at compile time: each base is the previous base plus 2 to
// the power of the previous slot's extra bits.
constexpr DistanceTables MakeDistanceTables() {
  DistanceTables t{};
  int slot = 0;
  uint32_t base = 0;
  for (int bits = 0; bits < 19; bits++) {
    for (int n = 0; n < DIST_SLOT_COUNTS[bits]; n++, slot++) {
      t.Base[slot] = base;
      t.Bits[slot] = uint8_t(bits);
      base += 1u << bits;
    }
  }
  return t;
}
inline constexpr DistanceTables DIST_TABLES = MakeDistanceTables();
static_assert(DIST_TABLES.Base[59] == 3932160 && DIST_TABLES.Bits[59] == 18);
static_assert(DIST_TABLES.Base[34] == 131072 && DIST_TABLES.Base[48] == 1048576);

// PPM blocks: what follows the block's escape byte.
constexpr int PPM_ESCAPE_NEW_BLOCK = 0;  // another block header (LZ or PPM)
constexpr int PPM_ESCAPE_LITERAL = 1;    // the escape byte itself (so are 6..255)
constexpr int PPM_ESCAPE_END_ENTRY = 2;  // the entry's data ends
constexpr int PPM_ESCAPE_FILTER = 3;     // a filter record
constexpr int PPM_ESCAPE_MATCH = 4;      // three distance bytes and a length byte
constexpr int PPM_ESCAPE_RUN = 5;        // a run of the last byte: one length byte

// Filter records (LZ symbol 257, PPM escape 3): the bits of the first byte;
// the low three bits are the size code.
constexpr uint32_t FILTER_RECORD_PROGRAM = 0x80;    // a catalog number follows
constexpr uint32_t FILTER_RECORD_START_258 = 0x40;  // 258 is added to the block start
constexpr uint32_t FILTER_RECORD_LENGTH = 0x20;     // a block length follows
constexpr uint32_t FILTER_RECORD_REGISTERS = 0x10;  // a register mask and values follow
constexpr uint32_t FILTER_RECORD_DATA = 0x08;       // a global data block follows
constexpr uint32_t FILTER_RECORD_START_BIAS = 258;
