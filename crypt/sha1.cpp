// SHA-1 (FIPS 180-1) with the in-place compression mode of older archive keys.
#include "crypt/sha1.h"

#include <cstring>

#include "platform/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#define KIV_HAVE_SHA1_NI 1
// crypt/x86/sha1_ni.cpp; same contract as CompressPortable below.
void Sha1CompressShaNi(uint32_t chainWords[5], const uint8_t* in, uint8_t* out);
#else
#define KIV_HAVE_SHA1_NI 0
#endif

uint8_t Sha1Workspace[64];

namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void StoreLittleEndian32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The schedule lives in a ring of 16 words: slot t & 15 is replaced by W[t],
// whose inputs W[t-3], W[t-8], W[t-14], W[t-16] sit in slots t+13, t+8, t+2
// and t (mod 16). After round 79 the ring holds W[64]..W[79] in slot order.
#define KIV_SHA1_NEXT(t) \
  (w[(t) & 15] = Rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))

// One round with the roles of the five working variables passed in rotated
// order, so nothing is moved between rounds: the macro arguments do the
// rotation at compile time.
#define KIV_SHA1_ROUND(a, b, c, d, e, f, k, wt) \
  e += Rol(a, 5) + (f) + (k) + (wt);           \
  b = Rol(b, 30);

#define KIV_F_CHOOSE(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define KIV_F_PARITY(b, c, d) ((b) ^ (c) ^ (d))
#define KIV_F_MAJORITY(b, c, d) (((b) & (c)) | (((b) | (c)) & (d)))

#define KIV_R0(a, b, c, d, e, t) KIV_SHA1_ROUND(a, b, c, d, e, KIV_F_CHOOSE(b, c, d), 0x5A827999u, w[t])
#define KIV_R1(a, b, c, d, e, t) \
  KIV_SHA1_ROUND(a, b, c, d, e, KIV_F_CHOOSE(b, c, d), 0x5A827999u, KIV_SHA1_NEXT(t))
#define KIV_R2(a, b, c, d, e, t) \
  KIV_SHA1_ROUND(a, b, c, d, e, KIV_F_PARITY(b, c, d), 0x6ED9EBA1u, KIV_SHA1_NEXT(t))
#define KIV_R3(a, b, c, d, e, t) \
  KIV_SHA1_ROUND(a, b, c, d, e, KIV_F_MAJORITY(b, c, d), 0x8F1BBCDCu, KIV_SHA1_NEXT(t))
#define KIV_R4(a, b, c, d, e, t) \
  KIV_SHA1_ROUND(a, b, c, d, e, KIV_F_PARITY(b, c, d), 0xCA62C1D6u, KIV_SHA1_NEXT(t))

// Five rounds starting at t: after five role rotations the variables are
// back in their original places.
#define KIV_FIVE(R, t)     \
  R(a, b, c, d, e, t);     \
  R(e, a, b, c, d, t + 1); \
  R(d, e, a, b, c, t + 2); \
  R(c, d, e, a, b, t + 3); \
  R(b, c, d, e, a, t + 4);

// The end of both compressions: the round variables added to the chain,
// the last sixteen schedule words stored.
inline void FinishCompress(uint32_t chainWords[5], uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                           uint32_t e, const uint32_t w[16], uint8_t* out) {
  chainWords[0] += a;
  chainWords[1] += b;
  chainWords[2] += c;
  chainWords[3] += d;
  chainWords[4] += e;
  for (int t = 0; t < 16; t++) StoreLittleEndian32(out + 4 * t, w[t]);
}

// Compresses the block at in into chainWords and writes W[64]..W[79] to out
// as little-endian words. in and out may be the same memory: in is read
// completely before out is written.
inline void CompressPortable(uint32_t chainWords[5], const uint8_t* in, uint8_t* out) {
  uint32_t w[16];
  for (int t = 0; t < 16; t++) w[t] = LoadBigEndian32(in + 4 * t);
  uint32_t a = chainWords[0], b = chainWords[1], c = chainWords[2], d = chainWords[3],
           e = chainWords[4];
  KIV_FIVE(KIV_R0, 0)
  KIV_FIVE(KIV_R0, 5)
  KIV_FIVE(KIV_R0, 10)
  KIV_R0(a, b, c, d, e, 15);
  KIV_R1(e, a, b, c, d, 16);
  KIV_R1(d, e, a, b, c, 17);
  KIV_R1(c, d, e, a, b, 18);
  KIV_R1(b, c, d, e, a, 19);
  KIV_FIVE(KIV_R2, 20)
  KIV_FIVE(KIV_R2, 25)
  KIV_FIVE(KIV_R2, 30)
  KIV_FIVE(KIV_R2, 35)
  KIV_FIVE(KIV_R3, 40)
  KIV_FIVE(KIV_R3, 45)
  KIV_FIVE(KIV_R3, 50)
  KIV_FIVE(KIV_R3, 55)
  KIV_FIVE(KIV_R4, 60)
  KIV_FIVE(KIV_R4, 65)
  KIV_FIVE(KIV_R4, 70)
  KIV_FIVE(KIV_R4, 75)
  FinishCompress(chainWords, a, b, c, d, e, w, out);
}

// The same compression as one loop over the 80 rounds: about a fifth of the
// code at some cost in speed. Builds for size (KIV_COMPACT_CODE, the module)
// use it as their portable path; the key derivation's many compressions
// mostly run on SHA-NI where the CPU has it.
void CompressCompact(uint32_t chainWords[5], const uint8_t* in, uint8_t* out) {
  uint32_t w[16];
  for (int t = 0; t < 16; t++) w[t] = LoadBigEndian32(in + 4 * t);
  uint32_t a = chainWords[0], b = chainWords[1], c = chainWords[2], d = chainWords[3],
           e = chainWords[4];
  for (int t = 0; t < 80; t++) {
    uint32_t wt = t < 16 ? w[t] : KIV_SHA1_NEXT(t);
    uint32_t f, k;
    if (t < 20) {
      f = KIV_F_CHOOSE(b, c, d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = KIV_F_PARITY(b, c, d);
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = KIV_F_MAJORITY(b, c, d);
      k = 0x8F1BBCDCu;
    } else {
      f = KIV_F_PARITY(b, c, d);
      k = 0xCA62C1D6u;
    }
    uint32_t next = Rol(a, 5) + f + k + wt + e;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = next;
  }
  FinishCompress(chainWords, a, b, c, d, e, w, out);
}

#undef KIV_FIVE
#undef KIV_R0
#undef KIV_R1
#undef KIV_R2
#undef KIV_R3
#undef KIV_R4
#undef KIV_F_CHOOSE
#undef KIV_F_PARITY
#undef KIV_F_MAJORITY
#undef KIV_SHA1_ROUND
#undef KIV_SHA1_NEXT

using CompressFunction = void (*)(uint32_t*, const uint8_t*, uint8_t*);

#if KIV_COMPACT_CODE
constexpr CompressFunction CompressPortableCall = CompressCompact;
#else
void CompressPortableCall(uint32_t chainWords[5], const uint8_t* in, uint8_t* out) {
  CompressPortable(chainWords, in, out);
}
#endif

// Chosen per call (cheap: a cached cpuid answer) so that the CPU test hook
// takes effect at once.
CompressFunction PickCompress() {
#if KIV_HAVE_SHA1_NI
  if (CpuHasShaNi()) return Sha1CompressShaNi;
#endif
  return CompressPortableCall;
}

}  // namespace

namespace Sha1 {

void Init(Sha1Context& context) {
  context.ChainWords[0] = 0x67452301u;
  context.ChainWords[1] = 0xEFCDAB89u;
  context.ChainWords[2] = 0x98BADCFEu;
  context.ChainWords[3] = 0x10325476u;
  context.ChainWords[4] = 0xC3D2E1F0u;
  context.BitCount[0] = 0;
  context.BitCount[1] = 0;
}

void Transform(uint32_t chainWords[5], uint8_t block[64], bool keepInput) {
  // With keepInput the schedule is left in the shared workspace instead of
  // the caller's block; reading straight from block gives the same words as
  // copying it there first.
  PickCompress()(chainWords, block, keepInput ? Sha1Workspace : block);
}

void TransformPortable(uint32_t chainWords[5], uint8_t block[64]) {
  CompressPortableCall(chainWords, block, block);
}

void TransformCompact(uint32_t chainWords[5], uint8_t block[64]) {
  CompressCompact(chainWords, block, block);
}

bool UsesShaExtensions() { return PickCompress() != CompressPortableCall; }

void Update(Sha1Context& context, uint8_t* data, size_t length, bool keepInput) {
  uint32_t filled = (context.BitCount[0] >> 3) & 63;
  uint32_t low = context.BitCount[0] + uint32_t(length << 3);
  if (low < context.BitCount[0]) context.BitCount[1]++;
  context.BitCount[0] = low;
  context.BitCount[1] += uint32_t(length >> 29);

  size_t done = 0;
  if (filled + length > 63) {
    CompressFunction compress = PickCompress();
    done = 64 - filled;
    memcpy(context.BlockBuffer + filled, data, done);
    compress(context.ChainWords, context.BlockBuffer,
             keepInput ? Sha1Workspace : context.BlockBuffer);
    // Whole blocks are compressed where they lie; with keepInput clear this
    // is what rewrites the caller's data.
    for (; done + 63 < length; done += 64)
      compress(context.ChainWords, data + done, keepInput ? Sha1Workspace : data + done);
    filled = 0;
  }
  if (length > done) memcpy(context.BlockBuffer + filled, data + done, length - done);
}

void Final(Sha1Context& context, uint32_t digest[5], bool keepInput) {
  uint8_t count[8];
  for (int i = 0; i < 4; i++) {
    count[i] = uint8_t(context.BitCount[1] >> (24 - 8 * i));
    count[4 + i] = uint8_t(context.BitCount[0] >> (24 - 8 * i));
  }
  // 0x80, then zeros up to 56 bytes into a block. At most 64 bytes go
  // through Update at once, so only BlockBuffer is ever compressed, never
  // this local padding.
  uint8_t padding[64] = {0x80};
  uint32_t filled = (context.BitCount[0] >> 3) & 63;
  Update(context, padding, (filled < 56 ? 56 : 120) - filled, keepInput);
  Update(context, count, 8, keepInput);
  for (int i = 0; i < 5; i++) digest[i] = context.ChainWords[i];

  memset(context.ChainWords, 0, sizeof(context.ChainWords));
  memset(context.BitCount, 0, sizeof(context.BitCount));
  memset(context.BlockBuffer, 0, sizeof(context.BlockBuffer));
  // Overwrites the shared workspace, which still holds words derived from
  // the message, with the schedule of an all-zero block.
  if (keepInput) Transform(context.ChainWords, context.BlockBuffer, true);
}

}  // namespace Sha1
