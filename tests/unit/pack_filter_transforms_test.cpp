// The forward transforms against a plain copy of the decoder's native
// filters (written out here from the filters' rules, working on a VM-like
// memory of the block followed by room for the output; the audio rule is
// the one of tests/unit/unpack_audio_rule.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pack/filter_transforms.h"
#include "tests/unit/unpack_audio_rule.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Random {
  uint64_t State;
  explicit Random(uint64_t seed) : State(seed) {}
  uint32_t Next() {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(State >> 33);
  }
};

int32_t Load32(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }
void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Decoder side, in place.
void NativeE8(Bytes& m, int32_t length, int32_t filePos, bool e9) {
  if (length >= 0x3C000 || length < 4) return;
  uint8_t second = e9 ? 0xE9 : 0xE8;
  int32_t p = 0;
  while (p < length - 4) {
    uint8_t b = m[size_t(p)];
    p++;
    if (b != 0xE8 && b != second) continue;
    int32_t off = p + filePos;
    int32_t a = Load32(&m[size_t(p)]);
    if (a < 0) {
      if (int64_t(a) + off >= 0) Store32(&m[size_t(p)], uint32_t(a) + 0x1000000u);
    } else if (a < 0x1000000) {
      Store32(&m[size_t(p)], uint32_t(a) - uint32_t(off));
    }
    p += 4;
  }
}

// Decoder side: input at 0, output behind it.
Bytes NativeDelta(const Bytes& in, int32_t channels) {
  int32_t l = int32_t(in.size());
  Bytes m(in);
  m.resize(2 * in.size());
  int32_t j = 0;
  for (int32_t c = 0; c < channels; c++) {
    uint8_t prev = 0;
    for (int32_t d = l + c; d < 2 * l; d += channels) {
      prev = uint8_t(prev - m[size_t(j++)]);
      m[size_t(d)] = prev;
    }
  }
  return Bytes(m.begin() + l, m.end());
}

Bytes NativeRgb(const Bytes& in, int32_t r0, int32_t r1) {
  int32_t l = int32_t(in.size());
  Bytes d(in.size());
  int32_t w = r0 - 3, j = 0;
  for (int32_t c = 0; c < 3; c++) {
    int prev = 0;
    for (int32_t i = c; i < l; i += 3) {
      int pred = prev;
      if (i - w >= 3) {
        int up = d[size_t(i - w)], ul = d[size_t(i - w - 3)];
        int pr = prev + up - ul;
        int pa = abs(pr - prev), pb = abs(pr - up), pc = abs(pr - ul);
        pred = pa <= pb && pa <= pc ? prev : pb <= pc ? up : ul;
      }
      prev = uint8_t(pred - in[size_t(j++)]);
      d[size_t(i)] = uint8_t(prev);
    }
  }
  for (int32_t i = r1; i < l - 2; i += 3) {
    uint8_t g = d[size_t(i + 1)];
    d[size_t(i)] = uint8_t(d[size_t(i)] + g);
    d[size_t(i + 2)] = uint8_t(d[size_t(i + 2)] + g);
  }
  return d;
}

// Code-like bytes: many E8/E9 opcodes followed by offsets of every kind
// (near forward and backward calls, values around the 16 MB and sign
// limits, random words).
Bytes CodeLike(uint32_t size, uint64_t seed) {
  Random rng(seed);
  Bytes b(size);
  for (uint32_t i = 0; i < size; i++) {
    uint32_t r = rng.Next();
    if (r % 7 == 0 && i + 5 <= size) {
      b[i] = (r & 8) ? 0xE8 : 0xE9;
      static const uint32_t specials[] = {0, 1, 0xFFFFFF, 0x1000000, 0xFF000000, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF};
      uint32_t v;
      switch ((r >> 4) % 4) {
        case 0: v = specials[(r >> 8) % 8]; break;
        case 1: v = uint32_t(-int32_t(rng.Next() % (i + 64))); break;  // back into the block and before it
        case 2: v = rng.Next() % 0x2000000; break;
        default: v = rng.Next(); break;
      }
      Store32(&b[i + 1], v);
      i += 4;
    } else {
      b[i] = uint8_t(r >> 16);
    }
  }
  return b;
}

TEST(PackFilterTransforms, E8AndE8E9RoundTripAtBlockLimitsAndFilePositions) {
  struct Case {
    uint32_t Size;
    uint32_t FilePos;
  };
  const Case cases[] = {{4, 0}, {5, 0}, {9, 0}, {100, 0}, {4096, 12345}, {E8_BLOCK_MAX, 0},
                        {E8_BLOCK_MAX, 0xFFF000}, {70000, 0x1000000 - 100}, {70000, 0x3000000}, {70000, uint32_t(E8_FILE_POS_MAX)}};
  for (bool e9 : {false, true}) {
    for (const Case& c : cases) {
      Bytes original = CodeLike(c.Size, c.Size * 31 + c.FilePos);
      Bytes block = original;
      EncodeE8(block.data(), c.Size, c.FilePos, e9);
      NativeE8(block, int32_t(c.Size), int32_t(c.FilePos), e9);
      ASSERT_EQ(block, original) << "e9 " << e9 << " size " << c.Size << " pos " << c.FilePos;
    }
  }
}

TEST(PackFilterTransforms, E8MakesNearCallsAbsoluteAndLeavesTheTailAlone) {
  // E8 at 0 calling +0x10 from offset 5 in a block at file position 0x100:
  // the target 0x100 + 5 + 0x10 is sent. An E8 in the last four bytes is
  // not an opcode to either side.
  Bytes b = {0xE8, 0x10, 0, 0, 0, 0x90, 0x90, 0xE8, 1, 2, 3};
  Bytes expected = b;
  Store32(&expected[1], 0x100 + 1 + 0x10);
  EncodeE8(b.data(), uint32_t(b.size()), 0x100, false);
  EXPECT_EQ(b, expected);
  // E9 is an opcode only for E8E9.
  Bytes jump = {0xE9, 0x10, 0, 0, 0, 0};
  Bytes same = jump;
  EncodeE8(jump.data(), uint32_t(jump.size()), 0, false);
  EXPECT_EQ(jump, same);
  EncodeE8(jump.data(), uint32_t(jump.size()), 0, true);
  EXPECT_EQ(Load32(&jump[1]), 0x11);
}

TEST(PackFilterTransforms, DeltaRgbAudioRoundTripAtChannelAndSizeBounds) {
  Random rng(7);
  auto smooth = [&](uint32_t size) {
    Bytes b(size);
    int v = 128;
    for (uint32_t i = 0; i < size; i++) {
      v += int(rng.Next() % 9) - 4;
      b[i] = uint8_t(v + int(i % 3) * 40);
    }
    return b;
  };
  for (uint32_t size : {1u, 2u, 3u, 31u, 32u, 33u, 1000u, MEDIA_BLOCK_MAX}) {
    Bytes data = smooth(size);
    Bytes out(size);
    for (uint32_t channels : {1u, 2u, 3u, 4u, 31u, DELTA_CHANNELS_MAX}) {
      EncodeDelta(data.data(), size, channels, out.data());
      ASSERT_EQ(NativeDelta(out, int32_t(channels)), data) << "delta " << size << " x" << channels;
      EncodeAudio(data.data(), size, channels, out.data());
      ASSERT_EQ(unpack_test::AudioByTheRule(out.data(), int32_t(size), int32_t(channels)), data) << "audio " << size << " x" << channels;
    }
    for (uint32_t row : {6u, 9u, 300u, 3u * 1024u}) {
      for (uint32_t colour : {0u, 1u, 2u, size}) {
        EncodeRgb(data.data(), size, row, colour, out.data());
        ASSERT_EQ(NativeRgb(out, int32_t(row), int32_t(colour)), data) << "rgb " << size << " row " << row << " from " << colour;
      }
    }
  }
}

TEST(PackFilterTransforms, DeltaLaysOutChannelAfterChannel) {
  // Two channels 10, 11, 12 / 20, 22, 24: differences 0-10, 10-11, 11-12
  // then 0-20, 20-22, 22-24.
  const Bytes data = {10, 20, 11, 22, 12, 24};
  Bytes out(6);
  EncodeDelta(data.data(), 6, 2, out.data());
  EXPECT_EQ(out, (Bytes{uint8_t(-10), 0xFF, 0xFF, uint8_t(-20), 0xFE, 0xFE}));
}

}  // namespace
