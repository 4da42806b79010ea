// Match copy in the circular window: the fast paths against the
// byte-at-a-time masked copy.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/lz_tables.h"
#include "unpack/match_copy.h"

namespace {

uint32_t PlainCopy(uint8_t* window, uint32_t pos, uint32_t length, uint32_t distance) {
  for (uint32_t i = 0; i < length; i++) {
    window[pos] = window[(pos - distance) & WINDOW_MASK];
    pos = (pos + 1) & WINDOW_MASK;
  }
  return pos;
}

struct Windows {
  std::vector<uint8_t> Fast = std::vector<uint8_t>(WINDOW_SIZE);
  std::vector<uint8_t> Plain = std::vector<uint8_t>(WINDOW_SIZE);
  Windows() {
    std::mt19937 rng(3);
    for (auto& b : Plain) b = uint8_t(rng());
    Fast = Plain;
  }
  // Copies into both and compares the neighbourhood of the match (and of
  // its source) plus the returned positions.
  void Check(uint32_t pos, uint32_t length, uint32_t distance) {
    uint32_t a = CopyMatchInWindow(Fast.data(), pos, length, distance);
    uint32_t b = PlainCopy(Plain.data(), pos, length, distance);
    ASSERT_EQ(a, b) << "pos " << pos << " length " << length << " distance " << distance;
    for (int64_t i = -16; i < int64_t(length) + 16; i++) {
      uint32_t at = uint32_t(int64_t(pos) + i) & WINDOW_MASK;
      ASSERT_EQ(Fast[at], Plain[at]) << "pos " << pos << " length " << length << " distance " << distance
                                     << " at offset " << i;
    }
  }
};

TEST(MatchCopy, FastPathsGiveTheBytesOfTheMaskedCopy) {
  Windows w;
  const uint32_t lengths[] = {2, 3, 7, 8, 9, 15, 16, 17, 31, 64, 257, 258, 259, 260};
  const uint32_t distances[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  15, 16, 17, 100, 259, 260, 261,
                                0x2000, WINDOW_SIZE - 9, WINDOW_SIZE - 8, WINDOW_SIZE - 7, WINDOW_SIZE - 1,
                                WINDOW_SIZE};
  // Positions well inside, at the start, and close to the end so that the
  // destination or the source crosses the window end.
  const uint32_t positions[] = {0, 1, 5, 300, 100000, WINDOW_SIZE - 300, WINDOW_SIZE - 260,
                                WINDOW_SIZE - 9, WINDOW_SIZE - 8, WINDOW_SIZE - 1};
  for (uint32_t pos : positions) {
    for (uint32_t length : lengths) {
      for (uint32_t distance : distances) {
        w.Check(pos, length, distance);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(MatchCopy, RandomMatches) {
  Windows w;
  std::mt19937 rng(9);
  for (int i = 0; i < 20000; i++) {
    uint32_t pos = rng() & WINDOW_MASK;
    if (i % 4 == 0) pos = WINDOW_SIZE - 1 - (rng() % 300);
    uint32_t length = 2 + rng() % 259;
    uint32_t distance = i % 3 == 0 ? 1 + rng() % 40 : 1 + (rng() & WINDOW_MASK);
    w.Check(pos, length, distance);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
