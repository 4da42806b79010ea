#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pack/lz_codes.h"
#include "pack/lz_encoder.h"
#include "unpack/unpacker.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Random {
  uint64_t State;
  explicit Random(uint64_t seed) : State(seed) {}
  uint32_t Next() {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(State >> 33);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// Hands one entry's packed bytes to the decoder in the chunk sizes it asks
// for and collects what it writes.
class EntryChannel : public UnpackChannel {
 public:
  const Bytes* Packed = nullptr;
  size_t ReadPos = 0;
  Bytes Output;

  int ReadPacked(uint8_t* buffer, int n) override {
    size_t left = Packed->size() - ReadPos;
    size_t take = std::min(left, size_t(n));
    memcpy(buffer, Packed->data() + ReadPos, take);
    ReadPos += take;
    return int(take);
  }
  void WriteUnpacked(const uint8_t* buffer, size_t n) override { Output.insert(Output.end(), buffer, buffer + n); }
};

// One decoder for a chain of entries, as an extraction run keeps it.
struct ChainDecoder {
  EntryChannel Channel;
  std::unique_ptr<Unpacker> Decoder;
  ChainDecoder() : Decoder(new Unpacker(&Channel)) { Decoder->Init(); }

  Bytes Decode(const Bytes& packed, size_t size, bool solid) {
    Channel.Packed = &packed;
    Channel.ReadPos = 0;
    Channel.Output.clear();
    Decoder->SetExpectedSize(size);
    Decoder->Decode(29, solid);
    return Channel.Output;
  }
};

struct Entry {
  Bytes Data;
  bool Solid;
  EntryEnd End;
};

// Encodes the entries with one encoder, decodes them with one decoder and
// compares every entry.
void RoundTrip(LzEncoder& encoder, const std::vector<Entry>& entries, uint64_t* packedTotal = nullptr) {
  ChainDecoder decoder;
  uint64_t total = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry& e = entries[i];
    ByteBuffer packed;
    encoder.EncodeEntry(e.Data.data(), e.Data.size(), e.Solid, e.End, packed);
    Bytes bytes(packed.Items, packed.Items + packed.Size);
    total += bytes.size();
    Bytes back = decoder.Decode(bytes, e.Data.size(), e.Solid);
    ASSERT_EQ(back.size(), e.Data.size()) << "entry " << i;
    if (back != e.Data) {
      size_t at = 0;
      while (back[at] == e.Data[at]) at++;
      FAIL() << "entry " << i << " differs first at byte " << at << " of " << e.Data.size();
    }
  }
  if (packedTotal != nullptr) *packedTotal = total;
}

Bytes TextLike(Random& rng, size_t n) {
  static const char* const WORDS[] = {"the ", "window ", "of ", "encoder ", "and ", "a ", "table ", "match ",
                                      "distance ", "length ", "to ", "bits ", "\n", "symbol ", "block ", "is "};
  Bytes out;
  while (out.size() < n) {
    const char* w = WORDS[rng.Below(16)];
    out.insert(out.end(), w, w + strlen(w));
    if (rng.Below(8) == 0) out.push_back(uint8_t('0' + rng.Below(10)));
  }
  out.resize(n);
  return out;
}

Bytes Noise(Random& rng, size_t n) {
  Bytes out(n);
  for (auto& b : out) b = uint8_t(rng.Next() >> 7);
  return out;
}

// Data built to make the encoder emit every item kind: noise between copies
// at chosen distances, so that the copies are the only matches there are.
Bytes ProvokingData(size_t target) {
  Random rng(7);
  Bytes out;
  auto noise = [&](size_t n) {
    for (size_t i = 0; i < n; i++) out.push_back(uint8_t(rng.Next() >> 11));
  };
  auto copy = [&](uint32_t distance, size_t length) {
    if (distance > out.size()) return;
    for (size_t i = 0; i < length; i++) out.push_back(out[out.size() - distance]);
  };
  noise(300000);
  int slot = 0;
  while (out.size() < target) {
    noise(64);
    // The same length at the same distance again: symbol 258.
    for (int r = 0; r < 8; r++) {
      noise(2);
      copy(50, 6);
    }
    // Four distances in turn: symbols 259..262.
    const uint32_t recent[4] = {1000, 2000, 3000, 4000};
    for (int r = 0; r < 4; r++) {
      noise(1);
      copy(recent[r], 5 + rng.Below(10));
    }
    for (int r = 0; r < 30; r++) {
      noise(1);
      copy(recent[rng.Below(4)], 5 + rng.Below(10));
    }
    // Two-byte copies from close by: short matches.
    for (int r = 0; r < 30; r++) {
      noise(3);
      copy(1 + rng.Below(256), 2);
    }
    // Distances whose low four bits are all the same: low-offset symbol 16.
    for (int r = 0; r < 40; r++) {
      noise(2);
      copy(16 * (8 + rng.Below(4000)) + 1, 8);
    }
    // Past the length thresholds, the longest matches, and one distance
    // slot after the other.
    noise(4);
    copy(LONG_DISTANCE_1 + rng.Below(0x1000), 20);
    noise(4);
    copy(LONG_DISTANCE_2 + rng.Below(0x10000), 30);
    noise(4);
    copy(LONG_DISTANCE_2 + rng.Below(0x80000), 700);
    noise(4);
    uint32_t base = DIST_TABLES.Base[slot] + 1;
    uint32_t span = 1u << DIST_TABLES.Bits[slot];
    copy(std::min<uint32_t>(base + rng.Below(span), WINDOW_SIZE - 1), 40);
    slot = (slot + 1) % DIST_SYMBOLS;
  }
  return out;
}

TEST(LzEncoder, EveryItemKindRoundTrips) {
  // More than a window, so that copies wrap around the decoder's window and
  // every distance slot is reachable; small blocks, so that tables change.
  Bytes data = ProvokingData(WINDOW_SIZE + 600000);
  LzEncoder encoder(LZ_LEVEL_FAST);
  encoder.BlockItems = 3000;
  RoundTrip(encoder, {{data, false, END_KEEP_TABLES}});
  const LzStats& s = encoder.Stats;
  EXPECT_GT(s.Literals, 0u);
  EXPECT_GT(s.RepeatLast, 0u);
  for (int k = 0; k < 4; k++) EXPECT_GT(s.Recent[k], 0u) << "symbol " << 259 + k;
  EXPECT_GT(s.ShortMatches, 0u);
  EXPECT_GT(s.PlainLongMatches, 0u);
  EXPECT_GT(s.LowOffsetMatches, 0u);
  EXPECT_GT(s.LowOffsetRepeatCodes, 0u);
  EXPECT_GE(s.LowOffsetReused, 15 * s.LowOffsetRepeatCodes);
  EXPECT_GT(s.LengthPlusOne, 0u);
  EXPECT_GT(s.LengthPlusTwo, 0u);
  EXPECT_GT(s.LongestMatches, 0u);
  for (int q = 0; q < DIST_SYMBOLS; q++) EXPECT_GT(s.DistSlots[q], 0u) << "distance slot " << q;
  EXPECT_GT(s.WrappedCopies, 0u);
  EXPECT_GT(s.AbsoluteHeaders, 0u);
  EXPECT_GT(s.DeltaHeaders, 0u);
  EXPECT_EQ(s.BlockSplits, s.AbsoluteHeaders + s.DeltaHeaders - 1);  // every header but the first
  for (int c = 0; c < 4; c++) EXPECT_GT(s.HeaderRunCodes[c], 0u) << "length code " << 16 + c;
  EXPECT_GT(s.HeaderZeroRuns, 0u);
  EXPECT_EQ(s.EndsKeep, 1u);
}


TEST(LzEncoder, SolidChainKeepsDecoderStateInStep) {
  Random rng(3);
  Bytes text = TextLike(rng, 200000);
  Bytes similar = TextLike(rng, 3000);
  Bytes binary = Noise(rng, 5000);
  // Aligned records with far, 16-aligned distances: long distances whose low
  // bits repeat, cut into small entries so that running repeats, the last
  // low offset and the repeat match are carried from entry to entry.
  Bytes records = Noise(rng, 40000);
  for (int r = 0; r < 2000; r++) {
    size_t from = records.size() - 16 * (2000 + rng.Below(500)) - 1;
    for (int i = 0; i < 8; i++) records.push_back(records[from + size_t(i)]);
    records.push_back(uint8_t(rng.Next()));
  }
  std::vector<Entry> entries = {
      {text, false, END_KEEP_TABLES},
      {similar, true, END_KEEP_TABLES},  // goes on with the tables of the first entry
      {{}, true, END_NEW_TABLES},        // empty, and asks for a header next
      {binary, true, END_KEEP_TABLES},   // starts with a header (delta or absolute)
      {Bytes(text.begin(), text.begin() + 5000), true, END_KEEP_TABLES},  // far matches into entry 0
      {{}, true, END_KEEP_TABLES},
  };
  for (size_t at = 40000; at < records.size(); at += 700) {
    size_t end = std::min(at + 700, records.size());
    entries.push_back({Bytes(records.begin() + long(at), records.begin() + long(end)), true, END_KEEP_TABLES});
  }
  entries.push_back({Bytes(records.begin(), records.begin() + 40000), true, END_NEW_TABLES});
  entries.push_back({similar, false, END_KEEP_TABLES});  // a new chain in the same decoder

  LzEncoder encoder(LZ_LEVEL_FAST);
  RoundTrip(encoder, entries);
  const LzStats& s = encoder.Stats;
  EXPECT_GT(s.TablesCarried, 0u);
  EXPECT_EQ(s.EndsNew, 2u);
  EXPECT_EQ(s.EndsKeep, entries.size() - 2);
  EXPECT_GT(s.LowOffsetRepeatCodes, 0u);
}

TEST(LzEncoder, CarriedTablesThatCannotCodeTheNextEntry) {
  // Letters only, then bytes the first tables have no codes for: the
  // second entry must switch tables before its first item.
  Random rng(5);
  Bytes letters(3000);
  for (auto& b : letters) b = uint8_t('a' + rng.Below(4));
  Bytes high(3000);
  for (auto& b : high) b = uint8_t(0x80 + rng.Below(100));
  LzEncoder encoder(LZ_LEVEL_FAST);
  RoundTrip(encoder, {{letters, false, END_KEEP_TABLES}, {high, true, END_KEEP_TABLES}});
  EXPECT_EQ(encoder.Stats.BlockSplits, 1u);
  EXPECT_EQ(encoder.Stats.TablesCarried, 0u);
  EXPECT_EQ(encoder.Stats.AbsoluteHeaders + encoder.Stats.DeltaHeaders, 2u);
}

TEST(LzEncoder, EmptyAndTinyEntries) {
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    LzEncoder encoder(level);
    for (size_t n : {0, 1, 2, 3, 4, 5}) {
      Bytes data(n, 'x');
      RoundTrip(encoder, {{data, false, END_KEEP_TABLES}});
      RoundTrip(encoder, {{data, false, END_NEW_TABLES}});
    }
    ByteBuffer packed;
    encoder.EncodeEntry(nullptr, 0, false, END_KEEP_TABLES, packed);
    // Header bits, one code for the end symbol and the end pattern: a handful
    // of bytes.
    EXPECT_LE(packed.Size, 16);
    RoundTrip(encoder, {{{}, false, END_KEEP_TABLES}, {{}, true, END_KEEP_TABLES}, {{}, true, END_NEW_TABLES},
                        {{}, true, END_KEEP_TABLES}, {Bytes(1, 7), true, END_KEEP_TABLES}});
  }
}

TEST(LzEncoder, AllLevelsOnMixedData) {
  Random rng(11);
  Bytes data = TextLike(rng, 150000);
  Bytes noise = Noise(rng, 50000);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), 70000, 0);  // a long run: matches of distance 1
  Bytes more = TextLike(rng, 50000);
  data.insert(data.end(), more.begin(), more.end());
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    LzEncoder encoder(level);
    uint64_t packed = 0;
    RoundTrip(encoder, {{data, false, END_KEEP_TABLES}}, &packed);
    EXPECT_LT(packed, data.size() / 2);
  }
}

TEST(LzEncoder, FedInPiecesAsInOneCallAcrossWindowSlides) {
  // Longer than the encoder's two-window buffer, so that its history slides,
  // with copies reaching back almost a whole window over the slide.
  Random rng(13);
  Bytes data = TextLike(rng, 2 * WINDOW_SIZE + 300000);
  for (size_t at = WINDOW_SIZE; at + 1000 < data.size(); at += 250000) {
    Bytes noise = Noise(rng, 64);
    std::copy(noise.begin(), noise.end(), data.begin() + long(at));
    std::copy(data.begin() + long(at - (WINDOW_SIZE - 100)), data.begin() + long(at - (WINDOW_SIZE - 100) + 64),
              data.begin() + long(at + 500));
  }
  LzEncoder whole(LZ_LEVEL_FAST);
  ByteBuffer expected;
  whole.EncodeEntry(data.data(), data.size(), false, END_KEEP_TABLES, expected);

  LzEncoder pieces(LZ_LEVEL_FAST);
  ByteBuffer packed;
  pieces.BeginEntry(false);
  for (size_t at = 0; at < data.size();) {
    size_t n = std::min<size_t>(1 + rng.Below(300000), data.size() - at);
    pieces.Feed(data.data() + at, n, packed);
    at += n;
  }
  pieces.FinishEntry(END_KEEP_TABLES, packed);
  ASSERT_EQ(packed.Size, expected.Size);
  EXPECT_EQ(memcmp(packed.Items, expected.Items, size_t(packed.Size)), 0);
  EXPECT_GT(pieces.Stats.DistSlots[DIST_SYMBOLS - 1], 0u);

  ChainDecoder decoder;
  EXPECT_TRUE(decoder.Decode(Bytes(packed.Items, packed.Items + packed.Size), data.size(), false) == data);
}

TEST(LzEncoder, NonSolidEntryIgnoresWhatCameBefore) {
  // An encoder that packed other entries before (enough to fill and slide
  // its buffer at the fastest level) gives a non-solid entry the same bytes
  // as a new encoder: nothing of the earlier data is matched, and a repeat
  // of it packs as if it were new.
  Random rng(19);
  Bytes text = TextLike(rng, 300000);
  Bytes noise = Noise(rng, 100000);
  Bytes repeat(text.begin(), text.begin() + 120000);
  repeat.insert(repeat.end(), noise.begin(), noise.begin() + 40000);
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    std::vector<Bytes> before = {text, noise, Bytes(7, 'x'), Bytes()};
    if (level == LZ_LEVEL_FASTEST) {
      Bytes big = TextLike(rng, 3 * WINDOW_SIZE);
      before.insert(before.begin() + 1, big);
    }
    LzEncoder used(level);
    ChainDecoder decoder;
    for (const Bytes& data : before) {
      ByteBuffer packed;
      used.EncodeEntry(data.data(), data.size(), false, END_NEW_TABLES, packed);
      ASSERT_TRUE(decoder.Decode(Bytes(packed.Items, packed.Items + packed.Size), data.size(), false) == data);
    }
    ByteBuffer got, expected;
    used.EncodeEntry(repeat.data(), repeat.size(), false, END_NEW_TABLES, got);
    LzEncoder fresh(level);
    fresh.EncodeEntry(repeat.data(), repeat.size(), false, END_NEW_TABLES, expected);
    ASSERT_EQ(got.Size, expected.Size);
    EXPECT_EQ(memcmp(got.Items, expected.Items, size_t(got.Size)), 0);
    EXPECT_TRUE(decoder.Decode(Bytes(got.Items, got.Items + got.Size), repeat.size(), false) == repeat);
  }
}

TEST(LzEncoder, ItemsRightAtTheWindowEnd) {
  // A solid entry starts decoding at a known window position, so entries cut
  // to end one byte short of the window end put the next entry's first item
  // on the window's last byte: a literal followed by a match that starts
  // exactly at the wrap, and a literal followed by another literal.
  Random rng(17);
  Bytes first = Noise(rng, WINDOW_SIZE - 1);
  Bytes second = Noise(rng, 1);
  second.insert(second.end(), first.begin() + 1000, first.begin() + 1040);  // a match at window position 0
  Bytes third = Noise(rng, WINDOW_SIZE - 1 - second.size());
  Bytes fourth = Noise(rng, 3);  // literals at the window's last byte and at position 0
  LzEncoder encoder(LZ_LEVEL_FAST);
  RoundTrip(encoder, {{first, false, END_KEEP_TABLES},
                      {second, true, END_NEW_TABLES},
                      {third, true, END_KEEP_TABLES},
                      {fourth, true, END_KEEP_TABLES}});
  EXPECT_GT(encoder.Stats.PlainLongMatches + encoder.Stats.LowOffsetMatches, 0u);
}

}  // namespace

namespace {

// Noise with copies at the given distances, taken in turn, each of 40 bytes
// so that the copy is the only sensible match; Copied counts their bytes.
struct Copies {
  Bytes Data;
  size_t Copied = 0;
};

Copies CopiesAt(std::initializer_list<uint32_t> distances, size_t n) {
  Random rng(23);
  Copies out{Noise(rng, n)};
  size_t at = 0;
  for (uint32_t d : distances) at = std::max<size_t>(at, d);
  while (at + 100 < n) {
    for (uint32_t d : distances) {
      if (at + 100 >= n) break;
      for (size_t i = 0; i < 40; i++) out.Data[at + i] = out.Data[at + i - d];
      out.Copied += 40;
      at += 40 + rng.Below(60);
    }
  }
  return out;
}

struct DataKind {
  const char* Name;
  Copies (*Make)();
};

const DataKind DATA_KINDS[] = {
    {"text", [] { Random rng(31); return Copies{TextLike(rng, 400000)}; }},
    {"random", [] { Random rng(37); return Copies{Noise(rng, 200000)}; }},
    {"runs", [] {
       Bytes out(100000, 0);
       for (int i = 0; i < 30000; i++) out.push_back(uint8_t("ab"[i & 1]));
       out.insert(out.end(), 70000, 0xFF);
       Random rng(41);
       for (int r = 0; r < 200; r++) out.insert(out.end(), 1 + rng.Below(300), uint8_t(rng.Below(3)));
       return Copies{out};
     }},
    // Both sides of the distances where a match's coded length changes, and
    // the farthest distances there are.
    {"near 2^13", [] { return CopiesAt({LONG_DISTANCE_1 - 1, LONG_DISTANCE_1, LONG_DISTANCE_1 + 1}, 300000); }},
    {"near 2^18", [] { return CopiesAt({LONG_DISTANCE_2 - 1, LONG_DISTANCE_2, LONG_DISTANCE_2 + 1}, 900000); }},
    {"near 4 MB", [] { return CopiesAt({WINDOW_SIZE - 1, WINDOW_SIZE - 2, WINDOW_SIZE - 5000}, WINDOW_SIZE + 300000); }},
};

const int LEVELS[] = {LZ_LEVEL_FASTEST, LZ_LEVEL_FAST, LZ_LEVEL_NORMAL, LZ_LEVEL_GOOD, LZ_LEVEL_BEST};

TEST(LzEncoderLevels, EveryLevelRoundTripsEveryKindOfData) {
  for (const DataKind& kind : DATA_KINDS) {
    Copies made = kind.Make();
    const Bytes& data = made.Data;
    std::string name = kind.Name;
    uint64_t packed[LZ_LEVEL_MAX + 1] = {};
    for (int level : LEVELS) {
      SCOPED_TRACE(testing::Message() << name << ", level " << level);
      LzEncoder encoder(level);
      RoundTrip(encoder, {{data, false, END_KEEP_TABLES}}, &packed[level]);
      // Incompressible data costs little more than its size, text and runs
      // pack well, and most of each copy in noise is saved.
      EXPECT_LT(packed[level], data.size() + data.size() / 50 + 100);
      if (name == "text" || name == "runs") {
        EXPECT_LT(packed[level], data.size() / 3);
      }
      // The fastest level walks two chain links; after 4 MB of noise each
      // hash holds about sixteen positions, so it is let off the far copies.
      if (made.Copied != 0 && !(level == LZ_LEVEL_FASTEST && name == "near 4 MB")) {
        EXPECT_LT(packed[level], data.size() + 100 - made.Copied * 3 / 4);
      }
    }
    if (name == "text") {
      EXPECT_LT(packed[LZ_LEVEL_BEST], packed[LZ_LEVEL_GOOD]);
      EXPECT_LT(packed[LZ_LEVEL_GOOD], packed[LZ_LEVEL_NORMAL]);
      EXPECT_LT(packed[LZ_LEVEL_NORMAL], packed[LZ_LEVEL_FASTEST]);
    }
  }
}

TEST(LzEncoderLevels, RowsOfOnesOwnRunOrFallBackToTheDefault) {
  // A row copied from the table packs as its level; rows the parsers cannot
  // run (a finder the parser does not search, a stretch that is missing or
  // too long for the window's margin) pack as the default level instead of
  // searching tables that were never allocated.
  Random rng(53);
  Bytes data = TextLike(rng, 40000);
  auto pack = [&](LzEncoder& encoder) {
    ByteBuffer packed;
    encoder.EncodeEntry(data.data(), data.size(), false, END_NEW_TABLES, packed);
    return Bytes(packed.Items, packed.Items + packed.Size);
  };
  LzEncoder normal(LZ_LEVEL_DEFAULT);
  Bytes expected = pack(normal);
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    LzEncoder byNumber(level), byRow(LzLevelAt(level));
    EXPECT_TRUE(pack(byRow) == pack(byNumber)) << "level " << level;
  }
  LzLevel greedyOverTrees = LzLevelAt(LZ_LEVEL_FASTEST);
  greedyOverTrees.Finder = FINDER_TREES;
  LzLevel optimalOverRows = LzLevelAt(LZ_LEVEL_BEST);
  optimalOverRows.Finder = FINDER_ROWS;
  LzLevel noStretch = LzLevelAt(LZ_LEVEL_GOOD);
  noStretch.Segment = 0;
  LzLevel longStretch = LzLevelAt(LZ_LEVEL_NORMAL);
  longStretch.Segment = PARSE_SEGMENT_MAX + 1;
  for (const LzLevel& row : {greedyOverTrees, optimalOverRows, noStretch, longStretch}) {
    LzEncoder encoder(row);
    EXPECT_TRUE(pack(encoder) == expected) << row.Name << " over finder " << int(row.Finder);
  }
}

TEST(LzEncoderLevels, SolidChainsWithBothEndPatterns) {
  Random rng(43);
  Bytes text = TextLike(rng, 120000);
  Bytes noise = Noise(rng, 30000);
  for (int level : LEVELS) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    std::vector<Entry> entries = {
        {text, false, END_KEEP_TABLES},
        {Bytes(text.begin() + 5000, text.begin() + 25000), true, END_KEEP_TABLES},  // old tables, far matches
        {noise, true, END_NEW_TABLES},
        {{}, true, END_NEW_TABLES},
        {TextLike(rng, 9000), true, END_KEEP_TABLES},  // starts with a header
        {{}, true, END_KEEP_TABLES},
        {Bytes(noise.begin(), noise.begin() + 7000), true, END_NEW_TABLES},
        {Bytes(1, 'x'), true, END_KEEP_TABLES},
        {TextLike(rng, 50000), false, END_KEEP_TABLES},  // a new chain
        {Bytes(text.begin(), text.begin() + 3000), true, END_KEEP_TABLES},
    };
    LzEncoder encoder(level);
    RoundTrip(encoder, entries);
    EXPECT_EQ(encoder.Stats.EndsNew, 3u);
  }
}

TEST(LzEncoderLevels, LongerThanTheWindowAndFedInPieces) {
  // Noise with islands of text and far copies, longer than the encoder's
  // two-window buffer: the history slides under every level, and pieces of
  // any size give the same stream as one call.
  Random rng(47);
  Bytes data = Noise(rng, 2 * WINDOW_SIZE + 200000);
  for (size_t at = 0; at + 10000 < data.size(); at += 100000) {
    Bytes text = TextLike(rng, 10000);
    std::copy(text.begin(), text.end(), data.begin() + long(at));
  }
  for (size_t at = WINDOW_SIZE; at + 1000 < data.size(); at += 300000) {
    Bytes noise = Noise(rng, 200);
    std::copy(noise.begin(), noise.end(), data.begin() + long(at));
    std::copy(data.begin() + long(at - (WINDOW_SIZE - 50)), data.begin() + long(at - (WINDOW_SIZE - 50) + 100),
              data.begin() + long(at + 300));
  }
  for (int level : LEVELS) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    LzEncoder whole(level);
    ByteBuffer expected;
    whole.EncodeEntry(data.data(), data.size(), false, END_KEEP_TABLES, expected);
    ChainDecoder decoder;
    EXPECT_TRUE(decoder.Decode(Bytes(expected.Items, expected.Items + expected.Size), data.size(), false) == data);

    LzEncoder pieces(level);
    ByteBuffer packed;
    pieces.BeginEntry(false);
    for (size_t at = 0; at < data.size();) {
      size_t n = std::min<size_t>(1 + rng.Below(700000), data.size() - at);
      pieces.Feed(data.data() + at, n, packed);
      at += n;
    }
    pieces.FinishEntry(END_KEEP_TABLES, packed);
    ASSERT_EQ(packed.Size, expected.Size);
    EXPECT_EQ(memcmp(packed.Items, expected.Items, size_t(packed.Size)), 0);
  }
}

}  // namespace
