// SHA-1 compression with the x86 SHA extensions (SHA1RNDS4, SHA1NEXTE,
// SHA1MSG1, SHA1MSG2). Gives exactly the portable result, including the
// W[64]..W[79] that the in-place mode leaves behind: the message registers
// hold the schedule words themselves, so the last four are stored out.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#define KIV_SHA1_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace {

// Lane order of the SHA instructions: the first word of a group of four
// (A, or W[t]) sits in the highest 32-bit lane.

// Reverses the 16 bytes: four big-endian message words land as W[t] in lane
// 3 down to W[t+3] in lane 0.
KIV_SHA1_NI_TARGET inline __m128i LoadWords(const uint8_t* p) {
  const __m128i reverseBytes = _mm_set_epi64x(0x0001020304050607ll, 0x08090A0B0C0D0E0Fll);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverseBytes);
}

// Stores W[t]..W[t+3] as four little-endian words in increasing order.
KIV_SHA1_NI_TARGET inline void StoreWords(uint8_t* p, __m128i w) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi32(w, 0x1B));
}

}  // namespace

// in and out may be the same memory: all of in is loaded before out is
// written.
KIV_SHA1_NI_TARGET void Sha1CompressShaNi(uint32_t chainWords[5], const uint8_t* in, uint8_t* out) {
  const __m128i abcdStart =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chainWords)), 0x1B);
  const __m128i eStart = _mm_set_epi32(int(chainWords[4]), 0, 0, 0);

  // m[g & 3] holds W[4g]..W[4g+3] for the group of four rounds g.
  __m128i m[4] = {LoadWords(in), LoadWords(in + 16), LoadWords(in + 32), LoadWords(in + 48)};
  __m128i abcd = abcdStart;
  __m128i e = _mm_add_epi32(eStart, m[0]);
  __m128i saved;

  // Group g: four rounds with function g / 5. Then the words of group h = g+1
  // (computed from the four groups before it when h >= 4) are added to E of
  // that group, which is A of group g rotated by 30.
#define KIV_GROUP(g)                                                                         \
  saved = abcd;                                                                              \
  abcd = _mm_sha1rnds4_epu32(abcd, e, (g) / 5);                                              \
  if ((g) + 1 >= 4 && (g) + 1 < 20)                                                          \
    m[((g) + 1) & 3] = _mm_sha1msg2_epu32(                                                   \
        _mm_xor_si128(_mm_sha1msg1_epu32(m[((g) + 1) & 3], m[((g) + 2) & 3]), m[((g) + 3) & 3]), \
        m[(g) & 3]);                                                                         \
  if ((g) + 1 < 20) e = _mm_sha1nexte_epu32(saved, m[((g) + 1) & 3]);

  KIV_GROUP(0)
  KIV_GROUP(1)
  KIV_GROUP(2)
  KIV_GROUP(3)
  KIV_GROUP(4)
  KIV_GROUP(5)
  KIV_GROUP(6)
  KIV_GROUP(7)
  KIV_GROUP(8)
  KIV_GROUP(9)
  KIV_GROUP(10)
  KIV_GROUP(11)
  KIV_GROUP(12)
  KIV_GROUP(13)
  KIV_GROUP(14)
  KIV_GROUP(15)
  KIV_GROUP(16)
  KIV_GROUP(17)
  KIV_GROUP(18)
  KIV_GROUP(19)
#undef KIV_GROUP

  // E after round 79 is A before the last group, rotated by 30.
  e = _mm_sha1nexte_epu32(saved, eStart);
  abcd = _mm_add_epi32(abcd, abcdStart);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chainWords), _mm_shuffle_epi32(abcd, 0x1B));
  chainWords[4] = uint32_t(_mm_extract_epi32(e, 3));

  // Groups 16..19 hold W[64]..W[79] in m[0]..m[3].
  StoreWords(out, m[0]);
  StoreWords(out + 16, m[1]);
  StoreWords(out + 32, m[2]);
  StoreWords(out + 48, m[3]);
}

#endif
