// The standard filters natively: the corner cases of each, and E8 and
// DELTA against byte code written here that does the same transform in the
// interpreter (its CRC matches no standard filter, so it is interpreted).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/cpu_features.h"
#include "tests/unit/unpack_audio_rule.h"
#include "tests/unit/unpack_filter_stream.h"
#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"

using namespace unpack_test;

namespace {

uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void Set32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Machine memory with a block at 0 and the fixed area as the scheduler
// leaves it (output position 0, output length = block length).
struct Memory {
  FilterVm Vm;
  uint32_t R[8] = {};
  explicit Memory(const Bytes& block, uint32_t length = 0) {
    Vm.AllocateMemory();
    if (!block.empty()) memcpy(Vm.Memory, block.data(), block.size());
    R[4] = length != 0 ? length : uint32_t(block.size());
    Set32(Vm.Memory + VM_GLOBAL_BASE + VM_FIXED_BLOCK_LENGTH, R[4]);
  }
  void Run(StandardFilter type) { RunStandardFilter(type, Vm.Memory, R); }
  uint32_t OutPos() const { return Get32(Vm.Memory + VM_GLOBAL_BASE + VM_FIXED_OUTPUT_POS); }
  uint32_t OutLen() const { return Get32(Vm.Memory + VM_GLOBAL_BASE + VM_FIXED_BLOCK_LENGTH); }
  Bytes At(uint32_t pos, uint32_t n) const { return Bytes(Vm.Memory + pos, Vm.Memory + pos + n); }
};

TEST(StandardFilters, E8Cases) {
  struct Case {
    const char* Name;
    StandardFilter Type;
    Bytes In;
    uint32_t FilePos;
    Bytes Out;
  } cases[] = {
      {"4 bytes: nothing examined", FILTER_E8, {0xE8, 0x05, 0, 0}, 0, {0xE8, 0x05, 0, 0}},
      {"not below 16 MB", FILTER_E8, {0xE8, 0, 0, 0, 0x10, 0, 0, 0, 0}, 0, {0xE8, 0, 0, 0, 0x10, 0, 0, 0, 0}},
      {"negative, sum negative", FILTER_E8, {0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0,
       {0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"absolute to relative", FILTER_E8, {0xE8, 0x05, 0, 0, 0, 0, 0, 0, 0}, 0, {0xE8, 0x04, 0, 0, 0, 0, 0, 0, 0}},
      {"negative, sum not negative", FILTER_E8, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0x10,
       {0xE8, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0}},
      {"file position counts", FILTER_E8, {0, 0xE8, 0x00, 0x01, 0, 0, 0, 0, 0}, 0x100,
       {0, 0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
      {"operand bytes skipped though unchanged", FILTER_E8, {0xE8, 0xE8, 0, 0, 0x10, 0xE8, 0x09, 0, 0, 0, 0, 0},
       0, {0xE8, 0xE8, 0, 0, 0x10, 0xE8, 0x03, 0, 0, 0, 0, 0}},
      {"opcode in the last 4 bytes not examined", FILTER_E8, {0, 0, 0, 0, 0, 0xE8, 9, 0, 0}, 0,
       {0, 0, 0, 0, 0, 0xE8, 9, 0, 0}},
      {"last examined opcode", FILTER_E8, {0, 0, 0, 0, 0xE8, 9, 0, 0, 0}, 0, {0, 0, 0, 0, 0xE8, 4, 0, 0, 0}},
      {"E8 leaves E9", FILTER_E8, {0xE9, 0x05, 0, 0, 0, 0, 0, 0, 0}, 0, {0xE9, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"E8E9 takes E9", FILTER_E8E9, {0xE9, 0x05, 0, 0, 0, 0, 0, 0, 0}, 0, {0xE9, 0x04, 0, 0, 0, 0, 0, 0, 0}},
      {"E8E9 takes E8", FILTER_E8E9, {0xE8, 0x05, 0, 0, 0, 0, 0, 0, 0}, 0, {0xE8, 0x04, 0, 0, 0, 0, 0, 0, 0}},
      {"E8E9 leaves EA and E0", FILTER_E8E9, {0xEA, 0x05, 0, 0, 0, 0xE0, 0x05, 0, 0, 0}, 0,
       {0xEA, 0x05, 0, 0, 0, 0xE0, 0x05, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Memory m(c.In);
    m.R[6] = c.FilePos;
    m.Run(c.Type);
    EXPECT_EQ(m.At(0, uint32_t(c.In.size())), c.Out) << c.Name;
    EXPECT_EQ(m.OutPos(), 0u) << c.Name;
  }
  // A block at the limit is not processed, one below it is.
  for (uint32_t length : {0x3C000u, 0x3BFFFu}) {
    Bytes in(length, 0);
    in[0] = 0xE8;
    in[1] = 5;
    Memory m(in);
    m.Run(FILTER_E8);
    EXPECT_EQ(m.Vm.Memory[1], length == 0x3C000 ? 5 : 4) << length;
  }
}

// An opcode at every position and alignment of the word scan: its zero
// operand changes exactly when the opcode lies before the last 4 bytes.
TEST(StandardFilters, E8ScanFindsEveryPosition) {
  for (uint32_t length = 5; length < 40; length++) {
    for (uint32_t at = 0; at < length; at++) {
      Bytes in(length, 0);
      in[at] = 0xE8;
      Memory m(in);
      m.Run(FILTER_E8);
      Bytes expect = in;
      if (at + 4 < length) Set32(expect.data() + at + 1, 0u - (at + 1));
      EXPECT_EQ(m.At(0, length), expect) << length << " " << at;
    }
  }
}

TEST(StandardFilters, Delta) {
  {
    Memory m(Bytes{1, 1, 1});
    m.R[0] = 1;
    m.Run(FILTER_DELTA);
    EXPECT_EQ(m.At(3, 3), (Bytes{0xFF, 0xFE, 0xFD}));
    EXPECT_EQ(m.OutPos(), 3u);
    EXPECT_EQ(m.OutLen(), 3u);
  }
  {
    // Two channels stored one after the other, interleaved on output.
    Memory m(Bytes{0xFF, 0xFF, 0xFF, 0xF6, 0xF6, 0xF6});
    m.R[0] = 2;
    m.Run(FILTER_DELTA);
    EXPECT_EQ(m.At(6, 6), (Bytes{1, 10, 2, 20, 3, 30}));
  }
  {
    // More channels than bytes: one byte each.
    Memory m(Bytes{0xFF, 0xFE, 0xFD});
    m.R[0] = 1000000;
    m.Run(FILTER_DELTA);
    EXPECT_EQ(m.At(3, 3), (Bytes{1, 2, 3}));
  }
  {
    // Too long to process: the output position is still set; the output is
    // what memory holds behind the block.
    Bytes in(0x1E000, 1);
    Memory m(in);
    m.Vm.Memory[0x1E000] = 0x99;
    m.R[0] = 1;
    m.Run(FILTER_DELTA);
    EXPECT_EQ(m.OutPos(), 0x1E000u);
    EXPECT_EQ(m.Vm.Memory[0x1E000], 0x99);
  }
  {
    // No channels: nothing written.
    Memory m(Bytes{5, 5});
    m.Vm.Memory[2] = 0x42;
    m.R[0] = 0;
    m.Run(FILTER_DELTA);
    EXPECT_EQ(m.Vm.Memory[2], 0x42);
    EXPECT_EQ(m.OutPos(), 2u);
  }
}

// Worked by hand: rows of two pixels (row parameter 9: the upper neighbour
// 6 bytes back), channel 0 predicted from above at i = 9, channel 1 from
// the upper left at i = 10, channel 2 from the left throughout.
TEST(StandardFilters, Rgb) {
  const Bytes in = {246, 166, 88, 1, 196, 216, 90, 2, 0, 0, 0, 3};
  {
    Memory m(in);
    m.R[0] = 9;
    m.R[1] = 100;  // no colour correction within the block
    m.Run(FILTER_RGB);
    EXPECT_EQ(m.At(12, 12), (Bytes{10, 60, 0, 100, 100, 0, 12, 10, 0, 99, 58, 253}));
    EXPECT_EQ(m.OutPos(), 12u);
  }
  {
    // The green byte added to red and blue, after all three channels.
    Memory m(in);
    m.R[0] = 9;
    m.R[1] = 0;
    m.Run(FILTER_RGB);
    EXPECT_EQ(m.At(12, 12), (Bytes{70, 60, 60, 200, 100, 100, 22, 10, 10, 157, 58, 55}));
  }
  {
    // First row only (the neighbours lie before the block): left prediction.
    Memory m(Bytes{0xFF, 0xFE, 0xFD, 0xFF, 0xFE, 0xFD});
    m.R[0] = 100;
    m.R[1] = 1000;
    m.Run(FILTER_RGB);
    EXPECT_EQ(m.At(6, 6), (Bytes{1, 3, 2, 3, 4, 5}));
  }
  {
    // A negative colour start does nothing but set the position; a row
    // parameter below 3 reads ahead, inside the memory.
    Memory m(Bytes{1, 2, 3});
    m.Vm.Memory[3] = 0x77;
    m.R[0] = 0;
    m.R[1] = uint32_t(-1);
    m.Run(FILTER_RGB);
    EXPECT_EQ(m.Vm.Memory[3], 0x77);
    EXPECT_EQ(m.OutPos(), 3u);
    Memory n(Bytes(30, 7));
    n.R[0] = 0x80000001u;
    n.Run(FILTER_RGB);
    EXPECT_EQ(n.OutPos(), 30u);
  }
}

// The rule as written, channel after channel, byte by byte: the native
// filter decodes whole pixels side by side when rows are whole pixels, and
// must give the same bytes for every row parameter.
void RgbByTheRule(std::vector<uint8_t>& m, int32_t length, int32_t r0, int32_t r1) {
  int64_t w = int64_t(r0) - 3;
  size_t j = 0;
  auto D = [&](int64_t i) -> uint8_t& { return m[size_t((length + i) & VM_MEMORY_MASK)]; };
  for (int c = 0; c < 3; c++) {
    int prev = 0;
    for (int64_t i = c; i < length; i += 3) {
      int prediction = prev;
      if (i - w >= 3) {
        int up = D(i - w), ul = D(i - w - 3);
        int pr = prev + up - ul;
        int pa = std::abs(pr - prev), pb = std::abs(pr - up), pc = std::abs(pr - ul);
        prediction = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? up : ul);
      }
      prev = (prediction - m[j++]) & 0xFF;
      D(i) = uint8_t(prev);
    }
  }
  for (int64_t i = r1; i < length - 2; i += 3) {
    uint8_t g = D(i + 1);
    D(i) = uint8_t(D(i) + g);
    D(i + 2) = uint8_t(D(i + 2) + g);
  }
}

TEST(StandardFilters, RgbEqualsTheRuleForEveryRowParameter) {
  std::mt19937 rng(4);
  for (int32_t r0 : {0, 1, 2, 3, 4, 5, 6, 7, 9, 12, 30, 31, 32, 33, 300, 0x7FFFFFFF, -5}) {
    for (int32_t length : {0, 1, 2, 3, 4, 5, 17, 100, 101, 3001}) {
      Bytes block = Bytes(size_t(length));
      for (uint8_t& b : block) b = uint8_t(rng() % 7 ? rng() % 8 : rng());
      Memory m(block, uint32_t(length));
      for (uint32_t i = 0; i < 64; i++) m.Vm.Memory[uint32_t(length) + i] = uint8_t(i * 13);  // behind the block
      std::vector<uint8_t> want(m.Vm.Memory, m.Vm.Memory + VM_MEMORY_SIZE);
      int32_t r1 = int32_t(rng() % 4);
      RgbByTheRule(want, length, r0, r1);
      m.R[0] = uint32_t(r0);
      m.R[1] = uint32_t(r1);
      m.Run(FILTER_RGB);
      EXPECT_TRUE(std::equal(want.begin(), want.begin() + 2 * length, m.Vm.Memory)) << r0 << " " << length;
    }
  }
}

// Worked by hand: a channel of constant differences -16 rises by 16 a byte
// while the weights are 0; at the 33rd byte the weights adapt (K1 + 1,
// whose error sum was the smallest) and the 34th byte is predicted 2
// higher. A second channel of zeros stays zero.
TEST(StandardFilters, AudioAdaptsEvery32Bytes) {
  Bytes in(68, 0);
  for (int i = 0; i < 34; i++) in[size_t(i)] = 0xF0;
  Memory m(in);
  m.R[0] = 2;
  m.Run(FILTER_AUDIO);
  Bytes out = m.At(68, 68);
  for (int n = 0; n <= 32; n++) {
    EXPECT_EQ(out[size_t(2 * n)], uint8_t(16 * (n + 1))) << n;
    EXPECT_EQ(out[size_t(2 * n + 1)], 0) << n;
  }
  EXPECT_EQ(out[66], 34);
  EXPECT_EQ(m.OutPos(), 68u);
}

// The rule (tests/unit/unpack_audio_rule.h) on the block at the front of m,
// its output behind the block, as the native filter leaves it.
void AudioByTheRuleInPlace(std::vector<uint8_t>& m, int32_t length, int32_t channels) {
  Bytes out = unpack_test::AudioByTheRule(m.data(), length, channels);
  if (channels > 0) std::copy(out.begin(), out.end(), m.begin() + length);
}

// The rule against the native filter for channel counts and lengths around
// its limits.
TEST(StandardFilters, AudioEqualsTheRuleForEveryChannelCount) {
  std::mt19937 rng(5);
  for (int32_t channels : {1, 2, 3, 4, 7, 8, 9, 16, 33}) {
    for (int32_t length : {1, 2, 7, 8, 9, 63, 64, 65, 1000, 4099}) {
      Bytes block = Bytes(size_t(length));
      // A slow wave with noise: the weights have something to adapt to.
      for (int32_t i = 0; i < length; i++) block[size_t(i)] = uint8_t(int(40 * std::sin(i / 9.0)) + int(rng() % 5));
      Memory m(block);
      std::vector<uint8_t> want(m.Vm.Memory, m.Vm.Memory + 2 * size_t(length));
      AudioByTheRuleInPlace(want, length, channels);
      m.R[0] = uint32_t(channels);
      m.Run(FILTER_AUDIO);
      EXPECT_TRUE(std::equal(want.begin() + length, want.end(), m.Vm.Memory + length)) << channels << " " << length;
    }
  }
}

// Source blocks of several kinds, for the comparisons below: noise, smooth
// ramps and waves (the predictors' real inputs, with many ties between
// neighbours), a constant, and the extremes 0x7F and 0x80 alternating (the
// largest audio error sums) or 0x00 and 0xFF.
enum class Kind { NOISE, SMOOTH, CONSTANT, EXTREMES };

Bytes MakeBlock(Kind kind, size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    switch (kind) {
      case Kind::NOISE: b[i] = uint8_t(rng()); break;
      case Kind::SMOOTH: b[i] = uint8_t(int(60 * std::sin(double(i) / 50.0)) + int(i / 7) + int(rng() % 3)); break;
      case Kind::CONSTANT: b[i] = 0x80; break;
      case Kind::EXTREMES: b[i] = (i / 3 + rng() % 2) % 2 ? 0x7F : 0x80; break;
    }
  }
  return b;
}

// Machine memory as the scheduler may leave it: the block at 0 and noise
// behind it (a chain of RGB rows that are not whole pixels reads bytes of
// a later channel before that channel is written).
void NoiseBehind(Memory& m, uint32_t length, std::mt19937& rng) {
  for (uint32_t i = length; i < 2 * length + 8 && i < VM_MEMORY_SIZE; i++) m.Vm.Memory[i] = uint8_t(rng());
}

// RGB against the rule for long blocks and the row lengths of real images
// (rows of whole pixels: planned stretches; rows of 4-byte pixels: chains
// delayed against each other), blocks at the length limit and colour
// starts anywhere, on every kind of data; and the same without vector
// registers (no planning).
TEST(StandardFilters, RgbEqualsTheRuleOnImageSizedBlocks) {
  std::mt19937 rng(41);
  const int32_t rows[] = {27, 30, 33, 3 * 640 + 3, 4 * 640 + 3, 3 * 101 + 5, 4 * 100 + 3, 3 * 7 + 1};
  const uint32_t lengths[] = {7777, 0x1DFFF, 0x1E000};
  const int32_t colourStarts[] = {0, 1, 2, 4001, 0x1DFFD, 0x7FFFFFFF};
  int pick = 0;
  for (bool portable : {false, true}) {
    CpuSetPortableOnly(portable);
    for (Kind kind : {Kind::NOISE, Kind::SMOOTH, Kind::CONSTANT, Kind::EXTREMES}) {
      for (int32_t r0 : rows) {
        for (uint32_t length : lengths) {
          Bytes block = MakeBlock(kind, length, rng);
          Memory m(block, length);
          NoiseBehind(m, length, rng);
          std::vector<uint8_t> want(m.Vm.Memory, m.Vm.Memory + VM_MEMORY_SIZE);
          int32_t r1 = colourStarts[pick++ % 6];
          if (length < 0x1E000) RgbByTheRule(want, int32_t(length), r0, r1);
          m.R[0] = uint32_t(r0);
          m.R[1] = uint32_t(r1);
          m.Run(FILTER_RGB);
          EXPECT_TRUE(std::equal(want.begin(), want.begin() + 2 * length, m.Vm.Memory))
              << "kind " << int(kind) << ", row parameter " << r0 << ", length " << length << ", colour start " << r1
              << (portable ? ", portable" : "");
          EXPECT_EQ(m.OutPos(), length);
        }
      }
    }
  }
  CpuSetPortableOnly(false);
}

// AUDIO against the rule: channel counts that the side-by-side groups
// split differently (1 to 5, and beyond a group of four), counts beyond
// the length and below 1, lengths around the weights' stretches and at the
// limit, on every kind of data; and the same through the portable sums.
TEST(StandardFilters, AudioEqualsTheRuleOnEveryKindOfData) {
  std::mt19937 rng(43);
  const int32_t channelCounts[] = {1, 2, 3, 4, 5, 7, 9, 32, 33, 0, -1, INT32_MIN, 40000};
  const uint32_t lengths[] = {1, 31, 32, 33, 65, 97, 4099, 0x1DFFF, 0x1E000};
  for (bool portable : {false, true}) {
    CpuSetPortableOnly(portable);
    for (Kind kind : {Kind::NOISE, Kind::SMOOTH, Kind::CONSTANT, Kind::EXTREMES}) {
      for (int32_t channels : channelCounts) {
        for (uint32_t length : lengths) {
          Bytes block = MakeBlock(kind, length, rng);
          Memory m(block, length);
        NoiseBehind(m, length, rng);
          std::vector<uint8_t> want(m.Vm.Memory, m.Vm.Memory + 2 * size_t(length));
          if (length < 0x1E000) AudioByTheRuleInPlace(want, int32_t(length), channels);
          m.R[0] = uint32_t(channels);
          m.Run(FILTER_AUDIO);
          EXPECT_TRUE(std::equal(want.begin() + length, want.end(), m.Vm.Memory + length))
              << "kind " << int(kind) << ", channels " << channels << ", length " << length
              << (portable ? ", portable" : "");
          EXPECT_EQ(m.OutPos(), length);
        }
      }
    }
  }
  CpuSetPortableOnly(false);
}

TEST(StandardFilters, Upcase) {
  {
    Memory m(Bytes{'a', 2, 'b', 2, 2, 'c'});
    m.Run(FILTER_UPCASE);
    EXPECT_EQ(m.OutPos(), 6u);
    ASSERT_EQ(m.OutLen(), 4u);
    EXPECT_EQ(m.At(6, 4), (Bytes{'a', 'B', 2, 'c'}));
  }
  {
    // An escape as the last byte takes the first output byte as its partner.
    Memory m(Bytes{'a', 2});
    m.Run(FILTER_UPCASE);
    ASSERT_EQ(m.OutLen(), 2u);
    EXPECT_EQ(m.At(2, 2), (Bytes{'a', 'A'}));
  }
  {
    // ... or, with no output yet, whatever memory holds there.
    Memory m(Bytes{2});
    m.Vm.Memory[1] = 'c';
    m.Run(FILTER_UPCASE);
    ASSERT_EQ(m.OutLen(), 1u);
    EXPECT_EQ(m.Vm.Memory[1], 'C');
  }
  {
    // Too long: the block passes unchanged.
    Memory m(Bytes(0x1E000, 2));
    m.Run(FILTER_UPCASE);
    EXPECT_EQ(m.OutPos(), 0u);
    EXPECT_EQ(m.OutLen(), 0x1E000u);
  }
}

// UPCASE against the rule as written, byte by byte, over blocks with
// escapes dense and sparse (and escapes as the last byte): the memory behind
// the output must stay as it was.
TEST(StandardFilters, UpcaseEqualsTheRule) {
  std::mt19937 rng(47);
  for (uint32_t density : {2u, 5u, 23u, 200u}) {
    for (uint32_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 1000u, 0x1DFFFu}) {
      Bytes block(length);
      for (uint8_t& b : block) b = rng() % density == 0 ? 2 : uint8_t('a' + rng() % 26);
      if (length % 3 == 0) block[length - 1] = 2;
      Memory m(block, length);
      NoiseBehind(m, length, rng);
      std::vector<uint8_t> want(m.Vm.Memory, m.Vm.Memory + 2 * size_t(length) + 8);
      uint32_t s = 0, d = length;
      while (s < length) {
        uint8_t b = want[s++];
        if (b == 2) {
          b = want[s++];
          if (b != 2) b = uint8_t(b - 32);
        }
        want[d++] = b;
      }
      m.Run(FILTER_UPCASE);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), m.Vm.Memory)) << density << " " << length;
      EXPECT_EQ(m.OutLen(), d - length) << density << " " << length;
    }
  }
}

void SetBits(Bytes& b, uint32_t bit, uint32_t n, uint32_t v) {
  for (uint32_t i = 0; i < n; i++) {
    uint32_t k = bit + i;
    b[k / 8] = uint8_t((b[k / 8] & ~(1u << (k % 8))) | (((v >> i) & 1u) << (k % 8)));
  }
}
uint32_t GetBits(const Bytes& b, uint32_t bit, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; i++) v |= uint32_t((b[(bit + i) / 8] >> ((bit + i) % 8)) & 1) << i;
  return v;
}

// Bundles with template 16 (slot 2 a branch slot) and 22 (slots 0, 1, 2):
// a branch (opcode 5) has its target made relative to the bundle number.
TEST(StandardFilters, Itanium) {
  Bytes in(48, 0xA5);
  in[0] = uint8_t((in[0] & 0xE0) | 16);
  SetBits(in, 87 + 37, 4, 5);
  SetBits(in, 87 + 13, 20, 0x12345);
  SetBits(in, 5 + 37, 4, 5);  // slot 0: not a branch slot in template 16
  SetBits(in, 5 + 13, 20, 0x11111);
  in[16] = uint8_t((in[16] & 0xE0) | 22);
  SetBits(in, 128 + 5 + 37, 4, 5);
  SetBits(in, 128 + 5 + 13, 20, 0x00001);
  SetBits(in, 128 + 46 + 37, 4, 4);  // slot 1: another opcode
  SetBits(in, 128 + 46 + 13, 20, 0x22222);
  in[32] = uint8_t((in[32] & 0xE0) | 16);  // third bundle: beyond L - 21
  SetBits(in, 256 + 87 + 37, 4, 5);
  SetBits(in, 256 + 87 + 13, 20, 0x33333);
  Memory m(in, 38);
  m.R[6] = 0x35;  // bundle number 3 at the block's start
  m.Run(FILTER_ITANIUM);
  Bytes out = m.At(0, 48);
  EXPECT_EQ(GetBits(out, 87 + 13, 20), 0x12342u);
  EXPECT_EQ(GetBits(out, 5 + 13, 20), 0x11111u);
  EXPECT_EQ(GetBits(out, 128 + 5 + 13, 20), 0xFFFFDu) << "bundle 4, wrapped in 20 bits";
  EXPECT_EQ(GetBits(out, 128 + 46 + 13, 20), 0x22222u);
  EXPECT_EQ(GetBits(out, 256 + 87 + 13, 20), 0x33333u);
  // Nothing else changed.
  Bytes back = out;
  SetBits(back, 87 + 13, 20, 0x12345);
  SetBits(back, 128 + 5 + 13, 20, 0x00001);
  EXPECT_EQ(back, in);
}

// --- the interpreter and the natives agree --------------------------------

// E8 as byte code, byte by byte: R4 length, R6 file position, in place.
Bytes E8Program() {
  const uint32_t loop = 7, neg = 22, store = 26, skip = 27, end = 1000;
  Assembler a;
  a.Op(VM_CMP, Reg(4), Int(4)).Op(VM_JB, To(end));                 // 0, 1
  a.Op(VM_CMP, Reg(4), Int(0x3C000)).Op(VM_JAE, To(end));          // 2, 3
  a.Op(VM_MOV, Reg(0), Reg(4)).Op(VM_SUB, Reg(0), Int(4));         // 4, 5: opcodes before L - 4
  a.Op(VM_MOV, Reg(1), Int(0));                                    // 6: p
  a.Op(VM_CMP, Reg(1), Reg(0)).Op(VM_JAE, To(end));                // 7, 8
  a.Op(VM_MOVZX, Reg(2), Mem(1)).Op(VM_INC, Reg(1));               // 9, 10
  a.Op(VM_CMP, Reg(2), Int(0xE8)).Op(VM_JNZ, To(loop));            // 11, 12
  a.Op(VM_MOV, Reg(3), Reg(1)).Op(VM_ADD, Reg(3), Reg(6));         // 13, 14: offset
  a.Op(VM_MOV, Reg(2), Mem(1));                                    // 15: operand
  a.Op(VM_CMP, Reg(2), Int(0)).Op(VM_JS, To(neg));                 // 16, 17
  a.Op(VM_CMP, Reg(2), Int(0x1000000)).Op(VM_JAE, To(skip));       // 18, 19
  a.Op(VM_SUB, Reg(2), Reg(3)).Op(VM_JMP, To(store));              // 20, 21
  a.Op(VM_MOV, Reg(5), Reg(2)).Op(VM_ADD, Reg(5), Reg(3));         // 22, 23: neg
  a.Op(VM_JS, To(skip)).Op(VM_ADD, Reg(2), Int(0x1000000));        // 24, 25
  a.Op(VM_MOV, Mem(1), Reg(2));                                    // 26: store
  a.Op(VM_ADD, Reg(1), Int(4)).Op(VM_JMP, To(loop));               // 27, 28: skip
  return a.Finish();
}

// DELTA as byte code: R0 channels, R4 length, output behind the block.
Bytes DeltaProgram() {
  const uint32_t loopc = 7, loopd = 12, nextc = 19, end = 1000;
  Assembler a;
  a.Op(VM_MOV, Abs(VM_GLOBAL_BASE + VM_FIXED_OUTPUT_POS), Reg(4));  // 0
  a.Op(VM_CMP, Reg(4), Int(0x1E000)).Op(VM_JAE, To(end));           // 1, 2
  a.Op(VM_MOV, Reg(3), Reg(4)).Op(VM_ADD, Reg(3), Reg(4));          // 3, 4: 2L
  a.Op(VM_MOV, Reg(1), Int(0)).Op(VM_MOV, Reg(2), Int(0));          // 5, 6: source, channel
  a.Op(VM_CMP, Reg(2), Reg(0)).Op(VM_JAE, To(end));                 // 7, 8
  a.Op(VM_MOV, Reg(5), Int(0));                                     // 9: prev
  a.Op(VM_MOV, Reg(6), Reg(4)).Op(VM_ADD, Reg(6), Reg(2));          // 10, 11: d
  a.Op(VM_CMP, Reg(6), Reg(3)).Op(VM_JAE, To(nextc));               // 12, 13
  a.OpB(VM_SUB, Reg(5), Mem(1)).OpB(VM_MOV, Mem(6), Reg(5));        // 14, 15
  a.Op(VM_INC, Reg(1)).Op(VM_ADD, Reg(6), Reg(0));                  // 16, 17
  a.Op(VM_JMP, To(loopd));                                          // 18
  a.Op(VM_INC, Reg(2)).Op(VM_JMP, To(loopc));                       // 19, 20
  return a.Finish();
}

struct Result {
  uint32_t Pos, Size;
  Bytes Out;
};

Result RunCode(const Bytes& code, const Bytes& block, uint32_t r0, uint32_t r6) {
  FilterVm vm;
  vm.AllocateMemory();
  FilterProgram p;
  vm.Compile(code.data(), uint32_t(code.size()), p);
  if (!block.empty()) memcpy(vm.Memory, block.data(), block.size());
  p.InitRegs[0] = r0;
  p.InitRegs[3] = VM_GLOBAL_BASE;
  p.InitRegs[4] = uint32_t(block.size());
  p.InitRegs[6] = r6;
  p.GlobalArea.assign(VM_FIXED_AREA, 0);
  Set32(p.GlobalArea.data() + VM_FIXED_BLOCK_LENGTH, uint32_t(block.size()));
  vm.RunProgram(p);
  return {p.OutputPos, p.OutputSize, Bytes(vm.Memory + p.OutputPos, vm.Memory + p.OutputPos + p.OutputSize)};
}

TEST(StandardFilters, NativeE8AndDeltaEqualTheirByteCode) {
  const Bytes e8 = E8Program(), delta = DeltaProgram();
  ASSERT_EQ(FindStandardFilter(uint32_t(e8.size()), CodeCrc(e8)), FILTER_NONE);
  ASSERT_EQ(FindStandardFilter(uint32_t(delta.size()), CodeCrc(delta)), FILTER_NONE);
  const Bytes e8Native = StandardCode(FILTER_E8), deltaNative = StandardCode(FILTER_DELTA);
  std::mt19937 rng(29);
  const uint32_t lengths[] = {0, 3, 4, 5, 8, 9, 17, 100, 1023, 4096, 65535, 0x3BFFF, 0x3C000};
  for (uint32_t length : lengths) {
    for (uint32_t density : {5u, 300u}) {
    Bytes block(length);
    for (uint8_t& b : block) {
      uint32_t r = rng();
      // Opcodes dense or sparse; operands small, large and negative.
      b = r % density == 0 ? 0xE8 : r % 7 == 0 ? 0xFF : r % 3 == 0 ? 0 : uint8_t(0x80 + (r >> 8) % 0x60);
    }
    for (uint32_t filePos : {0u, 1u, 0x7FFFFF00u, 0xFFFFFFF0u, uint32_t(rng())}) {
      Result want = RunCode(e8, block, 0, filePos);
      Result got = RunCode(e8Native, block, 0, filePos);
      EXPECT_EQ(got.Pos, want.Pos) << length;
      EXPECT_EQ(got.Size, want.Size) << length;
      EXPECT_TRUE(got.Out == want.Out) << "E8, length " << length << ", file position " << filePos;
    }
    if (length < 0x20000) {
      for (uint32_t channels : {1u, 2u, 3u, 4u, 7u, 32u}) {
        Result want = RunCode(delta, block, channels, 0);
        Result got = RunCode(deltaNative, block, channels, 0);
        EXPECT_EQ(got.Pos, want.Pos) << length;
        EXPECT_EQ(got.Size, want.Size) << length;
        EXPECT_TRUE(got.Out == want.Out) << "DELTA, length " << length << ", channels " << channels;
      }
    }
    }
  }
}

}  // namespace
