// The encoder's inverse of the LZ constant tables: which slot codes a
// length or a distance. Derived from the shared tables, never copied.
#pragma once
#include <bit>
#include <cstdint>

#include "common/lz_tables.h"

// Offsets of the four tables inside the 404 code lengths of a table set.
constexpr int TABLE_MAIN = 0;
constexpr int TABLE_DIST = MAIN_SYMBOLS;
constexpr int TABLE_LOW_OFFSET = TABLE_DIST + DIST_SYMBOLS;
constexpr int TABLE_REPEAT = TABLE_LOW_OFFSET + LOW_OFFSET_SYMBOLS;
static_assert(TABLE_REPEAT + REPEAT_SYMBOLS == TABLE_SET_SIZE);

// Distance slots above this one code their low four extra bits with the
// low-offset table.
constexpr int LAST_PLAIN_DIST_SLOT = 9;

// Match lengths as coded: a match symbol codes 3..258, a recent-distance
// symbol 2..257, a short match exactly 2. The copied length of a match
// symbol is one more from LONG_DISTANCE_1 on and two more from
// LONG_DISTANCE_2 on.
constexpr int MATCH_CODED_MIN = 3;
constexpr int MATCH_CODED_MAX = 258;
constexpr int RECENT_LENGTH_MIN = 2;
constexpr int RECENT_LENGTH_MAX = 257;
constexpr int SHORT_LENGTH = 2;
constexpr uint32_t SHORT_DISTANCE_MAX = 256;
constexpr int LONGEST_MATCH = 260;
constexpr uint32_t LONGEST_DISTANCE = WINDOW_SIZE;

constexpr int LengthAdjustment(uint32_t distance) {
  return (distance >= LONG_DISTANCE_1 ? 1 : 0) + (distance >= LONG_DISTANCE_2 ? 1 : 0);
}

struct ByteSlotTable {
  uint8_t Slot[256];
};

// Slot of a coded length value 0..255 (the length minus its symbol's base
// of 2 or 3, minus the distance adjustment): the last slot whose base does
// not exceed it.
constexpr ByteSlotTable MakeLengthSlots() {
  ByteSlotTable t{};
  int slot = 0;
  for (int v = 0; v < 256; v++) {
    while (slot + 1 < 28 && LENGTH_BASE[slot + 1] <= v) slot++;
    t.Slot[v] = uint8_t(slot);
  }
  return t;
}
inline constexpr ByteSlotTable LENGTH_SLOTS = MakeLengthSlots();

// Slot of a short-match distance minus one (0..255).
constexpr ByteSlotTable MakeShortSlots() {
  ByteSlotTable t{};
  int slot = 0;
  for (int v = 0; v < 256; v++) {
    while (slot + 1 < 8 && SHORT_DIST_BASE[slot + 1] <= v) slot++;
    t.Slot[v] = uint8_t(slot);
  }
  return t;
}
inline constexpr ByteSlotTable SHORT_SLOTS = MakeShortSlots();

// Slot of a distance minus one (0 .. WINDOW_SIZE - 1). Slots 4..33 pair up
// per power of two (the second of a pair starts at one and a half times the
// power), slots 34..47 are 2^16 wide from 2^17 on, slots 48..59 2^18 wide
// from 2^20 on.
constexpr int DistanceSlot(uint32_t value) {
  if (value < 4) return int(value);
  if (value < 0x20000) {
    int top = std::bit_width(value) - 1;
    return 2 * top + int((value >> (top - 1)) & 1);
  }
  if (value < 0x100000) return 34 + int((value - 0x20000) >> 16);
  return 48 + int((value - 0x100000) >> 18);
}
static_assert(DistanceSlot(DIST_TABLES.Base[33]) == 33 && DistanceSlot(DIST_TABLES.Base[34] - 1) == 33);
static_assert(DistanceSlot(DIST_TABLES.Base[47]) == 47 && DistanceSlot(DIST_TABLES.Base[48]) == 48);
static_assert(DistanceSlot(WINDOW_SIZE - 1) == 59);
