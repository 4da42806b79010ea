// Bit reader and Huffman decode tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/unit/unpack_stream_builder.h"
#include "unpack/bit_reader.h"
#include "unpack/huffman.h"

using unpack_test::BitWriter;
using unpack_test::CodeSet;

namespace {

// A reader over the given bytes (followed by zeros for the look-ahead),
// positioned at bit `skip`.
struct LoadedReader {
  std::vector<uint8_t> Data;
  BitReader Reader;
  LoadedReader(const std::vector<uint8_t>& bytes, int skip = 0) : Data(bytes) {
    Data.resize(bytes.size() + 2 * sizeof(BitWord), 0);
    Reader.Start(Data.data(), skip / 8, uint32_t(skip % 8));
  }
  int BitsConsumed() const { return int(Reader.Consumed()); }
};

TEST(BitReader, Peek16TakesTheNextSixteenBitsOfThreeBytes) {
  std::vector<uint8_t> bytes = {0xA5, 0x3C, 0xF1, 0x7E, 0x00};
  LoadedReader r(bytes);
  EXPECT_EQ(r.Reader.Peek16(), 0xA53Cu);  // bit 0: bytes p and p+1
  r.Reader.Skip(7);
  // Last bit of 0xA5, all of 0x3C, top 7 bits of 0xF1.
  EXPECT_EQ(r.Reader.Peek16(), ((0xA5u & 1) << 15) | (0x3Cu << 7) | (0xF1u >> 1));
  EXPECT_EQ(r.BitsConsumed(), 7);

  // Against the three-byte definition at every bit position of a random
  // buffer, reached by a start there and by skips and fills from the start.
  std::mt19937 rng(7);
  std::vector<uint8_t> data(60);
  for (auto& b : data) b = uint8_t(rng());
  LoadedReader walked(data);
  for (int bit = 0; bit < 8 * 57; bit++) {
    LoadedReader started(data, bit);
    uint32_t p = uint32_t(bit / 8);
    uint32_t v = (uint32_t(data[p]) << 16 | uint32_t(data[p + 1]) << 8 | data[p + 2]) >> (8 - bit % 8);
    ASSERT_EQ(started.Reader.Peek16(), v & 0xFFFF) << "bit " << bit;
    ASSERT_EQ(started.Reader.BytePos(), int32_t(p));
    ASSERT_EQ(started.Reader.BitPos(), uint32_t(bit % 8));
    walked.Reader.Fill();
    ASSERT_EQ(walked.Reader.Peek16(), v & 0xFFFF) << "bit " << bit << " after skips";
    walked.Reader.Skip(1);
  }
}

TEST(BitReader, SkipReadAndAlign) {
  LoadedReader r({0xFF, 0x00, 0xFF, 0x00});
  r.Reader.Skip(5);
  r.Reader.Fill();
  r.Reader.Skip(16);  // from bit 5: two bytes on, still at bit 5
  EXPECT_EQ(r.Reader.BytePos(), 2);
  EXPECT_EQ(r.Reader.BitPos(), 5u);
  r.Reader.Skip(0);
  EXPECT_EQ(r.BitsConsumed(), 21);
  EXPECT_EQ(r.Reader.TakeBits(3), 0x7u);  // last three bits of 0xFF
  EXPECT_EQ(r.Reader.BitPos(), 0u);
  r.Reader.AlignToByte();  // already aligned: no move
  EXPECT_EQ(r.BitsConsumed(), 24);
  r.Reader.Skip(1);
  r.Reader.AlignToByte();
  EXPECT_EQ(r.BitsConsumed(), 32);
}

TEST(BitReader, ReadNumberForms) {
  struct Case {
    std::vector<std::pair<uint32_t, int>> Fields;  // (value, bits) written in order
    uint32_t Expected;
    int Consumed;
  };
  const Case cases[] = {
      {{{0, 2}, {0xB, 4}}, 11, 6},                          // 00 + 4 bits
      {{{1, 2}, {0x13, 8}}, 0x13, 10},                      // 01 + 8 bits, top nibble non-zero
      {{{1, 2}, {0xF0, 8}}, 0xF0, 10},
      {{{1, 2}, {0, 4}, {0x03, 8}}, 0xFFFFFF03u, 14},       // 01 0000: negative
      {{{1, 2}, {0, 4}, {0xFF, 8}}, 0xFFFFFFFFu, 14},
      {{{2, 2}, {0xBEEF, 16}}, 0xBEEF, 18},                 // 10 + 16 bits
      {{{3, 2}, {0x1234, 16}, {0x5678, 16}}, 0x12345678u, 34},  // 11 + high, low
  };
  for (const Case& c : cases) {
    for (int offset = 0; offset < 8; offset++) {
      BitWriter w;
      w.Put(0x55, offset);  // filler before the number
      for (auto [value, bits] : c.Fields) w.Put(value, bits);
      w.Put(0x3FF, 10);  // a trailing marker
      LoadedReader r(w.Bytes, offset);
      EXPECT_EQ(r.Reader.ReadNumber(), c.Expected) << std::hex << c.Expected << " at offset " << offset;
      EXPECT_EQ(r.BitsConsumed() - offset, c.Consumed);
      EXPECT_EQ(r.Reader.TakeBits(10), 0x3FFu);
    }
  }
}

// The decode as the format defines it, without the direct table: the code
// length is the smallest L with (next 16 bits, bit 0 cleared) < Limits[L],
// 15 when none below 15 is; the index past the alphabet means index 0.
struct PlainResult {
  uint32_t Symbol;
  uint32_t Length;
};
PlainResult PlainDecode(const HuffTable& t, uint32_t peek) {
  uint32_t b = peek & 0xFFFE;
  uint32_t length = 1;
  while (length < 15 && b >= t.Limits[length]) length++;
  uint32_t n = t.FirstIndex[length] + ((b - t.Limits[length - 1]) >> (16 - length));
  if (n >= t.SymbolCount) n = 0;
  return {t.Symbols[n], length};
}

// Decodes a table at every 16-bit input (each followed by a marker byte)
// and compares the fast decode with the plain one.
void ExpectSameAsPlain(const HuffTable& t, const char* what) {
  BitReader reader;
  uint8_t buffer[3 + 2 * sizeof(BitWord)] = {};
  for (uint32_t peek = 0; peek < 0x10000; peek++) {
    for (uint32_t bitPos : {0u, 3u}) {
      // Place the 16 bits at bit position bitPos of byte 0.
      uint32_t v = peek << (8 - bitPos);
      buffer[0] = uint8_t(v >> 16);
      buffer[1] = uint8_t(v >> 8);
      buffer[2] = uint8_t(v);
      reader.Start(buffer, 0, bitPos);
      PlainResult plain = PlainDecode(t, peek);
      uint32_t symbol = t.Decode(reader);
      uint32_t consumed = reader.Consumed() - bitPos;
      if (symbol != plain.Symbol || consumed != plain.Length) {
        ADD_FAILURE() << what << ": input " << std::hex << peek << " gives symbol " << std::dec << symbol
                      << " in " << consumed << " bits, plain " << plain.Symbol << " in " << plain.Length;
        return;
      }
    }
  }
}

TEST(HuffTable, AllZeroLengthsDecodeSymbolZeroInFifteenBits) {
  std::vector<uint8_t> zeros(20, 0);
  HuffTable t;
  t.Build(zeros.data(), 20);
  for (std::vector<uint8_t> input : {std::vector<uint8_t>{0, 0, 0}, {0xFF, 0xFF, 0xFF}, {0x81, 0x42, 0x00}}) {
    LoadedReader r(input);
    EXPECT_EQ(t.Decode(r.Reader), 0u);
    EXPECT_EQ(r.BitsConsumed(), 15);
  }
  HuffTable cleared;
  cleared.Clear();
  LoadedReader r({0x12, 0x34, 0x56});
  EXPECT_EQ(cleared.Decode(r.Reader), 0u);
  EXPECT_EQ(r.BitsConsumed(), 15);
}

TEST(HuffTable, SingleCodeOfLengthOne) {
  std::vector<uint8_t> lengths(20, 0);
  lengths[7] = 1;
  HuffTable t;
  t.Build(lengths.data(), 20);
  {
    LoadedReader r({0x7F, 0xFF, 0xFF});  // next bit 0
    EXPECT_EQ(t.Decode(r.Reader), 7u);
    EXPECT_EQ(r.BitsConsumed(), 1);
  }
  // A 1 bit: 15 bits consumed, index N = 1 + ((B - 0x8000) >> 1), where
  // index 1..19 is an unfilled entry (symbol 0) and 20 on wraps to index 0.
  struct Case {
    uint32_t Peek;
    uint32_t Symbol;
  };
  for (Case c : {Case{0x8000, 0}, Case{0x8001, 0}, Case{0x8024, 0}, Case{0x8025, 0}, Case{0x8026, 7},
                 Case{0xFFFF, 7}}) {
    LoadedReader r({uint8_t(c.Peek >> 8), uint8_t(c.Peek), 0});
    EXPECT_EQ(t.Decode(r.Reader), c.Symbol) << std::hex << c.Peek;
    EXPECT_EQ(r.BitsConsumed(), 15);
  }
}

TEST(HuffTable, EqualLengthsAreOrderedBySymbol) {
  const uint8_t lengths[3] = {2, 1, 2};  // codes: 1 -> "0", 0 -> "10", 2 -> "11"
  HuffTable t;
  t.Build(lengths, 3);
  BitWriter w;
  w.Put(0b0, 1);
  w.Put(0b10, 2);
  w.Put(0b11, 2);
  w.Put(0b0, 1);
  LoadedReader r(w.Bytes);
  EXPECT_EQ(t.Decode(r.Reader), 1u);
  EXPECT_EQ(t.Decode(r.Reader), 0u);
  EXPECT_EQ(t.Decode(r.Reader), 2u);
  EXPECT_EQ(t.Decode(r.Reader), 1u);
  EXPECT_EQ(r.BitsConsumed(), 6);
  // Only the low four bits of a length count: 0x12 is 2, 0x10 is 0.
  const uint8_t high[3] = {0x12, 0x11, 0x10};
  HuffTable u;
  u.Build(high, 3);
  LoadedReader s({0x80, 0, 0});  // "10" -> symbol 0
  EXPECT_EQ(u.Decode(s.Reader), 0u);
  EXPECT_EQ(s.BitsConsumed(), 2);
}

TEST(HuffTable, CanonicalCodesRoundTrip) {
  // Complete and incomplete codes with lengths up to 15, written with the
  // test's own canonical assignment and read back.
  std::mt19937 rng(11);
  for (int round = 0; round < 40; round++) {
    int count = round % 2 ? MAIN_SYMBOLS : 60;
    std::vector<uint8_t> lengths(size_t(count), 0);
    // A Kraft-valid set: start from a complete code by splitting leaves.
    std::vector<int> leafDepths = {1, 1};
    while (int(leafDepths.size()) < count - int(rng() % 10)) {
      size_t i = rng() % leafDepths.size();
      if (leafDepths[i] >= 15) continue;
      leafDepths[i]++;
      leafDepths.push_back(leafDepths[i]);
    }
    std::vector<int> symbols(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) symbols[size_t(i)] = i;
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (size_t i = 0; i < leafDepths.size(); i++) lengths[size_t(symbols[i])] = uint8_t(leafDepths[i]);
    if (round % 3 == 0) lengths[size_t(symbols[0])] = 0;  // incomplete

    CodeSet codes(lengths);
    HuffTable t;
    t.Build(lengths.data(), uint32_t(count));
    BitWriter w;
    std::vector<uint32_t> sent;
    for (int i = 0; i < 500; i++) {
      uint32_t s = rng() % uint32_t(count);
      if (lengths[s] == 0) continue;
      codes.Put(w, s);
      sent.push_back(s);
    }
    std::vector<uint8_t> bytes = w.Bytes;
    ASSERT_LT(bytes.size(), size_t(INPUT_BUFFER_SIZE));
    LoadedReader r(bytes);
    for (uint32_t s : sent) {
      r.Reader.Fill();
      ASSERT_EQ(t.Decode(r.Reader), s) << "round " << round;
    }
    EXPECT_EQ(size_t(r.BitsConsumed()), w.BitCount());
  }
}

TEST(HuffTable, DirectTableMatchesPlainDecodeOnAnyLengths) {
  std::mt19937 rng(5);
  const uint32_t sizes[] = {20, 17, 28, 60, 299};
  int round = 0;
  for (uint32_t count : sizes) {
    for (int variant = 0; variant < 6; variant++, round++) {
      std::vector<uint8_t> lengths(count, 0);
      switch (variant) {
        case 0:  // random lengths 0..15: usually over-subscribed
          for (auto& l : lengths) l = uint8_t(rng() % 16);
          break;
        case 1:  // sparse long codes: incomplete
          for (auto& l : lengths) l = rng() % 4 == 0 ? uint8_t(9 + rng() % 7) : 0;
          break;
        case 2:  // all one length
          for (auto& l : lengths) l = uint8_t(1 + round % 15);
          break;
        case 3:  // lengths 10 and 11 around the direct table's edge
          for (auto& l : lengths) l = uint8_t(10 + rng() % 2);
          break;
        case 4:  // short and long mixed, garbage in the high nibble
          for (auto& l : lengths) l = uint8_t((rng() % 3 == 0 ? 2 + rng() % 3 : 12 + rng() % 4) | (rng() & 0xF0));
          break;
        case 5: {  // a complete skewed code 1, 2, 3, ... with the rest long
          for (uint32_t i = 0; i < count; i++) lengths[i] = uint8_t(i < 14 ? i + 1 : 15);
          std::shuffle(lengths.begin(), lengths.end(), rng);
          break;
        }
      }
      HuffTable t;
      t.Build(lengths.data(), count);
      std::string what = "alphabet " + std::to_string(count) + " variant " + std::to_string(variant);
      ExpectSameAsPlain(t, what.c_str());
    }
  }
}

// The direct table is filled code by code when the lengths leave no part of
// the code space used twice, and prefix by prefix otherwise: the sets here
// sit on both sides of that line. Each starts from a complete code (leaves
// split at random, at most 15 deep), then stays complete, loses a code
// (incomplete), or gains one of 15 bits or of a random length (the smallest
// and a larger over-subscription).
TEST(HuffTable, DirectTableMatchesPlainDecodeAroundAFullCodeSpace) {
  std::mt19937 rng(29);
  const uint32_t sizes[] = {20, 17, 28, 60, 299};
  for (int round = 0; round < 160; round++) {
    uint32_t count = sizes[round % 5];
    std::vector<int> depths = {1, 1};
    uint32_t leaves = 2 + rng() % (count - 2);
    while (depths.size() < leaves) {
      size_t i = rng() % depths.size();
      if (depths[i] >= 15) continue;
      depths[i]++;
      depths.push_back(depths[i]);
    }
    std::vector<uint8_t> lengths(count, 0);
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i = 0; i < depths.size(); i++) lengths[order[i]] = uint8_t(depths[i]);
    int variant = (round / 5) % 4;
    uint32_t spare = order[depths.size()];  // leaves < count: a symbol without a code
    if (variant == 1) lengths[order[rng() % depths.size()]] = 0;
    if (variant == 2) lengths[spare] = 15;
    if (variant == 3) lengths[spare] = uint8_t(1 + rng() % 15);
    HuffTable t;
    t.Build(lengths.data(), count);
    std::string what = "round " + std::to_string(round) + " variant " + std::to_string(variant);
    ExpectSameAsPlain(t, what.c_str());
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

}  // namespace
