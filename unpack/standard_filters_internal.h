// Pieces the standard filters (standard_filters.cpp) share with their SSE2
// paths (x86/standard_filters_sse2.cpp): the RGB plan and the state of an
// audio channel. The SSE2 functions exist on x86 builds only and may only
// be called when CpuHasSse2() is true; each gives exactly the result of the
// portable code it stands in for.
#pragma once
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#define KIV_FILTER_X86 1
#else
#define KIV_FILTER_X86 0
#endif

// A condition that data decides afresh at every byte: the compiler should
// select with a conditional move rather than jump.
#if defined(__GNUC__)
#define KIV_UNPREDICTABLE(condition) __builtin_expect_with_probability(!!(condition), 1, 0.5)
#else
#define KIV_UNPREDICTABLE(condition) (condition)
#endif

// The prediction as a function of prev alone, for up and ul fixed: prev
// itself outside an interval A < prev < B, inside it ul or up on either side
// of a split S. With e = up - ul: for e > 0, A = 3 ul - 2 up, B = up, and
// below S = ceil((3 ul - up) / 2) ul, from S on up; for e < 0, A = up,
// B = 3 ul - 2 up, and up up to floor((3 ul - up) / 2), ul above; for e = 0
// always prev. (Checked against the distances for all 2^24 byte triples.)
// Computed ahead for a stretch of bytes whose neighbours are known, in
// vector registers (without them the plan costs more than it saves: half
// the speed when measured), it leaves the chain two compares and two
// selects: a short step with few operations. Each term fits 16 bits.
struct RgbPlan {
  static constexpr int MAX = 3 * 64;  // bytes planned at a time
  // Room for a last group of eight planned beyond the stretch.
  int16_t A1[MAX + 8], Width[MAX + 8], Split[MAX + 8], Low[MAX + 8], High[MAX + 8];

  // Every value is loaded before the selects: a select between loads
  // written as a condition becomes a jump.
  uint32_t Predict(int k, uint32_t prev) const {
    uint32_t low = uint32_t(Low[k]), high = uint32_t(High[k]), a1 = uint32_t(A1[k]);
    uint32_t width = uint16_t(Width[k]);
    int32_t split = Split[k];
    uint32_t v = KIV_UNPREDICTABLE(int32_t(prev) < split) ? low : high;
    // The outer select as a mask: GCC still jumps for it in one of the
    // three chains when it is written as a condition.
    uint32_t inside = 0u - uint32_t(prev - a1 < width);
    return prev ^ ((v ^ prev) & inside);
  }
};

// Positions 0 .. n - 1 of plan (and up to 7 more) with upper neighbours
// up[k] and upper-left up[k - 3], eight at a time.
void RgbPlanSse2(RgbPlan& plan, const uint8_t* up, int n);

// Audio: the weights adapt after every stretch of this many bytes of a
// channel (standard_filters.cpp says how the chain is computed).
constexpr uint32_t AUDIO_STRETCH = 32;

struct AudioChannel {
  const uint8_t* In;  // this channel's source bytes
  uint8_t* Out;       // its next output position (channels apart)
  uint32_t A = 0, B = 0, E = 0;  // the weights combined (standard_filters.cpp), times 2^21
  int32_t K1 = 0, K2 = 0, K3 = 0;
  uint8_t Prev = 0;
  // Deltas: [0..2] the last three before the stretch, then the stretch's.
  int16_t Deltas[3 + AUDIO_STRETCH] = {};
};

// The error sums of a whole stretch (AUDIO_STRETCH bytes of in, with the
// deltas d as AudioChannel keeps them), as the portable AudioSums makes them.
void AudioSumsSse2(const uint8_t* in, const int16_t* d, uint16_t sum[7]);
// Channels s[0 .. lanesUsed - 1] (lanesUsed at most 8), count bytes each,
// side by side in the lanes of one register; their output bytes are
// neighbours, a channel's bytes stride apart.
void AudioLanesSse2(AudioChannel* s, int lanesUsed, uint32_t count, uint32_t stride);
