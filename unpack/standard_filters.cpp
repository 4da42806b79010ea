#include "unpack/standard_filters.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/endian.h"
#include "platform/cpu_features.h"
#include "unpack/standard_filters_internal.h"

#if KIV_FILTER_X86
#define KIV_FILTER_SSE2_CHECK CpuHasSse2()
#else
#define KIV_FILTER_SSE2_CHECK false
#endif

namespace {

uint8_t* Global(uint8_t* memory, uint32_t offset) { return memory + VM_GLOBAL_BASE + offset; }

// In-place filters leave their block where it is; they handle blocks that
// end below the global area.
constexpr int32_t IN_PLACE_LIMIT = 0x3C000;
// Filters that write behind their block need twice its length.
constexpr int32_t BEHIND_LIMIT = 0x1E000;

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

// x86 calls (E8) and, for E8E9, jumps (E9) whose 32-bit operand was made
// absolute: a target inside the 16 MB space [0, 0x1000000) becomes relative
// to the byte after the opcode's position in the file again, and a negative
// value whose sum with that position is not negative was an absolute target
// that the transform moved up by 16 MB.
//
// The scan looks at eight bytes per step: a byte b is a candidate when
// (b & mask) == 0xE8 (mask 0xFE takes E9 as well). The classic zero-byte
// test marks such bytes; it may also mark a byte above a marked one, but
// never one below the first true match, so the lowest mark is exact and the
// scan resumes right behind what it handled.
// The index of marks' lowest set bit (marks is not zero). A 32-bit target
// takes it from the two halves: its 64-bit count is a library call.
static inline uint32_t LowestSetBit(uint64_t marks) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  return uint32_t(__builtin_ctzll(marks));
#else
  uint32_t low = uint32_t(marks);
  if (low != 0) return uint32_t(__builtin_ctz(low));
  return 32 + uint32_t(__builtin_ctz(uint32_t(marks >> 32)));
#endif
}

void FilterE8(uint8_t* m, int32_t length, uint32_t filePos, bool withE9) {
  if (length >= IN_PLACE_LIMIT || length < 4) return;
  const uint32_t end = uint32_t(length - 4);  // opcodes from here on are not examined
  const uint64_t mask = (withE9 ? 0xFEu : 0xFFu) * ONES;
  const uint64_t want = 0xE8u * ONES;
  uint32_t p = 0;
  while (p < end) {
    // Whole words while they lie before end (reads stay inside the block).
    if (p + 8 <= end) {
      uint64_t x = (LoadLe64(m + p) & mask) ^ want;
      uint64_t marks = (x - ONES) & ~x & HIGHS;
      if (marks == 0) {
        p += 8;
        continue;
      }
      p += LowestSetBit(marks) >> 3;
    } else {
      uint8_t b = m[p];
      if ((b & uint8_t(mask)) != 0xE8) {
        p++;
        continue;
      }
    }
    // m[p] is an opcode at p < end: its operand lies at p + 1 .. p + 4.
    p++;
    int32_t offset = int32_t(p + filePos);
    int32_t a = int32_t(LoadLe32(m + p));
    if (a < 0) {
      // The sum in 32 bits, as the transform computes it.
      if (int32_t(uint32_t(a) + uint32_t(offset)) >= 0) StoreLe32(m + p, uint32_t(a) + 0x1000000u);
    } else if (a < 0x1000000) {
      StoreLe32(m + p, uint32_t(a) - uint32_t(offset));
    }
    p += 4;
  }
}

constexpr uint8_t ITANIUM_MASKS[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

uint32_t BundleField(const uint8_t* bundle, uint32_t bit, uint32_t bits) {
  return (LoadLe32(bundle + bit / 8) >> (bit % 8)) & ((1u << bits) - 1);
}
void SetBundleField(uint8_t* bundle, uint32_t bit, uint32_t bits, uint32_t value) {
  uint32_t shift = bit % 8;
  uint32_t mask = ((1u << bits) - 1) << shift;
  uint32_t v = LoadLe32(bundle + bit / 8);
  StoreLe32(bundle + bit / 8, (v & ~mask) | ((value << shift) & mask));
}

// IA-64 bundles: in the slots that the bundle template marks as branch
// slots, an instruction whose major opcode (4 bits at slot bit 37) is 5
// has its 20-bit target (at slot bit 13) made relative to the bundle again.
void FilterItanium(uint8_t* m, int32_t length, uint32_t filePos) {
  if (length >= IN_PLACE_LIMIT || length < 21) return;
  uint32_t bundleIndex = filePos >> 4;
  for (int32_t p = 0; p < length - 21; p += 16, bundleIndex++) {
    uint8_t* bundle = m + p;
    int32_t t = int32_t(bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    uint32_t slots = ITANIUM_MASKS[t];
    for (uint32_t s = 0; s < 3; s++) {
      if (((slots >> s) & 1) == 0) continue;
      uint32_t q = 41 * s + 5;
      if (BundleField(bundle, q + 37, 4) != 5) continue;
      uint32_t target = BundleField(bundle, q + 13, 20);
      SetBundleField(bundle, q + 13, 20, (target - bundleIndex) & 0xFFFFF);
    }
  }
}

// Channels stored one after the other, each as differences to subtract
// from the running value; output interleaved behind the block.
void FilterDelta(uint8_t* m, int32_t length, int32_t channels) {
  StoreLe32(Global(m, VM_FIXED_OUTPUT_POS), uint32_t(length));
  if (length >= BEHIND_LIMIT || length < 0) return;
  const uint8_t* src = m;
  uint8_t* dst = m + length;
  // A channel at or beyond the length has no byte: more channels than bytes
  // change nothing, so the count is cut there.
  int32_t n = channels < length ? channels : length;
  for (int32_t c = 0; c < n; c++) {
    uint8_t prev = 0;
    for (int32_t d = c; d < length; d += n) {
      prev = uint8_t(prev - *src++);
      dst[d] = prev;
    }
  }
}

// The neighbour closest to left + up - upper-left (prev + up - ul): its
// distances to the three are |up - ul|, |prev - ul| and |prev + up - 2 ul|;
// the first of prev, up, ul with the least distance wins. Written without
// branches: on real images the choice changes from byte to byte.
inline uint32_t Predict(int32_t prev, int32_t up, int32_t ul) {
  int32_t pa = up - ul, pb = prev - ul, pc = prev + up - 2 * ul;
  pa = pa < 0 ? -pa : pa;
  pb = pb < 0 ? -pb : pb;
  pc = pc < 0 ? -pc : pc;
  int32_t upOrLeft = pb <= pc ? up : ul;
  int32_t least = pb <= pc ? pb : pc;
  // A mask rather than a condition: compilers turn a third select into a
  // jump, which mispredicts on every other byte of a photograph.
  int32_t takePrev = -int32_t(pa <= least);
  return uint32_t((prev & takePrev) | (upOrLeft & ~takePrev));
}

// The three colour chains of a row parameter of at least 3 (w >= 0). The
// rule decodes channel 0, then 1, then 2, each reading its neighbours at
// i - w and i - w - 3 in the output: bytes of its own channel when w is a
// multiple of 3, otherwise bytes of another channel n = (c - w) mod 3, which
// hold that channel's result when n < c and what memory held before the
// filter when n > c. The chains run side by side, pixel step by pixel step,
// channel c delayed by Lag[c] steps: n < c needs the writer no later than
// the reader, n > c the writer late enough that both neighbours are read
// before it overwrites them, (w + 3 + n - c) / 3 steps (an exact division:
// i = c and i - w - 3 = n modulo 3). With w a multiple of 3 all lags are 0.
// x / 3 for 0 <= x < 2^32, which is all the chains divide (a row of at
// most 2^31 bytes, positions below the filter's length): a 32-bit division
// by a constant is a multiplication, where a 64-bit one on 32-bit x86 calls
// the runtime's division helpers.
inline int64_t Third(int64_t x) { return int64_t(uint32_t(x) / 3u); }

struct RgbChains {
  uint8_t* Dst;
  const uint8_t* In[3];  // each channel's source bytes
  int64_t Count[3];      // bytes of each channel: positions c, c + 3, ... below the length
  int64_t Lag[3];
  int64_t W, FirstFull;  // positions from FirstFull on have both neighbours
  uint8_t Prev[3] = {0, 0, 0};
  bool Sse2 = false;  // plan the stretches of whole pixels

  // Channel c at its k-th byte (position 3 k + c), with every check.
  void Step(int c, int64_t k) {
    if (k < 0 || k >= Count[c]) return;
    int64_t i = 3 * k + c;
    uint32_t prediction = Prev[c];
    if (i >= FirstFull) prediction = Predict(Prev[c], Dst[i - W], Dst[i - W - 3]);
    Dst[i] = Prev[c] = uint8_t(prediction - In[c][k]);
  }

  void Run() {
    int64_t end = 0, fullFrom = 0, fullTo = INT64_MAX;
    for (int c = 0; c < 3; c++) {
      end = end > Count[c] + Lag[c] ? end : Count[c] + Lag[c];
      // The first k of channel c at or after FirstFull.
      int64_t firstK = FirstFull - c <= 0 ? 0 : Third(FirstFull - c + 2);
      fullFrom = fullFrom > firstK + Lag[c] ? fullFrom : firstK + Lag[c];
      fullTo = fullTo < Count[c] + Lag[c] ? fullTo : Count[c] + Lag[c];
    }
    int64_t t = 0;
    for (; t < end && t < fullFrom; t++) {
      for (int c = 0; c < 3; c++) Step(c, t - Lag[c]);
    }
    if (t < fullTo) {
      // Every channel active and past the first row: no checks.
      // One index for the source, three times it for the output; each
      // channel's bases shifted by its lag.
      uint8_t* out[3];
      const uint8_t* up[3];
      const uint8_t* in[3];
      for (int c = 0; c < 3; c++) {
        out[c] = Dst + 3 * (t - Lag[c]) + c;
        up[c] = out[c] - W;
        in[c] = In[c] + (t - Lag[c]);
      }
      uint32_t p0 = Prev[0], p1 = Prev[1], p2 = Prev[2];
      std::ptrdiff_t n = std::ptrdiff_t(fullTo - t);
      // Whole pixels: a stretch of at most a row has all its neighbours
      // written before it starts; plan them, then run the chains. (Rows of
      // partial pixels could plan each channel apart, but planning three
      // times over was measured to cost more than it saves.) Builds for
      // size leave the plan out: compiled for size its chains run at less
      // than half the speed of the plain loop below (the selects become
      // jumps), and it is 1.5 KB of code.
#if KIV_FILTER_X86 && !KIV_COMPACT_CODE
      const std::ptrdiff_t planned = Third(W) * 3 == W ? std::ptrdiff_t(Third(W)) : 0;
      if (planned >= 8 && Sse2) {
        RgbPlan plan;
        std::ptrdiff_t step = planned < RgbPlan::MAX / 3 ? planned : RgbPlan::MAX / 3;
        for (; n > 0; n -= step) {
          if (step > n) step = n;
          RgbPlanSse2(plan, up[0], int(3 * step));
          for (std::ptrdiff_t j = 0, j3 = 0; j < step; j++, j3 += 3) {
            p0 = uint8_t(plan.Predict(int(j3), p0) - in[0][j]);
            out[0][j3] = uint8_t(p0);
            p1 = uint8_t(plan.Predict(int(j3 + 1), p1) - in[1][j]);
            out[0][j3 + 1] = uint8_t(p1);
            p2 = uint8_t(plan.Predict(int(j3 + 2), p2) - in[2][j]);
            out[0][j3 + 2] = uint8_t(p2);
          }
          for (int c = 0; c < 3; c++) {
            out[c] += 3 * step;
            up[c] += 3 * step;
            in[c] += step;
          }
        }
      }
#endif
      for (std::ptrdiff_t j = 0, j3 = 0; j < n; j++, j3 += 3) {
        p0 = uint8_t(Predict(int32_t(p0), up[0][j3], up[0][j3 - 3]) - in[0][j]);
        out[0][j3] = uint8_t(p0);
        p1 = uint8_t(Predict(int32_t(p1), up[1][j3], up[1][j3 - 3]) - in[1][j]);
        out[1][j3] = uint8_t(p1);
        p2 = uint8_t(Predict(int32_t(p2), up[2][j3], up[2][j3 - 3]) - in[2][j]);
        out[2][j3] = uint8_t(p2);
      }
      Prev[0] = uint8_t(p0), Prev[1] = uint8_t(p1), Prev[2] = uint8_t(p2);
      t = fullTo;
    }
    for (; t < end; t++) {
      for (int c = 0; c < 3; c++) Step(c, t - Lag[c]);
    }
  }
};

// Three interleaved colour channels, each predicted from its left, upper
// and upper-left neighbours, then the green difference added back to red
// and blue.
void FilterRgb(uint8_t* m, int32_t length, int32_t rowParam, int32_t colourStart) {
  StoreLe32(Global(m, VM_FIXED_OUTPUT_POS), uint32_t(length));
  if (length >= BEHIND_LIMIT || length < 0 || colourStart < 0) return;
  const uint8_t* src = m;
  uint8_t* dst = m + length;
  const int64_t w = int64_t(rowParam) - 3;
  // Bytes before firstFull have no upper neighbours (the first row).
  const int64_t firstFull = w + 3 < 0 ? 0 : (w + 3 > length ? length : w + 3);
  if (w >= 0) {
    // The source holds the channels one after the other.
    RgbChains r;
    r.Dst = dst;
    r.Count[0] = (length + 2) / 3, r.Count[1] = (length + 1) / 3, r.Count[2] = length / 3;
    r.In[0] = m, r.In[1] = m + r.Count[0], r.In[2] = r.In[1] + r.Count[1];
    r.W = w;
    r.FirstFull = firstFull;
    // With no byte past the first row no neighbour is read: no lags.
    const int64_t turn = firstFull < length ? w - 3 * Third(w) : 0;
    r.Lag[0] = 0;
    r.Lag[1] = turn == 2 ? Third(w + 4) : 0;
    r.Lag[2] = turn == 1 ? Third(w + 5) : turn == 2 ? 2 * Third(w + 4) : 0;
    r.Sse2 = KIV_FILTER_SSE2_CHECK;
    r.Run();
  } else {
    // A row parameter below 3 puts the "upper" neighbour ahead; its
    // address is reduced into the memory like any other access.
    for (int32_t c = 0; c < 3; c++) {
      uint8_t prev = 0;
      for (int32_t i = c; i < length; i += 3) {
        uint32_t prediction = prev;
        if (i >= firstFull) {
          uint32_t upPos = uint32_t(int64_t(length) + i - w) & VM_MEMORY_MASK;
          prediction = Predict(prev, m[upPos], m[(upPos - 3) & VM_MEMORY_MASK]);
        }
        dst[i] = prev = uint8_t(prediction - *src++);
      }
    }
  }
  // (Eight triples at a time in 64-bit words was measured slower than
  // this loop.)
  for (int32_t i = colourStart; i < length - 2; i += 3) {
    uint8_t g = dst[i + 1];
    dst[i] = uint8_t(dst[i] + g);
    dst[i + 2] = uint8_t(dst[i + 2] + g);
  }
}

// Interleaved audio channels, each predicted by a linear filter of its last
// deltas whose three weights K1..K3 adapt, every 32 bytes, towards the one
// change that would have given the smallest error.
//
// The byte of a channel is its previous byte plus a delta, and the delta
// alone is a chain: the prediction ((8 prev + K1 D1 + K2 D2 + K3 D3) >> 3)
// minus the source byte b, taken as a signed byte, is
// ((K1 D1 + K2 D2 + K3 D3 - 8 b) >> 3) as a signed byte, since 8 prev passes
// the shift unchanged. With d1, d2, d3 the last three deltas, D1 = d1,
// D2 = d1 - d2 and D3 = d2 - d3, so the sum is A d1 + B d2 + E d3 - 8 b with
// A = K1 + K2, B = K3 - K2, E = -K3. Everything is scaled by 2^21 in 32-bit
// unsigned arithmetic: the wanted bits 3..10 of the sum land in bits 24..31,
// and one arithmetic shift gives the signed delta. One step of the chain is a
// multiply, an add and a shift; the other two products are ready earlier.
//
// The chain runs a stretch of bytes (the first byte alone, then 32 at a
// time, up to the next weight change), writes the running bytes and keeps
// its deltas; the error sums of the stretch are then a separate loop over
// those deltas, without a dependency from byte to byte. The speed of one
// channel is bound by the chain's latency (about 475 MB/s on the machine
// that measured it); channels side by side overlap their chains. The
// stretch length and a channel's state are in standard_filters_internal.h.

// d1, the delta just made, enters last: the rest is summed while it is
// being made, and the chain is the multiply, one add and the shift.
inline int32_t AudioDelta(uint32_t a, uint32_t b, uint32_t e, int32_t d1, int32_t d2, int32_t d3, uint8_t in) {
  uint32_t rest = b * uint32_t(d2) + e * uint32_t(d3) - (uint32_t(in) << 24);
  return int32_t(a * uint32_t(d1) + rest) >> 24;
}

// |v| as max(v, -v), which vector units have for 16-bit lanes.
inline int16_t Abs16(int16_t v) {
  int16_t n = int16_t(-v);
  return v > n ? v : n;
}

// The error sums of len bytes: sum[0] of |x|, then |x - D| and |x + D| for
// D1, D2, D3 in turn, with x the source byte as a signed byte times 8. A
// term is at most 1024 + 255 and a stretch has at most 32 bytes: the sums
// fit 16 bits. A whole stretch has a fixed length, so that the loop becomes
// vector code where the compiler targets vector units.
template <uint32_t Len>
void AudioSums(const uint8_t* in, const int16_t* d, uint16_t sum[7]) {
  uint16_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0;
  for (uint32_t t = 0; t < Len; t++) {
    int16_t x = int16_t(int8_t(in[t]) * 8);
    int16_t d1 = d[t + 2], d2 = int16_t(d[t + 2] - d[t + 1]), d3 = int16_t(d[t + 1] - d[t]);
    s0 = uint16_t(s0 + Abs16(x));
    s1 = uint16_t(s1 + Abs16(int16_t(x - d1)));
    s2 = uint16_t(s2 + Abs16(int16_t(x + d1)));
    s3 = uint16_t(s3 + Abs16(int16_t(x - d2)));
    s4 = uint16_t(s4 + Abs16(int16_t(x + d2)));
    s5 = uint16_t(s5 + Abs16(int16_t(x - d3)));
    s6 = uint16_t(s6 + Abs16(int16_t(x + d3)));
  }
  sum[0] = s0, sum[1] = s1, sum[2] = s2, sum[3] = s3, sum[4] = s4, sum[5] = s5, sum[6] = s6;
}

// After a finished stretch of len bytes (1 or AUDIO_STRETCH) the smallest
// error sum decides the weights' change.
void AudioAdapt(AudioChannel& s, uint32_t len, bool sse2) {
  uint16_t sum[7];
  if (len != AUDIO_STRETCH) {
    AudioSums<1>(s.In, s.Deltas, sum);
#if KIV_FILTER_X86
  } else if (sse2) {
    AudioSumsSse2(s.In, s.Deltas, sum);
#endif
  } else {
    AudioSums<AUDIO_STRETCH>(s.In, s.Deltas, sum);
  }
  // The first smallest sum: each sum carries its index in its low bits, so
  // a plain minimum breaks ties towards the lower index.
  uint32_t key[7];
  for (uint32_t k = 0; k < 7; k++) key[k] = uint32_t(sum[k]) << 3 | k;
  uint32_t m01 = key[0] < key[1] ? key[0] : key[1];
  uint32_t m23 = key[2] < key[3] ? key[2] : key[3];
  uint32_t m45 = key[4] < key[5] ? key[4] : key[5];
  uint32_t m03 = m01 < m23 ? m01 : m23;
  uint32_t m46 = m45 < key[6] ? m45 : key[6];
  uint32_t best = (m03 < m46 ? m03 : m46) & 7;
  // 1/2 lower/raise K1, 3/4 K2, 5/6 K3, each within -17..16.
  s.K1 += int32_t((best == 2) & (s.K1 < 16)) - int32_t((best == 1) & (s.K1 >= -16));
  s.K2 += int32_t((best == 4) & (s.K2 < 16)) - int32_t((best == 3) & (s.K2 >= -16));
  s.K3 += int32_t((best == 6) & (s.K3 < 16)) - int32_t((best == 5) & (s.K3 >= -16));
  s.A = uint32_t(s.K1 + s.K2) << 21;
  s.B = uint32_t(s.K3 - s.K2) << 21;
  s.E = uint32_t(-s.K3) << 21;
}

// Ties the chains of a group together for the optimiser: GCC's loop
// distribution would otherwise split the side-by-side steps into one loop
// per channel, which runs the chains one after the other again. The empty
// statement emits nothing.
template <int G>
inline void KeepTogether(int32_t (&d)[G]) {
#if defined(__GNUC__)
  if constexpr (G == 2) __asm__("" : "+r"(d[0]), "+r"(d[1]));
  if constexpr (G == 3) __asm__("" : "+r"(d[0]), "+r"(d[1]), "+r"(d[2]));
  if constexpr (G == 4) __asm__("" : "+r"(d[0]), "+r"(d[1]), "+r"(d[2]), "+r"(d[3]));
#endif
}

// G channels side by side, count bytes each: their chains are independent,
// so the processor overlaps them.
template <int G>
void AudioChannels(AudioChannel* s, uint32_t count, uint32_t stride, bool sse2) {
  uint32_t len = 1;  // the first stretch is the first byte
  for (uint32_t n = 0; n < count; n += len, len = AUDIO_STRETCH) {
    if (len > count - n) len = count - n;
    int32_t d1[G], d2[G], d3[G];
    uint32_t a[G], b[G], e[G], prev[G];
    for (int g = 0; g < G; g++) {
      d1[g] = s[g].Deltas[2], d2[g] = s[g].Deltas[1], d3[g] = s[g].Deltas[0];
      a[g] = s[g].A, b[g] = s[g].B, e[g] = s[g].E;
      prev[g] = s[g].Prev;
    }
    // The group's channels are neighbours in the output.
    uint8_t* out = s[0].Out;
    for (uint32_t t = 0; t < len; t++, out += stride) {
      for (int g = 0; g < G; g++) {
        int32_t d = AudioDelta(a[g], b[g], e[g], d1[g], d2[g], d3[g], s[g].In[t]);
        s[g].Deltas[3 + t] = int16_t(d);
        d3[g] = d2[g], d2[g] = d1[g], d1[g] = d;
        prev[g] += uint32_t(d);
        out[g] = uint8_t(prev[g]);
      }
      KeepTogether<G>(d1);
    }
    for (int g = 0; g < G; g++) {
      AudioChannel& c = s[g];
      c.Prev = uint8_t(prev[g]);
      c.Out += len * stride;
      if (len == AUDIO_STRETCH || n == 0) AudioAdapt(c, len, sse2);
      c.In += len;
      for (int k = 0; k < 3; k++) c.Deltas[k] = c.Deltas[len + k];
    }
  }
}

void FilterAudio(uint8_t* m, int32_t length, int32_t channels) {
  StoreLe32(Global(m, VM_FIXED_OUTPUT_POS), uint32_t(length));
  if (length >= BEHIND_LIMIT || length < 0) return;
  // A channel at or beyond the length has no byte: the count is cut there.
  const int32_t n = channels < length ? channels : length;
  if (n <= 0) return;
  // Channels below `longer` have count + 1 bytes, the others count.
  const uint32_t count = uint32_t(length / n), longer = uint32_t(length % n);
  const uint8_t* in = m;
  const bool sse2 = KIV_FILTER_SSE2_CHECK;
  // Groups of four side by side in scalar registers, of up to eight in the
  // lanes of a vector register; one or two channels stay scalar, where the
  // chain's latency rather than the work bounds the speed.
  const int32_t groupMax = sse2 ? 8 : 4;
  for (int32_t c0 = 0; c0 < n; c0 += groupMax) {
    AudioChannel s[8];
    const int g = n - c0 < groupMax ? n - c0 : groupMax;
    for (int k = 0; k < g; k++) {
      uint32_t c = uint32_t(c0 + k);
      s[k].In = in;
      s[k].Out = m + length + c;
      in += count + (c < longer);
    }
#if KIV_FILTER_X86
    if (sse2 && g >= 3) {
      AudioLanesSse2(s, g, count, uint32_t(n));
    } else
#endif
    {
      switch (g) {
        case 1: AudioChannels<1>(s, count, uint32_t(n), sse2); break;
        case 2: AudioChannels<2>(s, count, uint32_t(n), sse2); break;
        case 3: AudioChannels<3>(s, count, uint32_t(n), sse2); break;
        default: AudioChannels<4>(s, count, uint32_t(n), sse2); break;
      }
    }
    // The extra byte of the longer channels: the weights it would change
    // serve no later byte.
    for (int k = 0; k < g; k++) {
      if (uint32_t(c0 + k) >= longer) break;
      AudioChannel& c = s[k];
      int32_t d = AudioDelta(c.A, c.B, c.E, c.Deltas[2], c.Deltas[1], c.Deltas[0], *c.In);
      *c.Out = uint8_t(c.Prev + d);
    }
  }
}

// Escape byte 2: the pair 2, 2 stands for the byte 2, and 2, b for b - 32
// (a letter that was lower case). An escape as the last byte takes its
// partner from the first output position, as the transform's own reader did.
void FilterUpcase(uint8_t* m, int32_t length) {
  if (length >= BEHIND_LIMIT || length < 0) return;
  int32_t s = 0, d = length;
  while (s < length) {
    uint8_t b = m[s++];
    if (b == 2) {
      b = m[s++];
      if (b != 2) b = uint8_t(b - 32);
    }
    m[d++] = b;
  }
  StoreLe32(Global(m, VM_FIXED_BLOCK_LENGTH), uint32_t(d - length));
  StoreLe32(Global(m, VM_FIXED_OUTPUT_POS), uint32_t(length));
}

}  // namespace

void RunStandardFilter(StandardFilter type, uint8_t* memory, const uint32_t regs[8]) {
  const int32_t length = int32_t(regs[4]);
  switch (type) {
    case FILTER_E8:
      FilterE8(memory, length, regs[6], false);
      break;
    case FILTER_E8E9:
      FilterE8(memory, length, regs[6], true);
      break;
    case FILTER_ITANIUM:
      FilterItanium(memory, length, regs[6]);
      break;
    case FILTER_DELTA:
      FilterDelta(memory, length, int32_t(regs[0]));
      break;
    case FILTER_RGB:
      FilterRgb(memory, length, int32_t(regs[0]), int32_t(regs[1]));
      break;
    case FILTER_AUDIO:
      FilterAudio(memory, length, int32_t(regs[0]));
      break;
    case FILTER_UPCASE:
      FilterUpcase(memory, length);
      break;
    default:
      break;
  }
}
