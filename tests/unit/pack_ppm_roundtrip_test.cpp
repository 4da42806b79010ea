// PPM blocks through the decoder: every order the header can name, a model
// that restarts many times in a small heap, escape bytes in the data,
// runs, matches across the window's end, and streams mixing LZ and PPM
// blocks inside entries and across a solid chain.
#include <gtest/gtest.h>

#include "pack/ppm_encoder.h"
#include "pack/stream_encoder.h"
#include "pack_ppm_test_support.h"

namespace {

using namespace ppm_test;

Bytes ToBytes(const ByteBuffer& b) { return Bytes(b.Items, b.Items + b.Size); }

Bytes EncodePpm(PpmEncoder& encoder, const Bytes& data, bool solid) {
  ByteBuffer out;
  encoder.BeginEntry(solid);
  encoder.Encode(data.data(), data.size(), encoder.ChooseEscape(data.data(), data.size()), out);
  encoder.EndBlock(true, out);
  return ToBytes(out);
}

void ExpectSame(const Bytes& back, const Bytes& data) {
  ASSERT_EQ(back.size(), data.size()) << "first difference at " << FirstDifference(back, data);
  ASSERT_TRUE(back == data) << "first difference at " << FirstDifference(back, data);
}

// Text, a stretch of an executable-like byte mix, and noise.
Bytes Mixed(uint64_t seed, size_t n) {
  Random rng(seed);
  Bytes out = TextLike(rng, n / 2);
  while (out.size() < n * 3 / 4) {
    uint32_t op = rng.Below(8);
    out.push_back(uint8_t(0x80 + op));
    for (int i = 0; i < 4; i++) out.push_back(i < 2 ? uint8_t(rng.Below(16)) : 0);
  }
  Bytes noise = Noise(rng, n - out.size());
  out.insert(out.end(), noise.begin(), noise.end());
  return out;
}

TEST(PpmRoundTrip, EveryOrderTheHeaderNames) {
  Bytes data = Mixed(1, 100000);
  Random rng(2);
  Bytes text = TextLike(rng, 50000);
  for (int order : {2, 3, 4, 5, 6, 8, 10, 16, 19, 22, 31, 40, 64}) {
    SCOPED_TRACE(order);
    EXPECT_EQ(PpmCodableOrder(order), order);
    PpmEncoder encoder(order, 8);
    ChainDecoder decoder;
    Bytes packed = EncodePpm(encoder, data, false);
    ExpectSame(decoder.Decode(packed, data.size(), false), data);
    EXPECT_EQ(decoder.Decoder->Ppm.MaxOrder, order);
    // The decoder consumes exactly the bytes of the block.
    EXPECT_EQ(decoder.Channel.ReadPos, packed.size());
    Bytes textPacked = EncodePpm(encoder, text, true);
    ExpectSame(decoder.Decode(textPacked, text.size(), true), text);
    EXPECT_LT(textPacked.size(), text.size() / 4);
  }
  // Orders between the codable ones go down to one of them.
  EXPECT_EQ(PpmCodableOrder(17), 16);
  EXPECT_EQ(PpmCodableOrder(18), 16);
  EXPECT_EQ(PpmCodableOrder(21), 19);
  EXPECT_EQ(PpmCodableOrder(1), 2);
  EXPECT_EQ(PpmCodableOrder(99), 64);
}

// Encoder and decoder share the model, so a round trip cannot see a change
// of the model's rules made on both sides alike, yet archives written
// before would no longer decode. The bytes of these streams were recorded
// from the model as first written; any change to how it searches, updates,
// allocates or restarts that alters one decision alters them. The cases
// reach contexts of many states (the symbol early, late, past groups of
// eight), every kind of update, and restarts in a 1 MB heap.
TEST(PpmRoundTrip, StreamsStayByteForByteAsRecorded) {
  const Bytes data = Mixed(11, 400000);
  struct Case {
    int Order;
    uint32_t Mb;
    size_t Size;
    uint64_t Hash;
  } cases[] = {
      {2, 8, 164519, 6939517323634544692ull},
      {6, 8, 159049, 13860818238529123647ull},
      {16, 8, 159815, 12361661887035557406ull},
      {64, 8, 158945, 12476857000220815733ull},
      {16, 1, 161084, 13853513015596545115ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.Order << ", " << c.Mb << " MB");
    PpmEncoder encoder(c.Order, c.Mb);
    const Bytes packed = EncodePpm(encoder, data, false);
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
    for (uint8_t b : packed) hash = (hash ^ b) * 0x100000001B3ull;
    EXPECT_EQ(packed.size(), c.Size);
    EXPECT_EQ(hash, c.Hash) << std::hex << hash;
    if (c.Mb == 1) {
      EXPECT_GE(encoder.Model().Resets, 3u);
    }
    ChainDecoder decoder;
    ExpectSame(decoder.Decode(packed, data.size(), false), data);
  }
}

// A 1 MB heap holds about 128 KB of text and some 76,000 units: two
// megabytes of varied data at order 16 fill it over and over, and each restart (at the
// same symbol on both sides) must leave the two models in step.
TEST(PpmRoundTrip, SmallHeapRestartsManyTimes) {
  Bytes data = Mixed(3, 2 << 20);
  PpmEncoder encoder(16, 1);
  Bytes packed = EncodePpm(encoder, data, false);
  const uint64_t restarts = encoder.Model().Resets;
  EXPECT_GE(restarts, 20u);  // about 40 with this data
  ChainDecoder decoder;
  ExpectSame(decoder.Decode(packed, data.size(), false), data);
  EXPECT_EQ(decoder.Decoder->Ppm.Resets, restarts);
  EXPECT_GT(decoder.Decoder->Ppm.Heap.TextUnitsTaken, 0u);
}

TEST(PpmRoundTrip, DataFullOfTheEscapeByte) {
  // Every byte value often, the escape among them: each escape byte in the
  // data goes out as escape, 1. Also a block that is nothing but escapes.
  Random rng(4);
  Bytes data;
  for (int i = 0; i < 50000; i++) data.push_back(uint8_t(i % 3 == 0 ? 0x41 : rng.Below(256)));
  Bytes only(5000, 0x41);
  // 2 is the escape after a reset: the header then names none.
  for (int escape : {0x41, 0, 2, 255}) {
    SCOPED_TRACE(escape);
    for (const Bytes* d : {&data, &only}) {
      PpmEncoder encoder;
      ByteBuffer out;
      encoder.BeginEntry(false);
      encoder.Encode(d->data(), d->size(), escape, out);
      encoder.EndBlock(true, out);
      ChainDecoder decoder;
      ExpectSame(decoder.Decode(ToBytes(out), d->size(), false), *d);
      EXPECT_EQ(decoder.Decoder->PpmEscape, escape);
    }
  }
}

TEST(PpmRoundTrip, EscapeChangesBetweenBlocksOfAnEntry) {
  // Two halves with different rare bytes: the second block names its own
  // escape after escape, 0 ended the first.
  Random rng(5);
  Bytes a, b;
  for (int i = 0; i < 50000; i++) a.push_back(uint8_t(rng.Below(200)));  // 200..255 unused
  for (int i = 0; i < 50000; i++) b.push_back(uint8_t(56 + rng.Below(200)));  // 0..55 unused
  PpmEncoder encoder;
  ByteBuffer out;
  encoder.BeginEntry(false);
  int ea = encoder.ChooseEscape(a.data(), a.size());
  encoder.Encode(a.data(), a.size(), ea, out);
  int eb = encoder.ChooseEscape(b.data(), b.size());
  EXPECT_NE(ea, eb);
  encoder.Encode(b.data(), b.size(), eb, out);
  encoder.EndBlock(true, out);
  EXPECT_EQ(encoder.Blocks(), 2u);
  Bytes data = a;
  data.insert(data.end(), b.begin(), b.end());
  ChainDecoder decoder;
  ExpectSame(decoder.Decode(ToBytes(out), data.size(), false), data);
  EXPECT_EQ(decoder.Decoder->PpmEscape, eb);
}

TEST(PpmRoundTrip, RunsOfThePreviousByte) {
  Random rng(6);
  Bytes data;
  for (int k = 0; k < 200; k++) {
    Bytes t = TextLike(rng, 50 + rng.Below(300));
    data.insert(data.end(), t.begin(), t.end());
    data.insert(data.end(), 1 + rng.Below(1000), uint8_t(rng.Below(3)));
  }
  PpmEncoder encoder;
  Bytes packed = EncodePpm(encoder, data, false);
  EXPECT_GT(encoder.Runs(), 100u);
  ChainDecoder decoder;
  ExpectSame(decoder.Decode(packed, data.size(), false), data);
}

// Matches of up to 287 bytes over more than one window of output. The
// decoder flushes when the decode position comes within a margin of the
// bytes not yet flushed; with the LZ margin (a literal and a 260-byte
// match) a longest PPM match starting 262..286 bytes short of them would
// overwrite some. The data walks up to such a start with literals, by the
// flush rule of that margin, before each longest match.
TEST(PpmRoundTrip, LongestMatchesNeverOverwriteUnflushedBytes) {
  constexpr uint32_t LZ_MARGIN = 261;
  Random rng(7);
  PpmEncoder encoder;
  ByteBuffer out;
  encoder.BeginEntry(false);
  Bytes data = Noise(rng, 5000);
  encoder.Encode(data.data(), data.size(), 0, out);
  uint32_t flushPos = 0;  // where a decoder with the LZ margin has flushed to
  int dangerous = 0;
  while (data.size() < WINDOW_SIZE + 1000000) {
    uint32_t pos = uint32_t(data.size()) & WINDOW_MASK;
    if (flushPos != pos && ((flushPos - pos) & WINDOW_MASK) <= LZ_MARGIN) flushPos = pos;
    uint32_t gap = (flushPos - pos) & WINDOW_MASK;
    if (flushPos != pos && gap > 280 && gap < 1000) {
      Bytes lit = Noise(rng, 1);
      encoder.Encode(lit.data(), 1, 0, out);
      data.push_back(lit[0]);
      continue;
    }
    if (flushPos != pos && gap > LZ_MARGIN && gap < PPM_MATCH_MAX) dangerous++;
    uint32_t distance = 2 + rng.Below(4000);
    for (uint32_t i = 0; i < PPM_MATCH_MAX; i++) data.push_back(data[data.size() - distance]);
    encoder.EncodeMatch(distance, PPM_MATCH_MAX, data.back(), out);
  }
  encoder.EndBlock(true, out);
  EXPECT_GE(dangerous, 1);
  ChainDecoder decoder;
  ExpectSame(decoder.Decode(ToBytes(out), data.size(), false), data);
}

// --- the stream encoder ---

struct Entry {
  Bytes Data;
  bool Solid;
};

// Encodes the entries with one stream encoder and decodes them with one
// decoder, as a chain of an archive.
void RoundTrip(StreamEncoder& encoder, const std::vector<Entry>& entries, uint64_t* total = nullptr) {
  ChainDecoder decoder;
  uint64_t sum = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    SCOPED_TRACE(i);
    ByteBuffer out;
    encoder.EncodeEntry(entries[i].Data.data(), entries[i].Data.size(), entries[i].Solid, END_KEEP_TABLES, out);
    Bytes packed = ToBytes(out);
    sum += packed.size();
    ExpectSame(decoder.Decode(packed, entries[i].Data.size(), entries[i].Solid), entries[i].Data);
    EXPECT_EQ(decoder.Channel.ReadPos, packed.size());
    if (testing::Test::HasFatalFailure()) return;
  }
  if (total != nullptr) *total = sum;
}

TEST(StreamEncoder, AutoMixesLzAndPpmInsideAnEntry) {
  // Stretches of text (PPM wins), of a block repeated from far back (LZ
  // wins), and noise; small stretches so that the kinds change often and
  // LZ matches reach back into bytes coded as PPM.
  Random rng(8);
  Bytes data;
  Bytes text = TextLike(rng, 40000);
  Bytes blob = Noise(rng, 30000);
  for (int k = 0; k < 6; k++) {
    Bytes t = TextLike(rng, 40000);
    data.insert(data.end(), t.begin(), t.end());
    data.insert(data.end(), blob.begin(), blob.end());
    data.insert(data.end(), text.begin(), text.end());
  }
  for (int level : {LZ_LEVEL_FASTEST, LZ_LEVEL_NORMAL, LZ_LEVEL_BEST}) {
    SCOPED_TRACE(level);
    StreamOptions options;
    options.Mode = STREAM_AUTO;
    options.LzLevel = level;
    options.StretchBytes = 30000;
    options.PpmMemoryMb = 4;
    StreamEncoder encoder(options);
    RoundTrip(encoder, {{data, false}});
    EXPECT_GT(encoder.LzStretches, 0u);
    EXPECT_GT(encoder.PpmStretches, 0u);
  }
}

TEST(StreamEncoder, SolidChainMixesLzAndPpmEntries) {
  // Entries of text and of repeats in turn; a solid entry starts in the
  // other kind than the last one ended in (LZ ended with "keep the
  // tables", so the PPM block follows an end-of-block in the old tables),
  // empty entries between them, and a non-solid entry in the middle.
  Random rng(9);
  Bytes blob = Noise(rng, 60000);
  std::vector<Entry> entries;
  for (int k = 0; k < 8; k++) {
    entries.push_back({TextLike(rng, 20000 + rng.Below(20000)), k != 0 && k != 5});
    entries.push_back({blob, true});
    if (k % 3 == 1) entries.push_back({Bytes(), true});
  }
  StreamOptions options;
  options.Mode = STREAM_AUTO;
  options.StretchBytes = 16384;
  options.PpmMemoryMb = 2;
  StreamEncoder encoder(options);
  RoundTrip(encoder, entries);
  EXPECT_GT(encoder.LzStretches, 4u);
  EXPECT_GT(encoder.PpmStretches, 4u);
}

TEST(StreamEncoder, NewModelInTheMiddleOfASolidChain) {
  Random rng(10);
  for (bool afterLz : {false, true}) {
    SCOPED_TRACE(afterLz);
    StreamOptions options;
    options.Mode = afterLz ? STREAM_AUTO : STREAM_PPM;
    options.NewModelAfterLz = afterLz;
    options.StretchBytes = 20000;
    options.PpmMemoryMb = 2;
    StreamEncoder encoder(options);
    ChainDecoder decoder;
    Bytes blob = Noise(rng, 40000);
    for (int k = 0; k < 6; k++) {
      if (!afterLz && k % 2 == 1) encoder.Ppm().RequestNewModel();
      uint64_t resets = encoder.Ppm().Model().Resets;
      Bytes data = TextLike(rng, 30000);
      if (afterLz) data.insert(data.end(), blob.begin(), blob.end());
      ByteBuffer out;
      encoder.EncodeEntry(data.data(), data.size(), k > 0, END_KEEP_TABLES, out);
      ExpectSame(decoder.Decode(ToBytes(out), data.size(), k > 0), data);
      if (!afterLz && k % 2 == 1) {
        EXPECT_GT(encoder.Ppm().Model().Resets, resets);
      }
    }
    if (afterLz) {
      EXPECT_GT(encoder.LzStretches, 0u);
    }
  }
}

TEST(StreamEncoder, AutoWeighsThePpmDecodingCostAtTheLinkSpeed) {
  // Text, where the model codes every stretch smaller than LZ: at no link
  // speed every stretch is PPM; at a link where the model's decoding costs
  // more than it saves no stretch is, the others are kept whole and the
  // stream still decodes; at the best method's link (a cost above a byte
  // per byte) AUTO is the LZ encoder, byte for byte.
  Random rng(12);
  Bytes data = TextLike(rng, 120000);
  auto packed = [&](double link, uint64_t* ppm, uint64_t* untried) {
    StreamOptions options;
    options.Mode = STREAM_AUTO;
    options.LzLevel = LZ_LEVEL_GOOD;
    options.StretchBytes = 30000;
    options.PpmMemoryMb = 4;
    options.LinkBytesPerSecond = link;
    StreamEncoder encoder(options);
    uint64_t total = 0;
    RoundTrip(encoder, {{data, false}}, &total);
    *ppm = encoder.PpmStretches;
    *untried = encoder.UntriedStretches;
    return total;
  };
  uint64_t ppm = 0, untried = 0;
  const uint64_t free = packed(0, &ppm, &untried);
  EXPECT_EQ(ppm, 4u);
  EXPECT_EQ(untried, 0u);
  LzEncoder lz(LZ_LEVEL_GOOD);
  ByteBuffer lzOut;
  lz.EncodeEntry(data.data(), data.size(), false, END_KEEP_TABLES, lzOut);
  ASSERT_LT(free, uint64_t(lzOut.Size));

  // The saving per input byte, and a link at which each stretch's cost is
  // about twice the whole saving (cost per byte = link * (1/PPM - 1/LZ)).
  const double saving = double(uint64_t(lzOut.Size) - free) / double(data.size());
  const double perLink = PpmDecodeCost(1);
  packed(2 * saving / perLink, &ppm, &untried);
  EXPECT_EQ(ppm, 0u);
  EXPECT_EQ(untried, 0u);  // tried: each stretch's LZ coding is larger than its cost
  // A cost above a stretch's whole LZ coding: not even tried.
  const double lzPerByte = double(lzOut.Size) / double(data.size());
  packed(1.5 * lzPerByte / perLink, &ppm, &untried);
  EXPECT_EQ(ppm, 0u);
  EXPECT_EQ(untried, 4u);
  // Half the saving's worth of cost: the model still pays.
  packed(0.5 * saving / perLink, &ppm, &untried);
  EXPECT_GT(ppm, 0u);

  ASSERT_GE(PpmDecodeCost(BEST_LINK_BYTES_PER_SECOND), 1.0);
  StreamOptions options;
  options.Mode = STREAM_AUTO;
  options.LzLevel = LZ_LEVEL_GOOD;
  options.LinkBytesPerSecond = BEST_LINK_BYTES_PER_SECOND;
  StreamEncoder best(options);
  ByteBuffer out;
  best.EncodeEntry(data.data(), data.size(), false, END_KEEP_TABLES, out);
  EXPECT_TRUE(ToBytes(out) == ToBytes(lzOut));
  EXPECT_EQ(best.PpmStretches + best.LzStretches, 0u);
}

TEST(StreamEncoder, LzOnlyIsTheLzEncoder) {
  Bytes data = Mixed(11, 300000);
  StreamOptions options;
  options.LzLevel = LZ_LEVEL_GOOD;
  StreamEncoder stream(options);
  LzEncoder lz(LZ_LEVEL_GOOD);
  ByteBuffer a, b;
  stream.EncodeEntry(data.data(), data.size(), false, END_KEEP_TABLES, a);
  lz.EncodeEntry(data.data(), data.size(), false, END_KEEP_TABLES, b);
  EXPECT_TRUE(ToBytes(a) == ToBytes(b));
}

TEST(StreamEncoder, PpmOnlyPacksTextSmallerThanLz) {
  Random rng(12);
  Bytes text = TextLike(rng, 500000);
  uint64_t lzSize = 0, ppmSize = 0;
  StreamOptions lz;
  lz.LzLevel = LZ_LEVEL_BEST;
  StreamEncoder lzEncoder(lz);
  RoundTrip(lzEncoder, {{text, false}}, &lzSize);
  StreamOptions ppm;
  ppm.Mode = STREAM_PPM;
  StreamEncoder ppmEncoder(ppm);
  RoundTrip(ppmEncoder, {{text, false}}, &ppmSize);
  EXPECT_LT(ppmSize, lzSize);
}

}  // namespace
