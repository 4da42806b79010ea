#include <gtest/gtest.h>

#include <cstring>

#include "platform/strings.h"

namespace {

TEST(RawWide, LittleEndianPairsStopAfterZero) {
  const WideChar wide[] = {0x0041, 0x20AC, 0xD83D, 0, 0x1234};
  uint8_t raw[12];
  memset(raw, 0xEE, sizeof(raw));
  WideToRaw(wide, raw, 5);
  const uint8_t expected[] = {0x41, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0x00, 0xEE, 0xEE};
  EXPECT_EQ(memcmp(raw, expected, sizeof(expected)), 0);

  WideChar back[5] = {9, 9, 9, 9, 9};
  RawToWide(raw, back, 5);
  EXPECT_EQ(back[0], 0x0041);
  EXPECT_EQ(back[1], 0x20AC);
  EXPECT_EQ(back[2], 0xD83D);
  EXPECT_EQ(back[3], 0);
  EXPECT_EQ(back[4], 9);  // nothing after the zero unit
}

TEST(RawWide, CountLimitsWithoutTerminator) {
  uint8_t raw[6];
  memset(raw, 0xEE, sizeof(raw));
  WideToRaw(u"abc", raw, 2);
  EXPECT_EQ(raw[0], 'a');
  EXPECT_EQ(raw[2], 'b');
  EXPECT_EQ(raw[4], 0xEE);
}

}  // namespace
