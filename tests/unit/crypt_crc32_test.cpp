// CRC-32: the table path and the carry-less multiply path against a bitwise
// reference written straight from the polynomial, and against each other.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/cpu_features.h"
#include "crypt/crc32.h"

namespace {

// One bit at a time, no tables: the definition itself.
uint32_t BitwiseCrc(uint32_t crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  return v;
}

bool HavePclmul() { return CpuHasPclmul() && CpuHasSse41(); }
bool HaveNothing() { return true; }

using CrcFn = uint32_t (*)(uint32_t, const void*, size_t);

struct Path {
  const char* Name;
  CrcFn Fn;
  bool (*Available)();
};

const Path PATHS[] = {
    {"Crc32", Crc32, HaveNothing},
    {"Portable", Crc32Portable, HaveNothing},
    {"Pclmul", Crc32Pclmul, HavePclmul},
    {"VpclmulAvx512", Crc32VpclmulAvx512, CpuHasVpclmulAvx512},
};

TEST(Crc32, CheckValueOfDigitsOneToNine) {
  const char* digits = "123456789";
  for (const Path& path : PATHS) {
    if (!path.Available()) continue;
    EXPECT_EQ(path.Fn(0xFFFFFFFFu, digits, 9) ^ 0xFFFFFFFFu, 0xCBF43926u) << path.Name;
  }
}

TEST(Crc32, TableMatchesPolynomial) {
  InitCrcTable();
  for (uint32_t i = 0; i < 256; i++) {
    uint8_t b = uint8_t(i);
    // Entry i is the remainder of byte i from a zero start.
    EXPECT_EQ(Crc32Table[i], BitwiseCrc(0, &b, 1)) << i;
  }
  EXPECT_EQ(Crc32Table[128], 0xEDB88320u);
}

TEST(Crc32, EmptyInputReturnsStart) {
  uint8_t byte = 0x5A;
  for (uint32_t start : {0u, 1u, 0xFFFFFFFFu, 0x12345678u}) {
    EXPECT_EQ(Crc32(start, &byte, 0), start);
    EXPECT_EQ(Crc32(start, nullptr, 0), start);
    for (const Path& path : PATHS) {
      if (path.Available()) {
        EXPECT_EQ(path.Fn(start, &byte, 0), start) << path.Name;
      }
    }
  }
}

TEST(Crc32, BuildsTableWhenNotYetBuilt) {
  std::vector<uint8_t> data = Pattern(1000, 7);
  uint32_t expected = BitwiseCrc(0xFFFFFFFFu, data.data(), data.size());
  for (const Path& path : PATHS) {
    if (!path.Available()) continue;
    memset(Crc32Table, 0, sizeof(Crc32Table));
    EXPECT_EQ(path.Fn(0xFFFFFFFFu, data.data(), data.size()), expected) << path.Name;
    EXPECT_NE(Crc32Table[1], 0u) << path.Name;
  }
  uint32_t built[256];
  memcpy(built, Crc32Table, sizeof(built));
  InitCrcTable();  // again: harmless
  EXPECT_EQ(memcmp(built, Crc32Table, sizeof(built)), 0);
}

// Every length up to past several folding rounds, at every alignment, from a
// non-trivial start: the fast path's block loop, its 16-byte tail loop and
// the bytes left to the table all get exercised at each phase.
TEST(Crc32, AllPathsAgreeForEveryLengthAndAlignment) {
  std::vector<uint8_t> data = Pattern(600 + 16, 1);
  for (size_t align = 0; align < 16; align++) {
    for (size_t size = 0; size <= 600; size++) {
      const uint8_t* p = data.data() + align;
      uint32_t start = 0xFFFFFFFFu ^ uint32_t(size * 0x9E3779B9u);
      uint32_t expected = BitwiseCrc(start, p, size);
      for (const Path& path : PATHS) {
        if (!path.Available()) continue;
        ASSERT_EQ(path.Fn(start, p, size), expected)
            << path.Name << " size " << size << " align " << align;
      }
    }
  }
}

TEST(Crc32, LargeBuffersAgree) {
  std::vector<uint8_t> data = Pattern((4u << 20) + 77, 3);
  // The table path is checked bit by bit once; it then serves as the
  // reference for the larger and oddly placed buffers.
  EXPECT_EQ(Crc32Portable(0xFFFFFFFFu, data.data(), 1u << 20),
            BitwiseCrc(0xFFFFFFFFu, data.data(), 1u << 20));
  for (size_t size : {(size_t(4) << 20) + 77, size_t(65536 + 63), size_t(1) << 20}) {
    for (size_t offset : {size_t(0), size_t(5), size_t(77)}) {
      const uint8_t* p = data.data() + offset;
      uint32_t expected = Crc32Portable(0x0BADF00Du, p, size - offset);
      for (const Path& path : PATHS) {
        if (path.Available()) {
          EXPECT_EQ(path.Fn(0x0BADF00Du, p, size - offset), expected)
              << path.Name << " " << size << " " << offset;
        }
      }
    }
  }
  // All-zero and all-one data: the folding constants alone carry the result.
  for (uint8_t fill : {uint8_t(0), uint8_t(0xFF)}) {
    std::vector<uint8_t> flat(100000, fill);
    uint32_t expected = BitwiseCrc(0xFFFFFFFFu, flat.data(), flat.size());
    EXPECT_EQ(Crc32(0xFFFFFFFFu, flat.data(), flat.size()), expected) << int(fill);
    EXPECT_EQ(Crc32(0, flat.data(), flat.size()), BitwiseCrc(0, flat.data(), flat.size()));
  }
}

TEST(Crc32, ChainsAcrossEverySplitPoint) {
  std::vector<uint8_t> data = Pattern(700, 9);
  for (const Path& path : PATHS) {
    if (!path.Available()) continue;
    uint32_t whole = path.Fn(0xFFFFFFFFu, data.data(), data.size());
    for (size_t split = 0; split <= data.size(); split++) {
      uint32_t first = path.Fn(0xFFFFFFFFu, data.data(), split);
      ASSERT_EQ(path.Fn(first, data.data() + split, data.size() - split), whole)
          << path.Name << " split " << split;
    }
  }
}

TEST(Crc32, PortableOnlyHookStillGivesSameResult) {
  std::vector<uint8_t> data = Pattern(5000, 11);
  uint32_t fast = Crc32(0xFFFFFFFFu, data.data(), data.size());
  CpuSetPortableOnly(true);
  EXPECT_FALSE(CpuHasPclmul());
  EXPECT_FALSE(CpuHasVpclmulAvx512());
  uint32_t portable = Crc32(0xFFFFFFFFu, data.data(), data.size());
  CpuSetPortableOnly(false);
  EXPECT_EQ(fast, portable);
}

}  // namespace
