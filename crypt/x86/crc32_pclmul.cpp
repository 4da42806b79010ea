// CRC-32 by carry-less multiplication (PCLMULQDQ): the data is folded 64
// bytes at a time into four 128-bit accumulators, these are folded into one,
// and a Barrett reduction turns the last 128 bits into the 32-bit remainder.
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

// _mm_set_epi64x takes the high quadword first.
constexpr uint64_t K544 = 0x154442BD4ull, K480 = 0x1C6E41596ull;
constexpr uint64_t K160 = 0x1751997D0ull, K96 = 0x0CCAA009Eull;
constexpr uint64_t K64 = 0x163CD6124ull;
constexpr uint64_t BARRETT_MU = 0x1F7011641ull, POLY_33 = 0x1DB710641ull;

KIV_PCLMUL_TARGET inline __m128i Fold(__m128i acc, __m128i next, __m128i k) {
  // Low quadword (high half of the polynomial) with the low constant of k,
  // high quadword with the high constant.
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

KIV_PCLMUL_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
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
  for (; size >= 64; size -= 64, p += 64) {
    a0 = Fold(a0, Load(p), fold4);
    a1 = Fold(a1, Load(p + 16), fold4);
    a2 = Fold(a2, Load(p + 32), fold4);
    a3 = Fold(a3, Load(p + 48), fold4);
  }
  __m128i r = Fold(a0, a1, fold1);
  r = Fold(r, a2, fold1);
  r = Fold(r, a3, fold1);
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

#endif
