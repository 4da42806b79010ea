#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "crypt/sha1.h"

namespace {

using Digest = std::array<uint32_t, 5>;

uint32_t RefRol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The full 80-word message schedule of one block, written out plainly.
std::array<uint32_t, 80> RefSchedule(const uint8_t* block) {
  std::array<uint32_t, 80> w{};
  for (int t = 0; t < 16; t++)
    w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 |
           uint32_t(block[4 * t + 2]) << 8 | block[4 * t + 3];
  for (int t = 16; t < 80; t++) w[t] = RefRol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  return w;
}

void RefCompress(uint32_t h[5], const uint8_t* block) {
  std::array<uint32_t, 80> w = RefSchedule(block);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; t++) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t temp = RefRol(a, 5) + f + e + w[t] + k;
    e = d;
    d = c;
    c = RefRol(b, 30);
    b = a;
    a = temp;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// Textbook SHA-1 of a whole message, independent of the code under test.
Digest RefSha1(const std::vector<uint8_t>& message) {
  std::vector<uint8_t> m = message;
  uint64_t bits = uint64_t(m.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; i--) m.push_back(uint8_t(bits >> (8 * i)));
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  for (size_t i = 0; i < m.size(); i += 64) RefCompress(h, &m[i]);
  return {h[0], h[1], h[2], h[3], h[4]};
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Pseudorandom(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  return v;
}

// Hashes message in Update calls of at most chunk bytes, straight from a
// working copy (which the in-place mode may change).
Digest HashInChunks(std::vector<uint8_t>& message, size_t chunk, bool keepInput) {
  Sha1Context context;
  Sha1::Init(context);
  for (size_t pos = 0; pos < message.size(); pos += chunk) {
    size_t n = message.size() - pos < chunk ? message.size() - pos : chunk;
    Sha1::Update(context, message.data() + pos, n, keepInput);
  }
  Digest d;
  Sha1::Final(context, d.data(), keepInput);
  return d;
}

TEST(Sha1, StandardTestVectorsInKeepInputMode) {
  struct Case {
    std::string message;
    size_t repeat;
    Digest expected;
  } cases[] = {
      {"abc", 1, {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D}},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       1,
       {0x84983E44, 0x1C3BD26E, 0xBAAE4AA1, 0xF95129E5, 0xE54670F1}},
      {"a", 1000000, {0x34AA973C, 0xD4C4DAA4, 0xF61EEB2B, 0xDBAD2731, 0x6534016F}},
      {"", 1, {0xDA39A3EE, 0x5E6B4B0D, 0x3255BFEF, 0x95601890, 0xAFD80709}},
  };
  for (const Case& c : cases) {
    std::string text;
    for (size_t i = 0; i < c.repeat; i++) text += c.message;
    std::vector<uint8_t> message = Bytes(text);
    // One Update of everything, and a split that crosses block boundaries.
    std::vector<uint8_t> copy = message;
    EXPECT_EQ(HashInChunks(copy, message.size() + 1, true), c.expected) << c.message;
    EXPECT_EQ(copy, message) << "keepInput must not change the caller's data";
    EXPECT_EQ(HashInChunks(copy, 1000, true), c.expected) << c.message;
    EXPECT_EQ(HashInChunks(copy, 7, true), c.expected) << c.message;
  }
}

TEST(Sha1, UpdatesOfAtMostOneBlockGiveStandardDigestInBothModes) {
  // Chunk sizes around the block size and message lengths around the padding
  // boundaries (55/56 bytes into a block, 64-byte multiples).
  const size_t chunks[] = {1, 3, 8, 55, 56, 63, 64};
  const size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 200, 1000, 4099};
  for (bool keepInput : {true, false}) {
    for (size_t length : lengths) {
      std::vector<uint8_t> message = Pseudorandom(length, uint32_t(length));
      Digest expected = RefSha1(message);
      for (size_t chunk : chunks) {
        std::vector<uint8_t> copy = message;
        EXPECT_EQ(HashInChunks(copy, chunk, keepInput), expected)
            << "keepInput " << keepInput << " length " << length << " chunk " << chunk;
        EXPECT_EQ(copy, message) << "updates of <= 64 bytes never change the data";
      }
    }
  }
}

TEST(Sha1, KeepInputLeavesLongDataUnchanged) {
  for (size_t length : {65u, 128u, 129u, 1000u, 65536u}) {
    std::vector<uint8_t> message = Pseudorandom(length, 7);
    std::vector<uint8_t> copy = message;
    // Start mid-block so the in-place blocks are not aligned with the data.
    Sha1Context context;
    Sha1::Init(context);
    Sha1::Update(context, copy.data(), 5, true);
    Sha1::Update(context, copy.data() + 5, length - 5, true);
    Digest d;
    Sha1::Final(context, d.data(), true);
    EXPECT_EQ(d, RefSha1(message)) << length;
    EXPECT_EQ(copy, message) << length;
  }
}

TEST(Sha1, InPlaceModeLeavesScheduleInCallersBlocks) {
  std::vector<uint8_t> original = Pseudorandom(128, 99);
  std::vector<uint8_t> buffer = original;

  Sha1Context context;
  Sha1::Init(context);
  Sha1::Update(context, buffer.data(), 128, false);
  Digest d;
  Sha1::Final(context, d.data(), false);
  EXPECT_EQ(d, RefSha1(original)) << "the bytes are hashed before they are overwritten";

  // The first block went through BlockBuffer; the second was compressed
  // where it lies and now holds W[64]..W[79], little-endian.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 64, original.begin()));
  std::array<uint32_t, 80> w = RefSchedule(original.data() + 64);
  for (int k = 0; k < 16; k++) {
    uint32_t stored = uint32_t(buffer[64 + 4 * k]) | uint32_t(buffer[64 + 4 * k + 1]) << 8 |
                      uint32_t(buffer[64 + 4 * k + 2]) << 16 |
                      uint32_t(buffer[64 + 4 * k + 3]) << 24;
    EXPECT_EQ(stored, w[64 + k]) << "W[" << 64 + k << "]";
  }

  // A second identical Update hashes the changed bytes (and changes them
  // again).
  std::vector<uint8_t> changed = buffer;
  Sha1::Init(context);
  Sha1::Update(context, buffer.data(), 128, false);
  Sha1::Final(context, d.data(), false);
  EXPECT_EQ(d, RefSha1(changed));
  EXPECT_NE(d, RefSha1(original));
}

TEST(Sha1, InPlaceModeChangesOnlyWholeBlocksCompressedFromData) {
  // 10 bytes already buffered: data offsets 54..117 and 118..181 are whole
  // blocks after BlockBuffer is completed; the last 18 bytes are copied.
  std::vector<uint8_t> original = Pseudorandom(200, 3);
  std::vector<uint8_t> buffer = original;
  std::vector<uint8_t> head = Pseudorandom(10, 4);
  Sha1Context context;
  Sha1::Init(context);
  Sha1::Update(context, head.data(), head.size(), false);
  Sha1::Update(context, buffer.data(), buffer.size(), false);
  Digest d;
  Sha1::Final(context, d.data(), false);

  std::vector<uint8_t> all = head;
  all.insert(all.end(), original.begin(), original.end());
  EXPECT_EQ(d, RefSha1(all));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 54, original.begin()));
  EXPECT_TRUE(std::equal(buffer.begin() + 182, buffer.end(), original.begin() + 182));
  for (size_t block : {54u, 118u}) {
    std::array<uint32_t, 80> w = RefSchedule(original.data() + block);
    uint32_t first = uint32_t(buffer[block]) | uint32_t(buffer[block + 1]) << 8 |
                     uint32_t(buffer[block + 2]) << 16 | uint32_t(buffer[block + 3]) << 24;
    EXPECT_EQ(first, w[64]) << block;
  }
}

TEST(Sha1, CopiedContextFinalisesSeparately) {
  std::vector<uint8_t> message = Pseudorandom(300, 11);
  for (bool keepInput : {true, false}) {
    std::vector<uint8_t> copyData = message;
    Sha1Context context;
    Sha1::Init(context);
    // 150 bytes in chunks of 50: ends mid-block, never compresses in place.
    for (size_t pos = 0; pos < 150; pos += 50)
      Sha1::Update(context, copyData.data() + pos, 50, keepInput);

    Sha1Context snapshot = context;
    Sha1Context copy = context;
    Digest partial;
    Sha1::Final(copy, partial.data(), keepInput);
    EXPECT_EQ(partial, RefSha1(std::vector<uint8_t>(message.begin(), message.begin() + 150)));
    EXPECT_EQ(memcmp(&snapshot, &context, sizeof context), 0);

    // Final clears the count and the buffered bytes of the context it ran on.
    EXPECT_EQ(copy.BitCount[0] | copy.BitCount[1], 0u);
    EXPECT_EQ(std::count(copy.BlockBuffer, copy.BlockBuffer + 64, 0), 64);

    for (size_t pos = 150; pos < 300; pos += 50)
      Sha1::Update(context, copyData.data() + pos, 50, keepInput);
    Digest full;
    Sha1::Final(context, full.data(), keepInput);
    EXPECT_EQ(full, RefSha1(message));
  }
}

TEST(Sha1, BitCountCarriesIntoHighHalf) {
  Sha1Context context;
  memset(&context, 0, sizeof context);
  Sha1::Init(context);
  context.BitCount[0] = 0xFFFFFFA0u;  // 12 bytes short of the wrap
  uint8_t data[13] = {};
  Sha1::Update(context, data, 13, true);
  EXPECT_EQ(context.BitCount[0], 8u);
  EXPECT_EQ(context.BitCount[1], 1u);
}

TEST(Sha1, TransformMatchesPortableCompression) {
  // Whatever implementation Transform picked on this machine must give the
  // portable result: the chaining value and the schedule left behind, in
  // the caller's block (in place) or in the workspace (keepInput).
  if (!Sha1::UsesShaExtensions()) printf("note: no SHA extensions here, portable path only\n");
  for (uint32_t seed = 0; seed < 200; seed++) {
    std::vector<uint8_t> block = Pseudorandom(64, seed);
    std::vector<uint8_t> chainBytes = Pseudorandom(20, seed + 1000);
    uint32_t chain[5];
    memcpy(chain, chainBytes.data(), sizeof chain);

    uint32_t expectedChain[5];
    memcpy(expectedChain, chain, sizeof chain);
    std::vector<uint8_t> expectedBlock = block;
    Sha1::TransformPortable(expectedChain, expectedBlock.data());

    uint32_t inPlaceChain[5];
    memcpy(inPlaceChain, chain, sizeof chain);
    std::vector<uint8_t> inPlaceBlock = block;
    Sha1::Transform(inPlaceChain, inPlaceBlock.data(), false);
    EXPECT_EQ(memcmp(inPlaceChain, expectedChain, sizeof chain), 0) << seed;
    EXPECT_EQ(inPlaceBlock, expectedBlock) << seed;

    uint32_t keptChain[5];
    memcpy(keptChain, chain, sizeof chain);
    std::vector<uint8_t> keptBlock = block;
    Sha1::Transform(keptChain, keptBlock.data(), true);
    EXPECT_EQ(memcmp(keptChain, expectedChain, sizeof chain), 0) << seed;
    EXPECT_EQ(keptBlock, block) << seed;
    EXPECT_EQ(memcmp(Sha1Workspace, expectedBlock.data(), 64), 0) << seed;
  }
}

TEST(Sha1, PortableAndFastPathsAgreeThroughUpdate) {
  // Same messages, same split, in both modes: digests and the changed
  // caller data must match between the CPU path and the portable one.
  for (bool keepInput : {true, false}) {
    for (size_t length : {64u, 200u, 1000u, 70000u}) {
      std::vector<uint8_t> message = Pseudorandom(length, uint32_t(length) + keepInput);
      std::vector<uint8_t> fast = message, portable = message;
      Digest fastDigest = HashInChunks(fast, 333, keepInput);
      CpuSetPortableOnly(true);
      EXPECT_FALSE(Sha1::UsesShaExtensions());
      Digest portableDigest = HashInChunks(portable, 333, keepInput);
      CpuSetPortableOnly(false);
      EXPECT_EQ(fastDigest, portableDigest) << length;
      EXPECT_EQ(fast, portable) << length;
      if (keepInput) {
        EXPECT_EQ(fastDigest, RefSha1(message)) << length;
      }
    }
  }
}

TEST(Sha1, PortableCompressionsMatchReference) {
  // The unrolled compression of ordinary builds and the round loop of the
  // builds for size (the module): chaining value and the schedule left.
  struct Variant {
    const char* Name;
    void (*Compress)(uint32_t*, uint8_t*);
  };
  for (Variant variant : {Variant{"portable", Sha1::TransformPortable},
                          Variant{"compact", Sha1::TransformCompact}}) {
    for (uint32_t seed = 0; seed < 50; seed++) {
      std::vector<uint8_t> block = Pseudorandom(64, seed);
      uint32_t h[5] = {seed, seed * 3, ~seed, seed << 7, 0x12345678u ^ seed};
      uint32_t ref[5];
      memcpy(ref, h, sizeof h);
      RefCompress(ref, block.data());
      std::array<uint32_t, 80> w = RefSchedule(block.data());
      variant.Compress(h, block.data());
      EXPECT_EQ(memcmp(h, ref, sizeof h), 0) << variant.Name << " " << seed;
      for (int k = 0; k < 16; k++) {
        uint32_t stored;
        memcpy(&stored, block.data() + 4 * k, 4);  // both targets are little-endian
        EXPECT_EQ(stored, w[64 + k]) << variant.Name << " " << seed << " W[" << 64 + k << "]";
      }
    }
  }
}

}  // namespace
