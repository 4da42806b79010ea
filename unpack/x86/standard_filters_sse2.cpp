// The SSE2 paths of the standard filters (unpack/standard_filters.cpp
// chooses them when CpuHasSse2() is true): the RGB plan eight positions at
// a time, the audio error sums of a whole stretch, and up to eight audio
// channels side by side in the lanes of one register. Each gives exactly
// the result of the portable code beside it; the filter tests run both.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "unpack/standard_filters_internal.h"

#define KIV_SSE2_TARGET __attribute__((target("sse2")))

namespace {

// a where the mask is all ones, else b; |v|; eight lanes stored: 16-bit lanes.
KIV_SSE2_TARGET inline __m128i Select16(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline KIV_SSE2_TARGET __m128i Abs16x8(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
inline KIV_SSE2_TARGET void Store16x8(int16_t* to, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v); }

}  // namespace

KIV_SSE2_TARGET void RgbPlanSse2(RgbPlan& plan, const uint8_t* up, int n) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  for (int k = 0; k < n; k += 8) {
    __m128i u = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(up + k)), zero);
    __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(up + k - 3)), zero);
    __m128i e = _mm_sub_epi16(u, c);
    __m128i three = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(c, c), c), u);  // 3 ul - up
    __m128i rising = _mm_cmpgt_epi16(e, zero);
    __m128i absE = Abs16x8(e);
    // 3 |e| - 1, and 0 for e = 0: never inside.
    __m128i width = _mm_max_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(absE, absE), absE), one), zero);
    __m128i a1Rising = _mm_add_epi16(_mm_sub_epi16(three, u), one), a1Falling = _mm_add_epi16(u, one);
    __m128i splitRising = _mm_srai_epi16(_mm_add_epi16(three, one), 1);
    __m128i splitFalling = _mm_add_epi16(_mm_srai_epi16(three, 1), one);
    Store16x8(plan.A1 + k, Select16(rising, a1Rising, a1Falling));
    Store16x8(plan.Width + k, width);
    Store16x8(plan.Split + k, Select16(rising, splitRising, splitFalling));
    Store16x8(plan.Low + k, Select16(rising, c, u));
    Store16x8(plan.High + k, Select16(rising, u, c));
  }
}

// The same sums for a whole stretch, eight bytes to a register; the seven
// sums are then added across their lanes together, by transposing pairs.
KIV_SSE2_TARGET void AudioSumsSse2(const uint8_t* in, const int16_t* d, uint16_t sum[7]) {
  static_assert(AUDIO_STRETCH == 32, "four registers of eight bytes");
  __m128i acc[8];
  for (__m128i& a : acc) a = _mm_setzero_si128();
  for (uint32_t t = 0; t < AUDIO_STRETCH; t += 8) {
    // The source byte in the high half of a lane, shifted down: the signed
    // byte times 8.
    __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + t));
    __m128i x = _mm_srai_epi16(_mm_unpacklo_epi8(_mm_setzero_si128(), bytes), 5);
    __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + t));
    __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + t + 1));
    __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + t + 2));
    __m128i d2 = _mm_sub_epi16(d1, e1), d3 = _mm_sub_epi16(e1, e0);
    acc[0] = _mm_add_epi16(acc[0], Abs16x8(x));
    acc[1] = _mm_add_epi16(acc[1], Abs16x8(_mm_sub_epi16(x, d1)));
    acc[2] = _mm_add_epi16(acc[2], Abs16x8(_mm_add_epi16(x, d1)));
    acc[3] = _mm_add_epi16(acc[3], Abs16x8(_mm_sub_epi16(x, d2)));
    acc[4] = _mm_add_epi16(acc[4], Abs16x8(_mm_add_epi16(x, d2)));
    acc[5] = _mm_add_epi16(acc[5], Abs16x8(_mm_sub_epi16(x, d3)));
    acc[6] = _mm_add_epi16(acc[6], Abs16x8(_mm_add_epi16(x, d3)));
  }
  // Lane k of the result is the sum of acc[k]'s lanes (acc[7] stays 0).
  __m128i p[4], q[2];
  for (int k = 0; k < 4; k++) {
    p[k] = _mm_add_epi16(_mm_unpacklo_epi16(acc[2 * k], acc[2 * k + 1]), _mm_unpackhi_epi16(acc[2 * k], acc[2 * k + 1]));
  }
  for (int k = 0; k < 2; k++) {
    q[k] = _mm_add_epi16(_mm_unpacklo_epi32(p[2 * k], p[2 * k + 1]), _mm_unpackhi_epi32(p[2 * k], p[2 * k + 1]));
  }
  __m128i all = _mm_add_epi16(_mm_unpacklo_epi64(q[0], q[1]), _mm_unpackhi_epi64(q[0], q[1]));
  uint16_t lanes[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), all);
  memcpy(sum, lanes, 7 * sizeof(uint16_t));
}

// Up to eight channels in the 16-bit lanes of one register (the lanes
// beyond them idle), one step of all of them at a time: the same chain with
// the weights times 2^5, so that the wanted bits 3..10 of the sum land in
// the lane's high byte and an arithmetic shift by 8 gives the signed delta.
// The error sums are vector sums too, and the weights' change is chosen per
// lane.

KIV_SSE2_TARGET void AudioLanesSse2(AudioChannel* s, int lanesUsed, uint32_t count, uint32_t stride) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(int16_t(0x8000));
  __m128i d1 = zero, d2 = zero, d3 = zero, prev = zero;
  __m128i k1 = zero, k2 = zero, k3 = zero, a = zero, b = zero, e = zero;
  const uint8_t* in[8];
  for (int g = 0; g < lanesUsed; g++) in[g] = s[g].In;
  uint8_t* out = s[0].Out;
  uint32_t len = 1;  // the first stretch is the first byte
  for (uint32_t n = 0; n < count; n += len, len = AUDIO_STRETCH) {
    if (len > count - n) len = count - n;
    __m128i sum[7] = {zero, zero, zero, zero, zero, zero, zero};
    for (uint32_t t = 0; t < len; t++, out += stride) {
      // The source bytes gathered in two 32-bit registers (eight byte
      // stores read back as one word would wait for the stores).
      uint32_t lowFour = 0, highFour = 0;
      for (int g = 0; g < lanesUsed && g < 4; g++) lowFour |= uint32_t(in[g][t]) << (8 * g);
      for (int g = 4; g < lanesUsed; g++) highFour |= uint32_t(in[g][t]) << (8 * (g - 4));
      __m128i bytes = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(lowFour)), _mm_cvtsi32_si128(int(highFour)));
      __m128i high = _mm_unpacklo_epi8(zero, bytes);  // the byte times 256
      __m128i rest = _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(b, d2), _mm_mullo_epi16(e, d3)), high);
      __m128i d = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(a, d1), rest), 8);
      __m128i x = _mm_srai_epi16(high, 5);
      __m128i dd2 = _mm_sub_epi16(d1, d2), dd3 = _mm_sub_epi16(d2, d3);
      sum[0] = _mm_add_epi16(sum[0], Abs16x8(x));
      sum[1] = _mm_add_epi16(sum[1], Abs16x8(_mm_sub_epi16(x, d1)));
      sum[2] = _mm_add_epi16(sum[2], Abs16x8(_mm_add_epi16(x, d1)));
      sum[3] = _mm_add_epi16(sum[3], Abs16x8(_mm_sub_epi16(x, dd2)));
      sum[4] = _mm_add_epi16(sum[4], Abs16x8(_mm_add_epi16(x, dd2)));
      sum[5] = _mm_add_epi16(sum[5], Abs16x8(_mm_sub_epi16(x, dd3)));
      sum[6] = _mm_add_epi16(sum[6], Abs16x8(_mm_add_epi16(x, dd3)));
      d3 = d2, d2 = d1, d1 = d;
      prev = _mm_add_epi16(prev, d);
      // The group's channels are neighbours in the output.
      uint8_t outBytes[16];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(outBytes), _mm_packus_epi16(_mm_and_si128(prev, _mm_set1_epi16(0xFF)), zero));
      memcpy(out, outBytes, size_t(lanesUsed));
    }
    if (len == AUDIO_STRETCH || n == 0) {
      // The first smallest sum per lane: the sums are compared unsigned by
      // moving them by 0x8000 into the signed range.
      __m128i best = _mm_xor_si128(sum[0], bias), index = zero;
      for (int k = 1; k < 7; k++) {
        __m128i v = _mm_xor_si128(sum[k], bias);
        __m128i less = _mm_cmplt_epi16(v, best);
        best = _mm_min_epi16(best, v);
        index = Select16(less, _mm_set1_epi16(int16_t(k)), index);
      }
      // 1/2 lower/raise K1, 3/4 K2, 5/6 K3, each within -17..16 (masks
      // are -1 where true).
      const __m128i lowest = _mm_set1_epi16(-17), highest = _mm_set1_epi16(16);
      __m128i* ks[3] = {&k1, &k2, &k3};
      for (int j = 0; j < 3; j++) {
        __m128i& k = *ks[j];
        __m128i down = _mm_and_si128(_mm_cmpeq_epi16(index, _mm_set1_epi16(int16_t(2 * j + 1))), _mm_cmpgt_epi16(k, lowest));
        __m128i up = _mm_and_si128(_mm_cmpeq_epi16(index, _mm_set1_epi16(int16_t(2 * j + 2))), _mm_cmplt_epi16(k, highest));
        k = _mm_add_epi16(_mm_sub_epi16(k, up), down);
      }
      a = _mm_slli_epi16(_mm_add_epi16(k1, k2), 5);
      b = _mm_slli_epi16(_mm_sub_epi16(k3, k2), 5);
      e = _mm_slli_epi16(_mm_sub_epi16(zero, k3), 5);
    }
    for (int g = 0; g < lanesUsed; g++) in[g] += len;
  }
  // The state back into the channels, for an extra byte of the longer ones.
  int16_t lanes[7][8];
  const __m128i state[7] = {d3, d2, d1, prev, k1, k2, k3};
  for (int j = 0; j < 7; j++) _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[j]), state[j]);
  for (int g = 0; g < lanesUsed; g++) {
    AudioChannel& c = s[g];
    c.In = in[g];
    c.Out = out + g;
    for (int j = 0; j < 3; j++) c.Deltas[j] = lanes[j][g];
    c.Prev = uint8_t(lanes[3][g]);
    c.K1 = lanes[4][g], c.K2 = lanes[5][g], c.K3 = lanes[6][g];
    c.A = uint32_t(c.K1 + c.K2) << 21;
    c.B = uint32_t(c.K3 - c.K2) << 21;
    c.E = uint32_t(-c.K3) << 21;
  }
}

#endif
