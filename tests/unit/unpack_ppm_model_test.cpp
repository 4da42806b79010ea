// PPM blocks through the decoder with hand-made byte strings: the header
// bytes, the first symbols of a fresh model worked out by hand, and damaged
// or truncated streams, which must end the entry without a crash, a hang or
// a read outside the input.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "unpack/ppm_model.h"
#include "unpack/range_decoder.h"
#include "unpack/unpacker.h"

namespace {

using Bytes = std::vector<uint8_t>;

class MemoryChannel : public UnpackChannel {
 public:
  Bytes Packed;
  size_t ReadPos = 0;
  Bytes Output;
  int ReadPacked(uint8_t* buffer, int n) override {
    size_t take = std::min(Packed.size() - ReadPos, size_t(n));
    memcpy(buffer, Packed.data() + ReadPos, take);
    ReadPos += take;
    return int(take);
  }
  void WriteUnpacked(const uint8_t* buffer, size_t n) override { Output.insert(Output.end(), buffer, buffer + n); }
};

struct Decoder {
  MemoryChannel Channel;
  std::unique_ptr<Unpacker> U;
  Decoder() : U(new Unpacker(&Channel)) { U->Init(); }
  const Bytes& Decode(const Bytes& packed, uint64_t size, bool solid = false) {
    Channel.Packed = packed;
    Channel.ReadPos = 0;
    Channel.Output.clear();
    U->SetExpectedSize(size);
    U->Decode(29, solid);
    return Channel.Output;
  }
};

uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The first symbol of a fresh model is decoded in the order-0 context: all
// 256 symbols with frequency 1 in symbol order and FreqSum 257. With
// Range = 0xFFFFFFFF / 257, a Code of s * Range + k (k < Range) decodes
// symbol s; a count of 256 is the escape out of order 0, which fails.
TEST(PpmDecoder, FirstSymbolOfAFreshModelUsesTotal257) {
  const uint32_t range = 0xFFFFFFFFu / 257;
  struct Case {
    uint32_t Code;
    int Symbol;
  } cases[] = {{0, 0}, {65 * range, 65}, {65 * range + range - 1, 65}, {255 * range + 7, 255}, {256 * range, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    PpmModel model;
    model.Start(6, 1);
    uint8_t bytes[16] = {uint8_t(c.Code >> 24), uint8_t(c.Code >> 16), uint8_t(c.Code >> 8), uint8_t(c.Code)};
    RangeDecoder decoder;
    decoder.Next = bytes;
    decoder.End = bytes + sizeof(bytes);
    decoder.Start();
    EXPECT_EQ(Big32(bytes), decoder.Code);
    EXPECT_EQ(model.CodeSymbol(decoder, 0), c.Symbol);
  }
}

// Zeros after a header decode as zeros for ever (the count is always 0,
// the first state of every context): they show what the header did.
Bytes Header(std::initializer_list<uint8_t> header, size_t zeros = 64) {
  Bytes b(header);
  b.resize(b.size() + 4 + zeros, 0);
  return b;
}

TEST(PpmDecoder, BlockHeaderOrderAndMemory) {
  struct Case {
    uint8_t Flags;
    uint8_t Memory;
    int Order;  // 0: the header fails
    uint32_t HeapMb;
  } cases[] = {
      {0x80 | 0x20 | 0x05, 15, 6, 16},   // order code 5: order 6, m + 1 = 16 MB
      {0x80 | 0x20 | 0x01, 0, 2, 1},     // the smallest model
      {0x80 | 0x20 | 0x0F, 0, 16, 1},
      {0x80 | 0x20 | 0x10, 0, 19, 1},    // codes 16..31: 19, 22, .. 64
      {0x80 | 0x20 | 0x11, 0, 22, 1},
      {0x80 | 0x20 | 0x1F, 3, 64, 4},
      {0x80 | 0x20 | 0x00, 0, 0, 0},     // order 1: no model, the heap is freed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Flags));
    Decoder d;
    const Bytes& out = d.Decode(Header({c.Flags, c.Memory}), 40);
    if (c.Order == 0) {
      EXPECT_TRUE(out.empty());
      EXPECT_FALSE(d.U->Ppm.HasModel());
      continue;
    }
    EXPECT_EQ(d.U->Ppm.MaxOrder, c.Order);
    EXPECT_EQ(d.U->Ppm.Heap.HeapSize, c.HeapMb << 20);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out, Bytes(out.size(), 0));
  }
}

TEST(PpmDecoder, HeaderWithoutNewModelNeedsAModel) {
  Decoder d;
  EXPECT_TRUE(d.Decode(Header({0x80 | 0x05}), 40).empty());
  EXPECT_FALSE(d.U->Ppm.HasModel());
}

TEST(PpmDecoder, SolidEntryGoesOnWithTheModelAndTakesANewEscape) {
  Decoder d;
  Bytes first = d.Decode(Header({0x80 | 0x20 | 0x05, 0}), 40);
  EXPECT_FALSE(first.empty());
  const uint64_t resets = d.U->Ppm.Resets;
  EXPECT_EQ(d.U->PpmEscape, 2);
  // 0x40 without 0x20: the next byte is the escape, the model stays.
  Bytes second = d.Decode(Header({0x80 | 0x40, 0x33}), 40, true);
  EXPECT_FALSE(second.empty());
  EXPECT_EQ(d.U->PpmEscape, 0x33);
  EXPECT_EQ(d.U->Ppm.Resets, resets);
  EXPECT_EQ(d.U->Ppm.MaxOrder, 6);
  // A non-solid entry starts with the escape at 2 again.
  d.Decode(Header({0x80 | 0x20 | 0x01, 0}), 40);
  EXPECT_EQ(d.U->PpmEscape, 2);
}

// The model decodes zeros for ever: an input that ends must end the entry.
// A reader that goes on past the input (refills that bring nothing and
// leave the read position running) would never stop, or read past the
// buffer.
TEST(PpmDecoder, ExhaustedInputEndsTheEntry) {
  for (size_t zeros : {size_t(0), size_t(1), size_t(100), size_t(3000)}) {
    SCOPED_TRACE(zeros);
    Decoder d;
    const Bytes& out = d.Decode(Header({0x80 | 0x20 | 0x05, 0}, zeros), 1u << 30);
    // Each zero byte decodes to far more than one byte, but not without end.
    EXPECT_LT(out.size(), 64 * (zeros + 8) * 256);
    EXPECT_TRUE(d.U->PpmInput.Exhausted);
    EXPECT_EQ(d.Channel.ReadPos, d.Channel.Packed.size());
  }
}

// Random bytes after valid headers: damaged data. Every run must end (by a
// failure or the end of the input) inside the heap and the input buffer;
// the sanitizer build checks the accesses.
TEST(PpmDecoder, RandomDataEndsAsDamaged) {
  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint8_t(state >> 56);
  };
  const uint8_t flags[] = {0x80 | 0x20 | 0x01, 0x80 | 0x20 | 0x05, 0x80 | 0x20 | 0x40 | 0x0F, 0x80 | 0x20 | 0x1F};
  Decoder d;
  for (int run = 0; run < 64; run++) {
    Bytes packed = {flags[run % 4], 0};
    if (packed[0] & 0x40) packed.push_back(next());
    size_t n = 16 + (run * 977) % 60000;
    for (size_t i = 0; i < n; i++) packed.push_back(next());
    const Bytes& out = d.Decode(packed, 1u << 24, run % 3 != 0);
    EXPECT_LE(out.size(), size_t(1) << 24);
  }
}

// A header may ask for 256 MB; the block is allocated but only the parts
// the model uses are touched.
TEST(PpmDecoder, LargestHeapFromAHeader) {
  Decoder d;
  Bytes packed = {0x80 | 0x20 | 0x1F, 0xFF, 0, 0, 0, 0};
  uint64_t state = 99;
  for (int i = 0; i < 20000; i++) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    packed.push_back(uint8_t(state >> 56));
  }
  d.Decode(packed, 1u << 20);
  EXPECT_EQ(d.U->Ppm.Heap.HeapSize == (256u << 20) || d.U->Ppm.Heap.HeapSize == (1u << 20), true);
}

}  // namespace
