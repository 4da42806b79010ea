// The PPM encoder's output, pinned by CRC-32: every frequency update, escape
// estimate, allocation and restart of the model shapes the coded bytes, and
// archives made by other tools decode only while the model stays exactly as
// it is. Rewriting the model for speed must leave every one of these
// streams unchanged (and each must still decode to its input).
//
// The CRCs were taken from the model before it was tuned for speed.
#include <gtest/gtest.h>

#include "crypt/crc32.h"
#include "pack/ppm_encoder.h"
#include "pack_ppm_test_support.h"

namespace {

using namespace ppm_test;

// Something like 32-bit x86 code: frequent opcodes and ModRM bytes, calls
// and jumps with near relative targets, small immediates, stack offsets,
// and now and then a table of addresses or a zero-padded gap.
Bytes CodeLike(Random& rng, size_t n) {
  static const uint8_t OPS[] = {0x8B, 0x89, 0x8B, 0x83, 0x85, 0x3B, 0x50, 0x51, 0x53, 0x56, 0x57, 0x5E,
                                0x5F, 0x5B, 0xC3, 0x33, 0x03, 0x2B, 0x74, 0x75, 0xEB, 0x8D, 0xFF, 0x0F};
  static const uint8_t MODRM[] = {0x45, 0x4D, 0x55, 0x5D, 0x75, 0x7D, 0xC0, 0xC8, 0xF6, 0x44, 0x4C, 0x04};
  Bytes out;
  uint32_t pos = 0x401000;
  while (out.size() < n) {
    uint32_t kind = rng.Below(100);
    if (kind < 12) {
      // call/jmp rel32 to somewhere near
      out.push_back(rng.Below(3) ? 0xE8 : 0xE9);
      uint32_t target = 0x401000 + rng.Below(0x8000) * 4;
      uint32_t rel = target - (pos + uint32_t(out.size()) + 4);
      for (int i = 0; i < 4; i++) out.push_back(uint8_t(rel >> (8 * i)));
    } else if (kind < 14) {
      uint32_t count = 4 + rng.Below(12);
      for (uint32_t k = 0; k < count; k++) {
        uint32_t a = 0x401000 + rng.Below(0x4000) * 16;
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(a >> (8 * i)));
      }
    } else if (kind < 15) {
      out.insert(out.end(), 8 + rng.Below(40), uint8_t(0));
    } else {
      out.push_back(OPS[rng.Below(sizeof(OPS))]);
      out.push_back(MODRM[rng.Below(sizeof(MODRM))]);
      if (rng.Below(2)) out.push_back(uint8_t(rng.Below(8) * 4 + (rng.Below(2) ? 0xF0 : 0x08)));
      if (rng.Below(6) == 0)
        for (int i = 0; i < 4; i++) out.push_back(i == 0 ? uint8_t(rng.Below(256)) : uint8_t(i == 1 ? rng.Below(4) : 0));
    }
  }
  out.resize(n);
  return out;
}

Bytes Input(const char* kind, size_t n, uint64_t seed) {
  Random rng(seed);
  std::string k = kind;
  if (k == "text") return TextLike(rng, n);
  if (k == "code") return CodeLike(rng, n);
  if (k == "noise") return Noise(rng, n);
  // A mix: text, code, noise, and text again (a context model that has to
  // give up statistics it built and rebuild them).
  Bytes out = TextLike(rng, n * 3 / 8);
  Bytes code = CodeLike(rng, n * 3 / 8);
  out.insert(out.end(), code.begin(), code.end());
  Bytes noise = Noise(rng, n / 8);
  out.insert(out.end(), noise.begin(), noise.end());
  Bytes text = TextLike(rng, n - out.size());
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

struct Pinned {
  const char* Kind;
  size_t Size;
  int Order;
  uint32_t MemoryMb;
  uint32_t Crc;       // of the packed bytes
  size_t PackedSize;  // shown beside the CRC, so a change is easier to read
};

// The 1 MB rows fill the heap over and over: the model restarts 8 (order
// 2), 19, 36 and 40 (order 64) times on those 2 MB, 4 times on the noise.
const Pinned PINNED[] = {
    {"text", 400000, 2, 8, 0x7F23A0E7, 61082},      {"text", 400000, 4, 8, 0x18157581, 49053},
    {"text", 400000, 8, 16, 0xBCA89DB4, 50581},     {"text", 400000, 16, 16, 0x69C2DC47, 51527},
    {"text", 400000, 64, 16, 0xCBCDD10A, 51351},    {"code", 400000, 3, 8, 0x6D984C9F, 228283},
    {"code", 400000, 6, 16, 0x2285372B, 228904},    {"code", 400000, 8, 128, 0x85F288F2, 228513},
    {"code", 400000, 25, 16, 0xF0ED7132, 229159},   {"noise", 150000, 2, 4, 0x86878A11, 154335},
    {"noise", 150000, 8, 4, 0x1A7C6249, 154388},    {"noise", 150000, 64, 1, 0xE0FE2D9F, 153387},
    {"mixed", 2000000, 2, 1, 0x64506BF5, 841001},   {"mixed", 2000000, 8, 1, 0xE46305E3, 829654},
    {"mixed", 2000000, 16, 1, 0xF75703CD, 839934},  {"mixed", 2000000, 64, 1, 0x45504A7F, 840871},
    {"mixed", 1000000, 10, 2, 0xF1BC0C62, 416872},
};

TEST(PpmStream, TheEncodersOutputDidNotChange) {
  uint64_t seed = 100;
  for (const Pinned& p : PINNED) {
    SCOPED_TRACE(testing::Message() << p.Kind << " " << p.Size << " order " << p.Order << " " << p.MemoryMb << " MB");
    Bytes data = Input(p.Kind, p.Size, seed++);
    PpmEncoder encoder(p.Order, p.MemoryMb);
    ByteBuffer out;
    encoder.BeginEntry(false);
    encoder.Encode(data.data(), data.size(), encoder.ChooseEscape(data.data(), data.size()), out);
    encoder.EndBlock(true, out);
    Bytes packed(out.Items, out.Items + out.Size);
    const uint32_t crc = ~Crc32(0xFFFFFFFF, packed.data(), packed.size());
    EXPECT_EQ(packed.size(), p.PackedSize);
    EXPECT_EQ(crc, p.Crc);

    ChainDecoder decoder;
    Bytes back = decoder.Decode(packed, data.size(), false);
    ASSERT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data) << "first difference at " << FirstDifference(back, data);
    EXPECT_EQ(decoder.Channel.ReadPos, packed.size());
  }
}

}  // namespace
