/*
 * Checks that the slot lookups invert the shared length and distance tables and cover exactly the
 * coded ranges, and that the bit writer packs values most significant bit first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "pack/bit_writer.h"
#include "pack/lz_codes.h"

namespace {

TEST(LzCodes, SlotsInvertTheSharedTables) {
  for (int q = 0; q < DIST_SYMBOLS; q++) {
    uint32_t first = DIST_TABLES.Base[q];
    // Slot q spans 2^Bits[q] distances starting at Base[q]; both ends of that span must map back
    // to q.
    uint32_t last = first + (1u << DIST_TABLES.Bits[q]) - 1;
    EXPECT_EQ(DistanceSlot(first), q);
    EXPECT_EQ(DistanceSlot(last), q);
  }
  // The last distance slot ends exactly at the window size.
  EXPECT_EQ(DIST_TABLES.Base[DIST_SYMBOLS - 1] + (1u << DIST_TABLES.Bits[DIST_SYMBOLS - 1]), WINDOW_SIZE);
  for (int v = 0; v < 256; v++) {
    int slot = LENGTH_SLOTS.Slot[v];
    EXPECT_GE(v, LENGTH_BASE[slot]);
    EXPECT_LT(v, LENGTH_BASE[slot] + (1 << LENGTH_BITS[slot]));
    int shortSlot = SHORT_SLOTS.Slot[v];
    EXPECT_GE(v, SHORT_DIST_BASE[shortSlot]);
    EXPECT_LT(v, SHORT_DIST_BASE[shortSlot] + (1 << SHORT_DIST_BITS[shortSlot]));
  }
  // The coded ranges: 3..258 for matches, 2..257 for recent distances.
  EXPECT_EQ(LENGTH_BASE[27] + (1 << LENGTH_BITS[27]) - 1 + MATCH_CODED_MIN, MATCH_CODED_MAX);
  EXPECT_EQ(LENGTH_BASE[27] + (1 << LENGTH_BITS[27]) - 1 + RECENT_LENGTH_MIN, RECENT_LENGTH_MAX);
  EXPECT_EQ(MATCH_CODED_MAX + LengthAdjustment(LONG_DISTANCE_2), LONGEST_MATCH);
  EXPECT_EQ(SHORT_DIST_BASE[7] + (1 << SHORT_DIST_BITS[7]), int(SHORT_DISTANCE_MAX));
}

TEST(LzBitWriter, MostSignificantBitFirst) {
  ByteBuffer out;
  BitWriter bits;
  bits.Put(out, 1, 1);
  bits.Put(out, 0, 2);
  bits.Put(out, 0x1F, 5);           // 1001 1111
  bits.Put(out, 0xABCDE, 20);       // 1010 1011 1100 1101 1110
  bits.Put(out, 0x12345678, 32);    // crosses the 32-bit group
  bits.Put(out, 0x3, 3);            // 011, then padding
  bits.Finish(out);
  // Bytes 0xE1 and 0x86 mix values: 1110 from 0xABCDE with 0001 from the next value, then that
  // value's last 1000 with 011 and one zero pad bit.
  const uint8_t expected[] = {0x9F, 0xAB, 0xCD, 0xE1, 0x23, 0x45, 0x67, 0x86};
  ASSERT_EQ(out.Size, int32_t(sizeof(expected)));
  EXPECT_EQ(memcmp(out.Items, expected, sizeof(expected)), 0);
  // 63 bits were put (1+2+5+20+32+3); the count also includes the one padding bit Finish added.
  EXPECT_EQ(bits.BitsWritten, 64u);
}

}  // namespace
