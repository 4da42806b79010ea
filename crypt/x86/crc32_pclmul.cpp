// CRC-32 by carry-less multiplication (PCLMULQDQ): the data is folded 128
// bytes at a time into eight 128-bit accumulators (64 bytes into four on
// 32-bit x86), these are folded into one, and a Barrett reduction turns the
// last 128 bits into the 32-bit remainder. Where AVX-512 with VPCLMULQDQ is
// available the same folding runs four accumulators per ZMM register.
//
// Bit order. The CRC is reflected: the lowest bit of the first byte is the
// highest power of x. A 16-byte block loaded little-endian into an XMM
// register therefore holds x^127 in bit 0 and x^0 in bit 127, and its low
// quadword carries the high half of the block's polynomial. The carry-less
// product of two such reflected values is the reflected product, one bit
// short: multiplying a 64-bit operand (x^63 at bit 0) by a constant laid out
// over 33 bits (x^32 at bit 0) gives a result whose bit k stands for
// x^(95-k), which lines up with bits 0..95 of a 128-bit accumulator.
//
// Constants. Writing K(e) for (x^e mod P) reflected over 32 bits and
// shifted left by 1 (the 33-bit layout above), with P the CRC polynomial
// x^32 + x^26 + ... + 1:
//   an accumulator A = H·x^64 + L moved D bits further down the message is
//   H·x^(D+64) + L·x^D; with the 33-bit layout the product already carries a
//   factor x^32, so H is multiplied by K(D+32) and L by K(D-32).
//   Folding across eight blocks (D = 1024): K(1056), K(992).
//   Folding across four blocks (D = 512): K(544), K(480).
//   Folding across one block  (D = 128): K(160), K(96).
// Final reduction of the last accumulator R (the CRC is R·x^32 mod P):
//   R·x^32 = H·x^96 + L·x^32: H times K(96), added to L, gives a 96-bit value
//   S with bit k standing for x^(95-k); its low 32 bits (x^95..x^64) times
//   K(64), added to S >> 32, give a 64-bit value T.
//   Barrett: with mu = floor(x^64 / P) (33 bits, reflected), the quotient of
//   T by P is the low 32 bits of (T mod 2^32)·mu, and T + quotient·P has its
//   remainder in bits 32..63. P itself in the 33-bit layout is
//   (0xEDB88320 << 1) | 1.
// The values were computed by polynomial arithmetic over GF(2) and are
// checked against the table path by the tests.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "crypt/crc32.h"

namespace {

#define KIV_PCLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
#define KIV_VPCLMUL_TARGET __attribute__((target("pclmul,sse4.1,avx512f,vpclmulqdq")))

// _mm_set_epi64x takes the high quadword first.
constexpr uint64_t K1056 = 0x1E88EF372ull, K992 = 0x14A7FE880ull;
constexpr uint64_t K544 = 0x154442BD4ull, K480 = 0x1C6E41596ull;
constexpr uint64_t K160 = 0x1751997D0ull, K96 = 0x0CCAA009Eull;
constexpr uint64_t K64 = 0x163CD6124ull;
constexpr uint64_t BARRETT_MU = 0x1F7011641ull, POLY_33 = 0x1DB710641ull;

KIV_PCLMUL_TARGET inline __m128i Fold(__m128i acc, __m128i next, __m128i k) {
  // acc's low quadword (H) times k's low quadword (K(D+32)), acc's high
  // quadword (L) times k's high quadword (K(D-32)).
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

KIV_PCLMUL_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The last steps shared by both widths: r is the folded value of everything
// before p; the remaining whole 16-byte blocks are folded in, the result is
// reduced to 32 bits, and fewer than 16 bytes are left to the table.
KIV_PCLMUL_TARGET inline uint32_t FoldTail(__m128i r, const uint8_t* p, size_t size) {
  const __m128i fold1 = _mm_set_epi64x(K96, K160);
  for (; size >= 16; size -= 16, p += 16) r = Fold(r, Load(p), fold1);

  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  // 128 -> 96 bits: H·K(96) + L.
  __m128i s = _mm_xor_si128(_mm_clmulepi64_si128(r, fold1, 0x10), _mm_srli_si128(r, 8));
  // 96 -> 64 bits: (S mod 2^32)·K(64) + S >> 32.
  const __m128i k64 = _mm_set_epi64x(0, K64);
  __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(s, mask32), k64, 0x00),
                            _mm_srli_si128(s, 4));
  // Barrett: quotient, then T + quotient·P; the remainder is bits 32..63.
  const __m128i barrett = _mm_set_epi64x(POLY_33, BARRETT_MU);
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  __m128i qp = _mm_clmulepi64_si128(_mm_and_si128(q, mask32), barrett, 0x10);
  uint32_t crc = uint32_t(_mm_extract_epi32(_mm_xor_si128(t, qp), 1));
  return Crc32Portable(crc, p, size);
}

KIV_VPCLMUL_TARGET inline __m512i Load512(const uint8_t* p) { return _mm512_loadu_si512(p); }

// Three-way XOR of the two products and the next data in one instruction
// (truth table 0x96 is a ^ b ^ c).
KIV_VPCLMUL_TARGET inline __m512i Fold512(__m512i acc, __m512i next, __m512i k) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                   _mm512_clmulepi64_epi128(acc, k, 0x11), next, 0x96);
}

}  // namespace

KIV_PCLMUL_TARGET uint32_t Crc32Pclmul(uint32_t start, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (size < 64) return Crc32Portable(start, p, size);

  const __m128i fold4 = _mm_set_epi64x(K480, K544);
  const __m128i fold1 = _mm_set_epi64x(K96, K160);

  // The running CRC lines up with the first four message bytes.
  __m128i a0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int(start)));
  __m128i a1 = Load(p + 16), a2 = Load(p + 32), a3 = Load(p + 48);
  p += 64;
  size -= 64;
#if defined(__x86_64__)
  // With 16 XMM registers eight accumulators fit, which keeps two
  // independent multiplications in flight per accumulator latency; the
  // 32-bit build has eight registers and stays with four.
  if (size >= 64) {
    const __m128i fold8 = _mm_set_epi64x(K992, K1056);
    __m128i a4 = Load(p), a5 = Load(p + 16), a6 = Load(p + 32), a7 = Load(p + 48);
    p += 64;
    size -= 64;
    for (; size >= 128; size -= 128, p += 128) {
      a0 = Fold(a0, Load(p), fold8);
      a1 = Fold(a1, Load(p + 16), fold8);
      a2 = Fold(a2, Load(p + 32), fold8);
      a3 = Fold(a3, Load(p + 48), fold8);
      a4 = Fold(a4, Load(p + 64), fold8);
      a5 = Fold(a5, Load(p + 80), fold8);
      a6 = Fold(a6, Load(p + 96), fold8);
      a7 = Fold(a7, Load(p + 112), fold8);
    }
    a0 = Fold(a0, a4, fold4);
    a1 = Fold(a1, a5, fold4);
    a2 = Fold(a2, a6, fold4);
    a3 = Fold(a3, a7, fold4);
  }
#endif
  for (; size >= 64; size -= 64, p += 64) {
    a0 = Fold(a0, Load(p), fold4);
    a1 = Fold(a1, Load(p + 16), fold4);
    a2 = Fold(a2, Load(p + 32), fold4);
    a3 = Fold(a3, Load(p + 48), fold4);
  }
  __m128i r = Fold(a0, a1, fold1);
  r = Fold(r, a2, fold1);
  r = Fold(r, a3, fold1);
  return FoldTail(r, p, size);
}

// The 512-bit variant of the loop above: each ZMM register is four
// accumulators side by side, and the constants are the same ones repeated
// in every 128-bit lane. Two registers cover 128 bytes, which is far more
// than the memory delivers; the short inputs go to the 128-bit path.
KIV_VPCLMUL_TARGET uint32_t Crc32VpclmulAvx512(uint32_t start, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (size < 256) return Crc32Pclmul(start, p, size);

  const __m512i fold8 = _mm512_set_epi64(K992, K1056, K992, K1056, K992, K1056, K992, K1056);
  const __m512i fold4 = _mm512_set_epi64(K480, K544, K480, K544, K480, K544, K480, K544);
  const __m128i fold1 = _mm_set_epi64x(K96, K160);

  __m512i a0 = _mm512_xor_si512(Load512(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, start));
  __m512i a1 = Load512(p + 64);
  p += 128;
  size -= 128;
  for (; size >= 128; size -= 128, p += 128) {
    a0 = Fold512(a0, Load512(p), fold8);
    a1 = Fold512(a1, Load512(p + 64), fold8);
  }
  a0 = Fold512(a0, a1, fold4);
  for (; size >= 64; size -= 64, p += 64) a0 = Fold512(a0, Load512(p), fold4);

  // Once per call, so the lanes simply go through memory.
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, a0);
  __m128i r = Fold(lanes[0], lanes[1], fold1);
  r = Fold(r, lanes[2], fold1);
  r = Fold(r, lanes[3], fold1);
  return FoldTail(r, p, size);
}

#endif
