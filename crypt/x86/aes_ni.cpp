// AES-128 CBC with the AES instructions. The decryption schedule of
// Decryptor (round keys 1..9 already in InvMixColumns form) is exactly what
// AESDEC expects, so no AESIMC is needed here.
//
// CBC decryption has no dependency between blocks (each plaintext needs only
// its own and the previous ciphertext), so several blocks go through the
// rounds together and hide the latency of AESDEC. Encryption is serial by
// nature and runs one block at a time.
#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include "crypt/aes_internal.h"

namespace {

#define KIV_AESNI_TARGET __attribute__((target("aes,sse2")))

// x86-64 has 16 XMM registers: eight blocks in flight plus the chain and a
// round key. The 32-bit build has eight, so it takes four.
#if defined(__x86_64__)
constexpr int LANES = 8;
#else
constexpr int LANES = 4;
#endif

KIV_AESNI_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KIV_AESNI_TARGET inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

KIV_AESNI_TARGET void AesDecryptCbcNi(const uint8_t roundKeys[11][16], uint8_t chain[16],
                                      uint8_t* buffer, size_t blocks) {
  __m128i k[11];
  for (int r = 0; r < 11; r++) k[r] = Load(roundKeys[r]);
  __m128i iv = Load(chain);

  for (; blocks >= LANES; blocks -= LANES, buffer += 16 * LANES) {
    // All ciphertext is loaded before any plaintext is stored: in place is safe.
    __m128i c[LANES], b[LANES];
    for (int i = 0; i < LANES; i++) {
      c[i] = Load(buffer + 16 * i);
      b[i] = _mm_xor_si128(c[i], k[10]);
    }
    for (int r = 9; r >= 1; r--)
      for (int i = 0; i < LANES; i++) b[i] = _mm_aesdec_si128(b[i], k[r]);
    for (int i = 0; i < LANES; i++) b[i] = _mm_aesdeclast_si128(b[i], k[0]);
    Store(buffer, _mm_xor_si128(b[0], iv));
    for (int i = 1; i < LANES; i++) Store(buffer + 16 * i, _mm_xor_si128(b[i], c[i - 1]));
    iv = c[LANES - 1];
  }
  for (; blocks > 0; blocks--, buffer += 16) {
    __m128i c = Load(buffer);
    __m128i b = _mm_xor_si128(c, k[10]);
    for (int r = 9; r >= 1; r--) b = _mm_aesdec_si128(b, k[r]);
    b = _mm_aesdeclast_si128(b, k[0]);
    Store(buffer, _mm_xor_si128(b, iv));
    iv = c;
  }
  Store(chain, iv);
}

KIV_AESNI_TARGET void AesEncryptCbcNi(const uint8_t roundKeys[11][16], uint8_t chain[16],
                                      uint8_t* buffer, size_t blocks) {
  __m128i k[11];
  for (int r = 0; r < 11; r++) k[r] = Load(roundKeys[r]);
  __m128i iv = Load(chain);
  for (; blocks > 0; blocks--, buffer += 16) {
    __m128i b = _mm_xor_si128(_mm_xor_si128(Load(buffer), iv), k[0]);
    for (int r = 1; r <= 9; r++) b = _mm_aesenc_si128(b, k[r]);
    iv = _mm_aesenclast_si128(b, k[10]);
    Store(buffer, iv);
  }
  Store(chain, iv);
}

#endif
