// The LZ decoder on hand-assembled streams: every item kind, table headers
// in their corner forms, solid entries, the window end, size limits, and
// damaged or hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "tests/unit/unpack_stream_builder.h"
#include "unpack/unpacker.h"

using unpack_test::BitWriter;
using unpack_test::CodeSet;
using unpack_test::MemoryChannel;
using unpack_test::StreamBuilder;
using unpack_test::UniformLengths;

namespace {

using Bytes = std::vector<uint8_t>;

// Codes of 1 to 15 bits, so that the decoder's long-code path is used: a
// few main symbols short, the rest 15 bits.
std::vector<uint8_t> SkewedLengths() {
  std::vector<uint8_t> t(TABLE_SET_SIZE, 0);
  for (int i = 0; i < MAIN_SYMBOLS; i++) t[i] = 15;
  t['e'] = 1;
  t['t'] = 2;
  t[SYMBOL_MATCH_FIRST + 2] = 3;
  t[SYMBOL_BLOCK_END] = 4;
  t['a'] = 5;
  t[SYMBOL_REPEAT_LAST] = 6;  // 63/64 of the code space used, room for 512 codes of 15 bits
  for (int i = 0; i < DIST_SYMBOLS; i++) t[MAIN_SYMBOLS + i] = i == 0 ? 1 : 7;
  for (int i = 0; i < LOW_OFFSET_SYMBOLS; i++) t[MAIN_SYMBOLS + DIST_SYMBOLS + i] = i == 0 ? 1 : 5;
  for (int i = 0; i < REPEAT_SYMBOLS; i++) t[MAIN_SYMBOLS + DIST_SYMBOLS + LOW_OFFSET_SYMBOLS + i] = i < 2 ? 2 : 6;
  return t;
}

// Main symbols 8..10 bits around the direct table's edge, other alphabets
// small.
std::vector<uint8_t> MixedLengths() {
  std::vector<uint8_t> t(TABLE_SET_SIZE, 0);
  for (int i = 0; i < MAIN_SYMBOLS; i++) t[i] = i < 128 ? 8 : i < 256 ? 10 : 11;
  for (int i = 0; i < DIST_SYMBOLS; i++) t[MAIN_SYMBOLS + i] = i < 16 ? 5 : 7;
  for (int i = 0; i < LOW_OFFSET_SYMBOLS; i++) t[MAIN_SYMBOLS + DIST_SYMBOLS + i] = 5;
  for (int i = 0; i < REPEAT_SYMBOLS; i++) t[MAIN_SYMBOLS + DIST_SYMBOLS + LOW_OFFSET_SYMBOLS + i] = 5;
  return t;
}

// One Unpacker (with its window) and a memory channel, entries decoded in
// turn.
struct Decoder {
  MemoryChannel Channel;
  std::unique_ptr<Unpacker> U = std::make_unique<Unpacker>(&Channel);
  Decoder() { U->Init(); }

  Bytes Run(const Bytes& packed, uint64_t expectedSize, bool solid = false, int version = 29) {
    Channel.In = packed;
    Channel.ReadAt = 0;
    Channel.ReadCalls = 0;
    Channel.Out.clear();
    U->SetExpectedSize(expectedSize);
    U->Decode(version, solid);
    EXPECT_FALSE(Channel.BadCount) << "a read request was not a positive multiple of 16";
    return Channel.Out;
  }
  Bytes Run(const StreamBuilder::EntryData& e, bool solid = false) { return Run(e.Packed, e.Unpacked.size(), solid); }
};

std::vector<uint32_t> Distances(const Unpacker& u) { return {u.RecentDistances, u.RecentDistances + 4}; }

// Random but distinguishable history bytes.
void RandomLiterals(StreamBuilder& b, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < count; i++) b.Literal(uint8_t(rng()));
}

TEST(Unpacker, LiteralsAndMatches) {
  StreamBuilder b;
  b.Header(UniformLengths());
  b.Literals("hello, ");
  b.Match(5, 7);  // "hello"
  b.Literal('!');
  b.EndEntry();
  auto e = b.TakeEntry();
  EXPECT_EQ(std::string(e.Unpacked.begin(), e.Unpacked.end()), "hello, hello!");
  Decoder d;
  EXPECT_EQ(d.Run(e), e.Unpacked);
}

TEST(Unpacker, RepeatLastMatchAndDistanceOne) {
  StreamBuilder b;
  b.Header(UniformLengths());
  b.RepeatLast();  // no match yet: nothing at all
  b.Literal('x');
  b.RepeatLast();
  b.Match(200, 1);  // a run of the last byte
  b.RepeatLast();
  b.Literals("yz");
  b.ShortMatch(0, 1);  // distance 2, length 2
  b.RepeatLast();
  b.EndEntry();
  auto e = b.TakeEntry();
  Bytes expected(401, 'x');
  for (const char* s = "yzyzyz"; *s; s++) expected.push_back(uint8_t(*s));
  ASSERT_EQ(e.Unpacked, expected);
  Decoder d;
  EXPECT_EQ(d.Run(e), expected);
  EXPECT_EQ(d.U->RepeatLength, 2u);
  EXPECT_EQ(d.U->RepeatDistance, 2u);
}

TEST(Unpacker, RecentDistancesMoveToTheFront) {
  StreamBuilder b;
  b.Header(UniformLengths());
  RandomLiterals(b, 64, 1);
  const uint32_t A = 10, B = 20, C = 30, D = 40;
  b.Match(3, D);
  b.Match(3, C);
  b.Match(3, B);
  b.Match(3, A);  // A, B, C, D with A the most recent
  b.RecentMatch(2, 4);  // C to the front: C, A, B, D
  Decoder d;
  StreamBuilder check = b;  // the state at this point, for the decoder
  check.EndEntry();
  auto first = check.TakeEntry();
  EXPECT_EQ(d.Run(first), first.Unpacked);
  EXPECT_EQ(Distances(*d.U), std::vector<uint32_t>({C, A, B, D}));

  b.RecentMatch(3, 5);    // D, C, A, B
  b.RecentMatch(0, 257);  // unchanged, longest repeat length
  b.RecentMatch(1, 2);    // C, D, A, B
  b.RepeatLast();
  b.Literal('Z');
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d2;
  EXPECT_EQ(d2.Run(e), e.Unpacked);
  EXPECT_EQ(Distances(*d2.U), std::vector<uint32_t>({C, D, A, B}));
  EXPECT_EQ(d2.U->RepeatLength, 2u);
  EXPECT_EQ(d2.U->RepeatDistance, 30u);
}

TEST(Unpacker, ShortMatchDistances) {
  // Symbol 263 + k: distance base + 1 plus the extra bits.
  const uint32_t lowest[8] = {1, 5, 9, 17, 33, 65, 129, 193};
  const uint32_t highest[8] = {4, 8, 16, 32, 64, 128, 192, 256};
  Decoder d;
  for (int k = 0; k < 8; k++) {
    StreamBuilder b;
    b.Header(UniformLengths());
    RandomLiterals(b, 300, uint32_t(k));
    b.ShortMatch(k, 0);
    b.ShortMatch(k, (1u << SHORT_DIST_BITS[k]) - 1);
    b.Literal('Z');
    b.EndEntry();
    auto e = b.TakeEntry();
    d.U->Init();
    EXPECT_EQ(d.Run(e), e.Unpacked) << "symbol " << 263 + k;
    EXPECT_EQ(d.U->RecentDistances[0], highest[k]) << "symbol " << 263 + k;
    EXPECT_EQ(d.U->RecentDistances[1], lowest[k]) << "symbol " << 263 + k;
    EXPECT_EQ(d.U->RepeatLength, 2u);
  }
}

TEST(Unpacker, DistanceSlotTable) {
  // Slots 0..3 are distances 1..4 without extra bits; then pairs of slots
  // with 1..15 extra bits; 14 slots of 16 bits; 12 slots of 18 bits.
  for (int slot = 0; slot < 4; slot++) {
    EXPECT_EQ(DIST_TABLES.Base[slot], uint32_t(slot));
    EXPECT_EQ(DIST_TABLES.Bits[slot], 0);
  }
  for (int slot = 4; slot < 34; slot++) {
    int bits = (slot - 2) / 2;
    EXPECT_EQ(DIST_TABLES.Bits[slot], bits) << slot;
    EXPECT_EQ(DIST_TABLES.Base[slot], (slot % 2 ? 3u : 2u) << bits) << slot;
  }
  for (int slot = 34; slot < 48; slot++) {
    EXPECT_EQ(DIST_TABLES.Bits[slot], 16);
    EXPECT_EQ(DIST_TABLES.Base[slot], 131072u + 65536u * uint32_t(slot - 34));
  }
  for (int slot = 48; slot < 60; slot++) {
    EXPECT_EQ(DIST_TABLES.Bits[slot], 18);
    EXPECT_EQ(DIST_TABLES.Base[slot], 1048576u + 262144u * uint32_t(slot - 48));
  }
  EXPECT_EQ(DIST_TABLES.Base[59] + (1u << 18), WINDOW_SIZE);  // the largest distance is the window
}

TEST(Unpacker, EveryDistanceSlot) {
  // For each slot its smallest and largest distance and one in between,
  // each followed by a literal that only decodes right when the match
  // consumed exactly its bits (slots 10 and 11 take all four extra bits
  // from the low-offset table, slots 0..3 none at all).
  Decoder d;
  for (int slot = 0; slot < DIST_SYMBOLS; slot++) {
    uint32_t span = 1u << DIST_TABLES.Bits[slot];
    std::vector<uint32_t> distances;
    for (uint32_t extra : {0u, span - 1, (span - 1) & 0x2A5A5u}) distances.push_back(DIST_TABLES.Base[slot] + 1 + extra);
    StreamBuilder b;
    b.Header(UniformLengths());
    RandomLiterals(b, 40, uint32_t(slot));
    for (uint32_t distance : distances) {
      b.Match(100, distance);
      b.Literal('Z');
    }
    b.EndEntry();
    auto e = b.TakeEntry();
    d.U->Init();
    EXPECT_EQ(d.Run(e), e.Unpacked) << "slot " << slot;
    EXPECT_EQ(d.U->RecentDistances[0], distances[2]) << "slot " << slot;
    EXPECT_EQ(d.U->RecentDistances[1], distances[1]) << "slot " << slot;
    EXPECT_EQ(d.U->RecentDistances[2], distances[0]) << "slot " << slot;
    EXPECT_EQ(d.U->RepeatLength, 100u);
  }
}

TEST(Unpacker, LongDistancesLengthenTheMatch) {
  // The same coded length (symbol 273, 5 bytes) at distances around the two
  // thresholds.
  struct Case {
    uint32_t Distance;
    uint32_t Length;
  };
  for (Case c : {Case{0x1FFF, 5}, Case{0x2000, 6}, Case{0x3FFFF, 6}, Case{0x40000, 7}, Case{WINDOW_SIZE, 7}}) {
    StreamBuilder b;
    b.Header(UniformLengths());
    RandomLiterals(b, 10, 2);
    b.Match(c.Length, c.Distance);
    b.Literal('Z');
    b.EndEntry();
    auto e = b.TakeEntry();
    // The builder wrote the length symbol for the coded length 5.
    Decoder d;
    EXPECT_EQ(d.Run(e), e.Unpacked);
    EXPECT_EQ(d.U->RepeatLength, c.Length) << std::hex << c.Distance;
    EXPECT_EQ(e.Unpacked.size(), 10 + c.Length + 1);
  }
  // And the longest match: 258 coded, 260 copied.
  StreamBuilder b;
  b.Header(UniformLengths());
  b.Match(260, 0x40000);
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  EXPECT_EQ(d.Run(e).size(), 260u);
}

// A distance whose low four bits (of distance - 1) are low, in slot 27
// (12 extra bits).
uint32_t LongDistance(uint32_t high, int low) { return 1 + 12288 + 16 * high + uint32_t(low); }

TEST(Unpacker, LowOffsetRepeatCode) {
  StreamBuilder b;
  b.Header(UniformLengths());
  RandomLiterals(b, 50, 3);
  b.Match(4, LongDistance(1, 5));        // low bits 5, coded
  b.Match(4, LongDistance(2, 5), true);  // low-offset symbol 16: reuse 5 now and 15 more times
  for (int i = 0; i < 15; i++) {
    b.Match(4 + uint32_t(i), LongDistance(3 + uint32_t(i), 5));  // no low-offset symbol in the stream
    if (i == 4) {
      b.ShortMatch(3, 2);  // other kinds of distance do not use up a repeat
      b.Match(3, 30);      // slot 9
      b.RecentMatch(1, 3);
    }
  }
  b.Match(4, LongDistance(40, 7));  // coded again
  b.Literal('Z');
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  EXPECT_EQ(d.Run(e), e.Unpacked);
  EXPECT_EQ(d.U->LastLowOffset, 7);
  EXPECT_EQ(d.U->LowOffsetRepeats, 0);
  EXPECT_EQ(d.U->RecentDistances[0], LongDistance(40, 7));
  EXPECT_EQ(d.U->RecentDistances[1], LongDistance(17, 5));

  // A new table set starts the last low offset at 0 again.
  StreamBuilder c;
  c.Header(UniformLengths());
  RandomLiterals(c, 50, 4);
  c.Match(4, LongDistance(1, 9));
  c.NewTables(UniformLengths(), true);
  c.Match(4, LongDistance(2, 0), true);  // repeat code: low bits 0, not 9
  c.Literal('Z');
  c.EndEntry();
  auto f = c.TakeEntry();
  Decoder d2;
  EXPECT_EQ(d2.Run(f), f.Unpacked);
  EXPECT_EQ(d2.U->RecentDistances[0], LongDistance(2, 0));
  EXPECT_EQ(d2.U->LowOffsetRepeats, 15);
}

// Fills the window up to position `to` (from position 1) with runs of the
// last byte: one coded match, then repeats.
void FillWithRuns(StreamBuilder& b, uint32_t to) {
  uint32_t left = (to - b.Pos) & WINDOW_MASK;
  b.Match(258, 1);
  left -= 258;
  while (left >= 258) {
    b.RepeatLast();
    left -= 258;
  }
  if (left >= 3) b.Match(left, 1);
  while (b.Pos != to) b.Literal('.');
}

TEST(Unpacker, MatchesAcrossTheWindowEnd) {
  StreamBuilder b;
  b.Header(UniformLengths());
  b.Literal('a');
  FillWithRuns(b, WINDOW_SIZE - 10);
  b.Literals("01234");
  b.Match(12, 3);  // destination (and source) cross the window end
  b.Literals("XYZ");
  b.Match(10, 20);  // source crosses the window end
  b.Match(100, WINDOW_SIZE - 5);  // the oldest bytes, ahead of the position
  b.Match(30, WINDOW_SIZE);
  b.Literal('!');
  b.EndEntry();
  auto e = b.TakeEntry();
  ASSERT_GT(e.Unpacked.size(), size_t(WINDOW_SIZE));
  Decoder d;
  Bytes out = d.Run(e);
  ASSERT_EQ(out.size(), e.Unpacked.size());
  EXPECT_TRUE(out == e.Unpacked);
}

TEST(Unpacker, LiteralOnTheLastWindowByte) {
  // A pass of the main loop that starts with a literal on the window's last
  // byte and goes on with a second literal or with a match.
  for (bool secondLiteral : {true, false}) {
    StreamBuilder b;
    b.Header(UniformLengths());
    b.Literal('a');
    FillWithRuns(b, WINDOW_SIZE - 4);
    b.Match(3, 2);  // ends a pass at the last byte
    ASSERT_EQ(b.Pos, WINDOW_SIZE - 1);
    b.Literal('L');
    if (secondLiteral) b.Literals("MN");
    b.Match(6, 9);
    b.Literal('!');
    b.EndEntry();
    auto e = b.TakeEntry();
    Decoder d;
    Bytes out = d.Run(e);
    ASSERT_EQ(out.size(), e.Unpacked.size());
    EXPECT_TRUE(out == e.Unpacked) << "second literal " << secondLiteral;
  }
}

TEST(Unpacker, LongestMatchThatFillsTheWindowExactly) {
  // 244 literals, then 16131 matches of 260 bytes: the last one starts with
  // exactly 260 bytes left before the unflushed start of the window and
  // ends on it. Nothing of the window may be lost.
  StreamBuilder b;
  b.Header(UniformLengths());
  RandomLiterals(b, 244, 5);
  b.Match(260, 0x40000);
  for (int i = 1; i < 16131; i++) b.RepeatLast();
  ASSERT_EQ(b.Pos, 0u);
  b.Literals("after");
  b.EndEntry();
  auto e = b.TakeEntry();
  ASSERT_EQ(e.Unpacked.size(), size_t(WINDOW_SIZE) + 5);
  Decoder d;
  Bytes out = d.Run(e);
  ASSERT_EQ(out.size(), e.Unpacked.size());
  EXPECT_TRUE(out == e.Unpacked);
}

TEST(Unpacker, SolidEntriesKeepOrRenewTables) {
  Decoder d;
  StreamBuilder b;
  b.Header(UniformLengths());
  b.Literals("first entry");
  b.EndEntry(false);  // 00: the next solid entry starts with symbols
  auto e1 = b.TakeEntry();
  EXPECT_EQ(d.Run(e1), e1.Unpacked);
  EXPECT_TRUE(d.U->TablesValid);

  b.Literals(" second ");
  b.Match(5, 19);  // back into the first entry: "first"
  b.EndEntry(true);  // 01: the next solid entry reads a table set first
  auto e2 = b.TakeEntry();
  EXPECT_EQ(d.Run(e2, true), e2.Unpacked);
  EXPECT_FALSE(d.U->TablesValid);

  b.Header(SkewedLengths());
  b.Literals("tea");
  b.RecentMatch(0, 5);  // distance 19 carried over
  b.EndEntry();
  auto e3 = b.TakeEntry();
  EXPECT_EQ(d.Run(e3, true), e3.Unpacked);

  // A non-solid entry starts afresh and must begin with a table set.
  StreamBuilder fresh;
  fresh.Header(MixedLengths());
  fresh.Literals("new");
  fresh.RecentMatch(0, 3);  // distance 0 after the reset: no history to repeat
  fresh.Match(3, 3);
  fresh.EndEntry();
  auto e4 = fresh.TakeEntry();
  Bytes out = d.Run(e4, false);
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "new");
  EXPECT_EQ(Bytes(out.begin() + 3, out.begin() + 6), Bytes(out.begin() + 6, out.end()));
  EXPECT_EQ(Distances(*d.U), std::vector<uint32_t>({3, 0, 0, 0}));
}

// A table set cut short leaves no tables in force: the next solid entry
// reads its own header instead of decoding it with the tables of an
// earlier block. Every cut of the damaged entry's header is tried, since
// only some end the read inside the last bytes of the input.
TEST(Unpacker, HeaderCutShortLeavesNoTablesForTheNextSolidEntry) {
  StreamBuilder first;
  first.Header(UniformLengths());
  first.Literals("first entry");
  first.EndEntry(true);  // 01: the next solid entry reads a table set first
  auto e1 = first.TakeEntry();

  // The header alone: every cut of it loses at least its last bits.
  StreamBuilder damaged;
  damaged.Header(SkewedLengths());
  Bytes header = damaged.TakeEntry().Packed;

  StreamBuilder third;
  third.Header(MixedLengths());
  third.Literals("third");
  third.EndEntry();
  auto e3 = third.TakeEntry();

  for (size_t cut = 1; cut < header.size(); cut++) {
    SCOPED_TRACE(cut);
    Decoder d;
    ASSERT_EQ(d.Run(e1), e1.Unpacked);
    d.Run(Bytes(header.begin(), header.begin() + cut), 1, true);
    EXPECT_FALSE(d.U->TablesValid);
    EXPECT_EQ(d.Run(e3, true), e3.Unpacked);
  }
}

TEST(Unpacker, TableSetsInAbsoluteAndDeltaForm) {
  StreamBuilder b;
  b.Header(SkewedLengths());
  b.Literals("eat tea at ten");
  b.Match(5, 0x2000);
  b.NewTables(MixedLengths(), true);  // bit 14: each length adds to the previous set's
  b.Literals("mixed \xF0\xFF");
  b.Match(40, 3);
  b.ShortMatch(7, 63);
  b.NewTables(SkewedLengths(), true);
  b.Literals("tete");
  b.RecentMatch(2, 10);
  b.NewTables(UniformLengths(), false);  // absolute again
  RandomLiterals(b, 20, 6);
  b.RepeatLast();
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  EXPECT_EQ(d.Run(e), e.Unpacked);
  EXPECT_EQ(Bytes(d.U->PrevLengths, d.U->PrevLengths + TABLE_SET_SIZE), UniformLengths());
}

// Writes a header by hand: the 20 length-code lengths as given nibbles,
// then the length codes as (symbol, extra bits, extra value) triples.
struct LengthCode {
  uint32_t Symbol;
  int ExtraBits;
  uint32_t Extra;
};
void HandHeader(BitWriter& w, const std::vector<uint32_t>& nibbles, const std::vector<uint8_t>& codeLengths,
                const std::vector<LengthCode>& codes) {
  w.Align();
  w.Put(0, 2);
  for (uint32_t v : nibbles) w.Put(v, 4);
  CodeSet set(codeLengths);
  for (const LengthCode& c : codes) {
    set.Put(w, c.Symbol);
    if (c.ExtraBits > 0) w.Put(c.Extra, c.ExtraBits);
  }
}

TEST(Unpacker, LengthCodeZeroRunReachingTheEnd) {
  // Length codes 0..15 have 5 bits, 16 has 15 bits (written as 15 then 0),
  // and 15, 5 at position 17 asks for 7 zeros of which only 3 fit.
  std::vector<uint32_t> nibbles;
  for (int i = 0; i < 16; i++) nibbles.push_back(5);
  nibbles.push_back(15);
  nibbles.push_back(0);
  nibbles.push_back(15);
  nibbles.push_back(5);
  std::vector<uint8_t> codeLengths(20, 5);
  codeLengths[16] = 15;
  codeLengths[17] = codeLengths[18] = codeLengths[19] = 0;
  // The uniform set: 9, then 16 (repeat the last) runs of 10, and so on.
  std::vector<LengthCode> codes;
  auto run = [&](uint32_t value, int count) {
    codes.push_back({value, 0, 0});
    for (count--; count > 0;) {
      int n = count < 10 ? count : 10;
      if (n < 3) {
        codes.push_back({value, 0, 0});
        count--;
        continue;
      }
      codes.push_back({16, 3, uint32_t(n - 3)});
      count -= n;
    }
  };
  run(9, MAIN_SYMBOLS);
  run(6, DIST_SYMBOLS);
  run(5, LOW_OFFSET_SYMBOLS + REPEAT_SYMBOLS);
  StreamBuilder b;
  HandHeader(b.Bits, nibbles, codeLengths, codes);
  b.SetTables(UniformLengths());
  b.Literals("zero run");
  b.Match(4, 5);
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  EXPECT_EQ(d.Run(e), e.Unpacked);
  EXPECT_EQ(Bytes(d.U->PrevLengths, d.U->PrevLengths + TABLE_SET_SIZE), UniformLengths());
}

TEST(Unpacker, RepeatAndZeroRunCodesInTheTableSet) {
  // The very first length code repeats "the previous length", of which
  // there is none: it repeats 0. Codes 17, 18 and 19 follow; the last run
  // is longer than the lengths left and is cut.
  for (uint32_t first : {16u, 17u}) {
    int firstRun = first == 16 ? 3 : 11;
    std::vector<LengthCode> codes = {{first, first == 16 ? 3 : 7, 0}};
    std::vector<uint8_t> lengths(TABLE_SET_SIZE, 0);
    for (int i = firstRun; i < MAIN_SYMBOLS; i++) lengths[i] = 9;
    codes.push_back({9, 0, 0});
    for (int left = MAIN_SYMBOLS - firstRun - 1; left > 0;) {
      int n = left < 138 ? left : 138;
      codes.push_back({17, 7, uint32_t(n - 11)});
      left -= n;
    }
    for (int i = 0; i < DIST_SYMBOLS; i++) lengths[MAIN_SYMBOLS + i] = 6;
    codes.push_back({6, 0, 0});
    codes.push_back({17, 7, DIST_SYMBOLS - 1 - 11});
    // Low offsets: 10 zeros (code 18), then 7 lengths of 5 (5 and code 16).
    for (int i = 10; i < LOW_OFFSET_SYMBOLS; i++) lengths[MAIN_SYMBOLS + DIST_SYMBOLS + i] = 5;
    codes.push_back({18, 3, 7});
    codes.push_back({5, 0, 0});
    codes.push_back({16, 3, 3});
    codes.push_back({19, 7, 30});  // 41 zeros, 28 left
    StreamBuilder b;
    HandHeader(b.Bits, std::vector<uint32_t>(20, 5), std::vector<uint8_t>(20, 5), codes);
    b.SetTables(lengths);
    b.Literals("\x0B\x0Crun");
    b.Match(6, 3 + 1);
    b.Match(5, LongDistance(2, 12));
    b.EndEntry();
    auto e = b.TakeEntry();
    Decoder d;
    EXPECT_EQ(d.Run(e), e.Unpacked) << "first code " << first;
    EXPECT_EQ(Bytes(d.U->PrevLengths, d.U->PrevLengths + TABLE_SET_SIZE), lengths) << "first code " << first;
  }
}

TEST(Unpacker, OnlyTheExpectedSizeReachesTheChannel) {
  StreamBuilder b;
  b.Header(UniformLengths());
  b.Literals("0123456789");
  for (int i = 0; i < 9; i++) b.Match(10, 10);
  b.EndEntry();
  auto e = b.TakeEntry();
  ASSERT_EQ(e.Unpacked.size(), 100u);
  Decoder d;
  Bytes out = d.Run(e.Packed, 60);
  EXPECT_EQ(out, Bytes(e.Unpacked.begin(), e.Unpacked.begin() + 60));
  EXPECT_TRUE(d.Run(e.Packed, 0).empty());

  // More than a window: the decoder stops at the first flush past the size.
  StreamBuilder big;
  big.Header(UniformLengths());
  big.Literal('q');
  FillWithRuns(big, WINDOW_SIZE - 1);
  FillWithRuns(big, 1000);
  big.EndEntry();
  auto f = big.TakeEntry();
  Decoder d2;
  Bytes cut = d2.Run(f.Packed, 1000);
  EXPECT_EQ(cut, Bytes(f.Unpacked.begin(), f.Unpacked.begin() + 1000));
  EXPECT_LT(d2.U->Input.BytePos(), d2.U->InputEnd) << "decoding went on to the end of the input";
}

TEST(Unpacker, UnknownVersionsDecodeNothing) {
  StreamBuilder b;
  b.Header(UniformLengths());
  b.Literals("data");
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  for (int version : {0, 15, 20, 26, 28, 30, 35, 37, 290}) {
    EXPECT_TRUE(d.Run(e.Packed, 4, false, version).empty()) << version;
    EXPECT_EQ(d.Channel.ReadCalls, 0) << version;
  }
  EXPECT_EQ(d.Run(e.Packed, 4, false, 36), e.Unpacked);
  EXPECT_EQ(d.Run(e.Packed, 4, false, 29), e.Unpacked);

  // Without Init there is no window: nothing is read or written.
  MemoryChannel channel;
  channel.In = e.Packed;
  Unpacker bare(&channel);
  bare.SetExpectedSize(4);
  bare.Decode(29, false);
  EXPECT_TRUE(channel.Out.empty());
  EXPECT_EQ(channel.ReadCalls, 0);
}

TEST(Unpacker, PpmBlockAndFilterRecordEndTheEntry) {
  Decoder d;
  // A PPM block at the start: nothing is decoded.
  EXPECT_TRUE(d.Run(Bytes{0x80, 0x12, 0x34, 0x56}, 100).empty());
  EXPECT_TRUE(d.Run(Bytes{0xFF, 0xFF, 0xFF, 0xFF}, 100).empty());

  // A PPM block after some LZ data: what came before is written.
  StreamBuilder b;
  b.Header(UniformLengths());
  b.Literals("before ppm");
  b.Main.Put(b.Bits, SYMBOL_BLOCK_END);
  b.Bits.Put(1, 1);
  b.Bits.Align();
  b.Bits.Put(0xA5, 8);
  b.Bits.Put(0x00, 8);
  auto e = b.TakeEntry();
  EXPECT_EQ(d.Run(e.Packed, 1000), e.Unpacked);

  // A filter record that defines a program of no byte code (the code size
  // read from its three bytes is 0) is damaged: the same.
  StreamBuilder c;
  c.Header(UniformLengths());
  c.Literals("before filter");
  c.Main.Put(c.Bits, SYMBOL_FILTER);
  c.Bits.Put(0x1234, 16);
  c.Literals("never");
  auto f = c.TakeEntry();
  EXPECT_EQ(d.Run(f.Packed, 1000), Bytes(f.Unpacked.begin(), f.Unpacked.end() - 5));
}

// A long stream of every item kind with table changes and solid entries,
// generated at random; decoded with channels of several chunk sizes.
// With split false all items go into one entry.
std::vector<StreamBuilder::EntryData> MixedEntries(uint32_t seed, int items, bool split = true) {
  std::mt19937 rng(seed);
  const std::vector<uint8_t> sets[] = {UniformLengths(), SkewedLengths(), MixedLengths()};
  auto b = std::make_unique<StreamBuilder>();
  b->Header(sets[0]);
  std::vector<StreamBuilder::EntryData> entries;
  for (int i = 0; i < items; i++) {
    uint32_t r = rng() % 100;
    if (r < 45) {
      b->Literal(uint8_t(rng() % 4 ? 'a' + rng() % 8 : rng()));
    } else if (r < 70) {
      uint32_t d = rng() % 3 ? 1 + rng() % 300 : 1 + rng() % WINDOW_SIZE;
      if (b->LowRepeats > 0 && d - 1 >= 32) d = (((d - 1) & ~15u) | uint32_t(b->LastLow)) + 1;
      uint32_t coded = 3 + (rng() % 8 ? rng() % 20 : rng() % 256);
      uint32_t length = coded + (d >= LONG_DISTANCE_1) + (d >= LONG_DISTANCE_2);
      bool lowRepeat = b->LowRepeats == 0 && d - 1 >= 32 && (d - 1) % 16 == uint32_t(b->LastLow) && rng() % 2;
      b->Match(length, d, lowRepeat);
    } else if (r < 80) {
      int k = int(rng() % 8);
      b->ShortMatch(k, rng() % (1u << SHORT_DIST_BITS[k]));
    } else if (r < 90) {
      int k = int(rng() % 4);
      b->RecentMatch(k, 2 + rng() % 40);
    } else if (r < 97 || (r == 99 && !split)) {
      b->RepeatLast();
    } else if (r < 99) {
      const std::vector<uint8_t>& set = sets[rng() % 3];
      b->NewTables(set, rng() % 2);
    } else {
      bool renew = rng() % 2;
      b->EndEntry(renew);
      entries.push_back(b->TakeEntry());
      if (renew) b->Header(sets[rng() % 3]);
    }
  }
  b->EndEntry();
  entries.push_back(b->TakeEntry());
  return entries;
}

TEST(Unpacker, MixedStreamsInAnyReadChunks) {
  for (uint32_t seed : {1u, 2u}) {
    auto entries = MixedEntries(seed, 60000);
    for (int chunk : {0, 16, 48, 4096}) {
      Decoder d;
      d.Channel.Chunk = chunk;
      for (size_t i = 0; i < entries.size(); i++) {
        Bytes out = d.Run(entries[i], i > 0);
        size_t at = 0;
        while (at < out.size() && at < entries[i].Unpacked.size() && out[at] == entries[i].Unpacked[at]) at++;
        ASSERT_TRUE(out == entries[i].Unpacked) << "seed " << seed << " chunk " << chunk << " entry " << i
                                                << " differs at " << at << " of " << out.size() << "/"
                                                << entries[i].Unpacked.size();
      }
    }
  }
}

TEST(Unpacker, TruncatedAndFailingInputEndsCleanly) {
  auto entries = MixedEntries(3, 3000, false);
  const Bytes& packed = entries[0].Packed;
  const Bytes& full = entries[0].Unpacked;
  Decoder d;
  for (size_t cut = 0; cut < packed.size(); cut += 1 + cut / 8) {
    Bytes out = d.Run(Bytes(packed.begin(), packed.begin() + std::ptrdiff_t(cut)), full.size());
    EXPECT_LE(out.size(), full.size());
  }
  // A channel failure mid-way: the items read before it had all their
  // bytes, so what is written is a true prefix of the data.
  Decoder f;
  f.Channel.Chunk = 16;
  f.Channel.FailAt = packed.size() / 2;
  Bytes out = f.Run(packed, full.size());
  EXPECT_GT(out.size(), 0u);
  EXPECT_LT(out.size(), full.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), full.begin()));
  // A failure at the first read: nothing.
  Decoder g;
  g.Channel.FailAt = 0;
  EXPECT_TRUE(g.Run(packed, full.size()).empty());
}

TEST(Unpacker, StaleBytesDoNotKeepDecodingOrChangeTheResult) {
  // A table set and then nothing: the decoder reads a few codes from past
  // the end of the data and stops.
  StreamBuilder b;
  b.Header(UniformLengths());
  auto header = b.TakeEntry();
  Decoder d;
  Bytes alone = d.Run(header.Packed, 1u << 30);
  EXPECT_LT(alone.size(), 100u);

  // The same truncated entry after a long one that filled the input buffer
  // with other bytes decodes the same way.
  auto entries = MixedEntries(4, 40000, false);
  ASSERT_GT(entries[0].Packed.size(), size_t(INPUT_BUFFER_SIZE));
  Decoder e;
  e.Run(entries[0].Packed, entries[0].Unpacked.size());
  EXPECT_EQ(e.Run(header.Packed, 1u << 30), alone);
}

TEST(Unpacker, HostileBytesEndCleanly) {
  // Random bytes after a valid table set (so that symbols do decode) and
  // raw random bytes; all must end with output bounded by what the input
  // could code, inside the buffers (the sanitizer builds check that).
  std::mt19937 rng(12);
  StreamBuilder uniform, skewed;
  uniform.Header(UniformLengths());
  skewed.Header(SkewedLengths());
  Decoder d;
  for (int round = 0; round < 200; round++) {
    Bytes packed;
    if (round % 3 != 0) packed = (round % 3 == 1 ? uniform : skewed).Bits.Bytes;
    size_t n = rng() % 3 == 0 ? rng() % 40 : rng() % 20000;
    for (size_t i = 0; i < n; i++) packed.push_back(uint8_t(rng()));
    d.Channel.Chunk = round % 2 ? 0 : 16 * int(1 + rng() % 8);
    d.Run(packed, 1u << 20, false, round % 5 ? 29 : 36);
    EXPECT_LE(d.U->WrittenSize, uint64_t(packed.size() + 64) * 8 * MAX_LZ_MATCH);
    EXPECT_LE(d.U->Input.BytePos(), d.U->InputEnd + 32);
  }
}

}  // namespace
