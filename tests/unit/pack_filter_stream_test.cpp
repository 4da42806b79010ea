// Whole streams with filters: the planner chooses and transforms, the LZ
// encoder carries the records, the decoder (with its filter machine) must
// give back every entry exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pack/filter_planner.h"
#include "pack/filter_transforms.h"
#include "pack/lz_encoder.h"
#include "pack/stream_encoder.h"
#include "pack_ppm_test_support.h"
#include "unpack/unpacker.h"

namespace {

using ppm_test::Bytes;
using ppm_test::Random;

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// x86-like code: a few hundred functions, bytes from a small instruction
// alphabet, and frequent calls and jumps to the functions, whose relative
// offsets differ at every call site while the targets repeat.
Bytes CodeLike(size_t size, uint64_t seed, bool header) {
  Random rng(seed);
  Bytes b(size);
  std::vector<uint32_t> functions;
  for (int i = 0; i < 300; i++) functions.push_back(rng.Below(uint32_t(size)));
  static const uint8_t ops[] = {0x8B, 0x89, 0x55, 0x5D, 0xC3, 0x83, 0xEC, 0x45, 0xF8, 0x50, 0x51, 0x00, 0x24, 0x04};
  for (size_t i = 0; i < size; i++) {
    if (rng.Below(40) == 0 && i + 5 <= size) {
      b[i] = rng.Below(4) == 0 ? 0xE9 : 0xE8;
      Put32(b, i + 1, functions[rng.Below(uint32_t(functions.size()))] - uint32_t(i + 5));
      i += 4;
    } else {
      b[i] = ops[rng.Below(sizeof(ops))];
    }
  }
  if (header && size >= 0x200) {
    memset(b.data(), 0, 0x100);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, 0x80);
    memcpy(&b[0x80], "PE\0\0", 4);
    Put16(b, 0x84, 0x14C);
  }
  return b;
}

Bytes Bitmap(uint32_t width, uint32_t height, uint32_t bits, uint64_t seed) {
  Random rng(seed);
  uint32_t row = (width * (bits / 8) + 3) & ~3u;
  Bytes b(54 + size_t(row) * height);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, uint32_t(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, width);
  Put32(b, 22, height);
  Put16(b, 26, 1);
  Put16(b, 28, bits);
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++)
      for (uint32_t c = 0; c < bits / 8; c++)
        b[54 + y * row + x * (bits / 8) + c] = uint8_t(x * (c + 1) + y * 2 + rng.Below(5) + c * 60);
  return b;
}

Bytes Wave(uint32_t frames, uint32_t channels, uint64_t seed) {
  Random rng(seed);
  Bytes b(44 + size_t(frames) * channels * 2);
  memcpy(&b[0], "RIFF", 4);
  Put32(b, 4, uint32_t(b.size() - 8));
  memcpy(&b[8], "WAVEfmt ", 8);
  Put32(b, 16, 16);
  Put16(b, 20, 1);
  Put16(b, 22, channels);
  Put32(b, 24, 44100);
  Put32(b, 28, 44100 * channels * 2);
  Put16(b, 32, channels * 2);
  Put16(b, 34, 16);
  memcpy(&b[36], "data", 4);
  Put32(b, 40, frames * channels * 2);
  double phase = 0;
  for (uint32_t f = 0; f < frames; f++) {
    phase += 0.01 + 0.002 * (f % 97) / 97.0;
    for (uint32_t c = 0; c < channels; c++) {
      int v = int(8000 * __builtin_sin(phase * (c + 1))) + int(rng.Below(64)) - 32;
      Put16(b, 44 + (size_t(f) * channels + c) * 2, uint32_t(v) & 0xFFFF);
    }
  }
  return b;
}

// A table of 12-byte records with slowly changing fields.
Bytes Records(size_t count, uint64_t seed) {
  Random rng(seed);
  Bytes b(count * 12);
  uint32_t id = 1000, value = 50000;
  for (size_t i = 0; i < count; i++) {
    id += 1 + rng.Below(3);
    value += rng.Below(200) - 90;
    Put32(b, i * 12, id);
    Put32(b, i * 12 + 4, value);
    Put32(b, i * 12 + 8, 0x01000000 | rng.Below(16));
  }
  return b;
}

using EntryChannel = ppm_test::MemoryChannel;

struct Entry {
  Bytes Data;
  bool Solid;
};

// Packs the entries as one chain (in pieces of pieceSize bytes), unpacks
// them with one decoder, compares; returns the packed size.
template <class Encoder>
size_t RoundTripWith(Encoder& encoder, uint32_t filters, const std::vector<Entry>& entries, size_t pieceSize,
                     uint64_t* filterCount = nullptr) {
  FilterPlanner<Encoder> planner(encoder, filters);
  EntryChannel channel;
  std::unique_ptr<Unpacker> decoder(new Unpacker(&channel));
  decoder->Init();
  size_t total = 0;
  for (size_t e = 0; e < entries.size(); e++) {
    const Bytes& data = entries[e].Data;
    ByteBuffer out;
    planner.BeginEntry(entries[e].Solid, data.size());
    for (size_t at = 0; at < data.size(); at += pieceSize)
      planner.Feed(data.data() + at, std::min(pieceSize, data.size() - at), out);
    planner.FinishEntry(END_KEEP_TABLES, out);
    Bytes packed(out.Items, out.Items + out.Size);
    total += packed.size();
    channel.Packed = &packed;
    channel.ReadPos = 0;
    channel.Output.clear();
    decoder->SetExpectedSize(data.size());
    decoder->Decode(29, entries[e].Solid);
    EXPECT_EQ(channel.Output.size(), data.size()) << "entry " << e;
    EXPECT_TRUE(channel.Output == data) << "entry " << e;
  }
  if (filterCount != nullptr) *filterCount = planner.FilterCount;
  return total;
}

size_t RoundTrip(int level, uint32_t filters, const std::vector<Entry>& entries, size_t pieceSize,
                 uint64_t* filterCount = nullptr) {
  SCOPED_TRACE(level);
  LzEncoder encoder(level);
  return RoundTripWith(encoder, filters, entries, pieceSize, filterCount);
}

TEST(PackFilterStream, EveryKindRoundTripsAtEveryLevelSolidAndNot) {
  std::vector<Entry> entries = {
      {CodeLike(300000, 1, true), false},   // executable: E8E9 over blocks of 0x3BFFF, the last one short
      {Bitmap(64, 300, 24, 2), true},        // rows of 192 bytes: RGB
      {Bitmap(50, 200, 24, 3), true},        // rows of 152 bytes: DELTA 3
      {Bitmap(40, 100, 32, 4), true},        // DELTA 4
      {Wave(40000, 2, 5), true},             // AUDIO with 4 channels
      {Records(20000, 6), true},             // DELTA found per block
      {CodeLike(100000, 7, false), false},   // code without a header: E8E9 found per block, catalog reset
      {CodeLike(0x3BFFF + 1, 8, true), true},  // one byte past a whole block: a last block too short to filter
  };
  // Blocks filtered: 2 + 1 + 1 + 1 + 2 (frames of 4 bytes up to 0x1DFFF)
  // + 3 (blocks of 0x1C000) + 1 + 1 (the byte past it stays plain).
  for (int level : {1, 3, 5}) {
    uint64_t filters = 0;
    RoundTrip(level, FILTERS_ALL, entries, 70000, &filters);
    EXPECT_EQ(filters, 12u);
  }
  // Pieces that split headers and blocks anywhere.
  RoundTrip(3, FILTERS_ALL, entries, 777);
}

// Streams with PPM blocks: records coded through the model (escape 3) in
// PPM stretches, and in mixed streams records in both kinds of block
// planned with the one catalog the decoder keeps. Small stretches make the
// mixed encoder switch often, also between a record and its block's end.
TEST(PackFilterStream, RecordsInPpmBlocksAndInMixedStreams) {
  std::vector<Entry> entries = {
      {CodeLike(300000, 31, true), false},
      {Bitmap(64, 300, 24, 32), true},
      {Records(20000, 33), true},
      {CodeLike(200000, 34, false), true},
      {Wave(20000, 2, 35), false},
  };
  for (StreamMode mode : {STREAM_PPM, STREAM_AUTO}) {
    SCOPED_TRACE(mode);
    StreamOptions options;
    options.Mode = mode;
    options.LzLevel = 3;
    options.PpmOrder = 6;
    options.PpmMemoryMb = 4;
    options.StretchBytes = 50000;
    StreamEncoder encoder(options);
    uint64_t filters = 0;
    RoundTripWith(encoder, FILTERS_ALL, entries, 30000, &filters);
    EXPECT_GT(filters, 8u);
    EXPECT_GT(encoder.PpmStretches, 0u);
    if (mode == STREAM_AUTO) {
      EXPECT_GT(encoder.LzStretches, 0u);
    }
  }
}

// More than the 4 MB window in one entry and across solid entries: the
// decoder's flushes fall inside filtered blocks (which then wait for the
// next flush) and blocks wrap around the window's end.
TEST(PackFilterStream, BlocksAcrossFlushesAndTheWindowEnd) {
  std::vector<Entry> entries = {
      {CodeLike(5000000, 21, true), false},
      {Records(150000, 22), true},  // 1.8 MB of DELTA blocks
      {CodeLike(3000000, 23, false), true},
  };
  uint64_t filters = 0;
  RoundTrip(1, FILTERS_ALL, entries, 1 << 16, &filters);
  EXPECT_GT(filters, 30u);
}

TEST(PackFilterStream, ExecutableCodeShrinksWithE8E9) {
  std::vector<Entry> entries = {{CodeLike(600000, 11, true), false}};
  size_t plain = RoundTrip(5, FILTERS_NONE, entries, 1 << 20);
  size_t filtered = RoundTrip(5, FilterBit(FILTER_E8E9), entries, 1 << 20);
  EXPECT_LT(filtered * 100, plain * 95) << plain << " -> " << filtered;
}

// Blocks start anywhere inside matches: runs of equal bytes across block
// starts make the record sit before a long match that covers the start.
TEST(PackFilterStream, RecordsBeforeMatchesThatCoverTheBlockStart) {
  LzEncoder encoder(3);
  EntryChannel channel;
  Unpacker decoder(&channel);
  decoder.Init();
  Bytes data(5000, 0x41);
  Bytes expected = data;
  ByteBuffer out;
  encoder.BeginEntry(false);
  // Delta over one channel of constant bytes is constant too (0 - 0x41
  // first, then zeros): long matches run over each block start.
  for (uint32_t start : {0u, 1000u, 2500u}) {
    uint32_t length = start == 2500 ? 2500 : (start == 0 ? 1000 : 1500);
    FilterRequest request;
    request.Type = FILTER_DELTA;
    request.BlockLength = length;
    request.RegisterMask = 1;
    request.Registers[0] = 1;
    ASSERT_TRUE(encoder.ScheduleFilter(request));
    Bytes block(length);
    EncodeDelta(data.data() + start, length, 1, block.data());
    encoder.Feed(block.data(), length, out);
  }
  encoder.FinishEntry(END_KEEP_TABLES, out);
  EXPECT_EQ(encoder.Stats.FilterRecords, 3u);
  Bytes packed(out.Items, out.Items + out.Size);
  channel.Packed = &packed;
  decoder.SetExpectedSize(data.size());
  decoder.Decode(29, false);
  EXPECT_TRUE(channel.Output == expected);
}

}  // namespace
