// AES-128 (FIPS-197) in CBC mode: tables built from the field arithmetic,
// key schedules, the table-driven block functions, and the choice between
// them and the AES-NI path.
//
// Words are little-endian columns: byte r of a state or round-key word is
// row r of that column, which is how the bytes lie in memory, so blocks and
// round keys load with plain 32-bit reads on x86.
#include <cstring>

#include "common/endian.h"
#include "common/wipe.h"
#include "crypt/aes_internal.h"
#include "platform/cpu_features.h"
#include "crypt/decryptor.h"

uint8_t AesSbox[256];
uint8_t AesInvSbox[256];

namespace {

// AesTe[r][x]: column produced by SubBytes and MixColumns from byte x in row
// r; AesTd[r][x]: the same for InvSubBytes and InvMixColumns. Table r is
// table 0 rotated left by 8r bits, kept separately to save the rotates.
uint32_t AesTe[4][256];
uint32_t AesTd[4][256];
uint8_t AesRcon[10];

// Multiplication by x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 (0x11B).
inline uint8_t XTime(uint8_t a) { return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

inline uint32_t Rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }


inline uint8_t Byte(uint32_t v, int n) { return uint8_t(v >> (8 * n)); }

inline bool TablesBuilt() { return AesSbox[0] != 0; }

// InvMixColumns of one column: the S-box undoes the InvSubBytes folded into
// the decryption tables.
inline uint32_t InvMixColumn(uint32_t w) {
  return AesTd[0][AesSbox[Byte(w, 0)]] ^ AesTd[1][AesSbox[Byte(w, 1)]] ^
         AesTd[2][AesSbox[Byte(w, 2)]] ^ AesTd[3][AesSbox[Byte(w, 3)]];
}

// The FIPS-197 key expansion for Nk = 4: 44 words, round key r in words
// 4r..4r+3.
void ExpandKey(const uint8_t key[16], uint32_t w[44]) {
  for (int i = 0; i < 4; i++) w[i] = LoadLe32(key + 4 * i);
  for (int i = 4; i < 44; i++) {
    uint32_t t = w[i - 1];
    if (i % 4 == 0) {
      // RotWord moves byte 1 to byte 0, a right rotation of a little-endian word.
      t = (t >> 8) | (t << 24);
      t = uint32_t(AesSbox[Byte(t, 0)]) | uint32_t(AesSbox[Byte(t, 1)]) << 8 |
          uint32_t(AesSbox[Byte(t, 2)]) << 16 | uint32_t(AesSbox[Byte(t, 3)]) << 24;
      t ^= AesRcon[i / 4 - 1];
    }
    w[i] = w[i - 4] ^ t;
  }
}

inline void DecryptBlock(const uint32_t rk[44], const uint8_t in[16], uint32_t out[4]) {
  uint32_t s0 = LoadLe32(in) ^ rk[40], s1 = LoadLe32(in + 4) ^ rk[41];
  uint32_t s2 = LoadLe32(in + 8) ^ rk[42], s3 = LoadLe32(in + 12) ^ rk[43];
  // InvShiftRows moves row r of column c to column c + r, so output column c
  // takes row r from input column c - r.
  for (int r = 9; r >= 1; r--) {
    const uint32_t* k = rk + 4 * r;
    uint32_t t0 = AesTd[0][Byte(s0, 0)] ^ AesTd[1][Byte(s3, 1)] ^ AesTd[2][Byte(s2, 2)] ^
                  AesTd[3][Byte(s1, 3)] ^ k[0];
    uint32_t t1 = AesTd[0][Byte(s1, 0)] ^ AesTd[1][Byte(s0, 1)] ^ AesTd[2][Byte(s3, 2)] ^
                  AesTd[3][Byte(s2, 3)] ^ k[1];
    uint32_t t2 = AesTd[0][Byte(s2, 0)] ^ AesTd[1][Byte(s1, 1)] ^ AesTd[2][Byte(s0, 2)] ^
                  AesTd[3][Byte(s3, 3)] ^ k[2];
    uint32_t t3 = AesTd[0][Byte(s3, 0)] ^ AesTd[1][Byte(s2, 1)] ^ AesTd[2][Byte(s1, 2)] ^
                  AesTd[3][Byte(s0, 3)] ^ k[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  const uint8_t* inv = AesInvSbox;
  out[0] = (uint32_t(inv[Byte(s0, 0)]) | uint32_t(inv[Byte(s3, 1)]) << 8 |
            uint32_t(inv[Byte(s2, 2)]) << 16 | uint32_t(inv[Byte(s1, 3)]) << 24) ^ rk[0];
  out[1] = (uint32_t(inv[Byte(s1, 0)]) | uint32_t(inv[Byte(s0, 1)]) << 8 |
            uint32_t(inv[Byte(s3, 2)]) << 16 | uint32_t(inv[Byte(s2, 3)]) << 24) ^ rk[1];
  out[2] = (uint32_t(inv[Byte(s2, 0)]) | uint32_t(inv[Byte(s1, 1)]) << 8 |
            uint32_t(inv[Byte(s0, 2)]) << 16 | uint32_t(inv[Byte(s3, 3)]) << 24) ^ rk[2];
  out[3] = (uint32_t(inv[Byte(s3, 0)]) | uint32_t(inv[Byte(s2, 1)]) << 8 |
            uint32_t(inv[Byte(s1, 2)]) << 16 | uint32_t(inv[Byte(s0, 3)]) << 24) ^ rk[3];
}

inline void EncryptBlock(const uint32_t rk[44], const uint32_t in[4], uint32_t out[4]) {
  uint32_t s0 = in[0] ^ rk[0], s1 = in[1] ^ rk[1], s2 = in[2] ^ rk[2], s3 = in[3] ^ rk[3];
  // ShiftRows moves row r of column c to column c - r, so output column c
  // takes row r from input column c + r.
  for (int r = 1; r <= 9; r++) {
    const uint32_t* k = rk + 4 * r;
    uint32_t t0 = AesTe[0][Byte(s0, 0)] ^ AesTe[1][Byte(s1, 1)] ^ AesTe[2][Byte(s2, 2)] ^
                  AesTe[3][Byte(s3, 3)] ^ k[0];
    uint32_t t1 = AesTe[0][Byte(s1, 0)] ^ AesTe[1][Byte(s2, 1)] ^ AesTe[2][Byte(s3, 2)] ^
                  AesTe[3][Byte(s0, 3)] ^ k[1];
    uint32_t t2 = AesTe[0][Byte(s2, 0)] ^ AesTe[1][Byte(s3, 1)] ^ AesTe[2][Byte(s0, 2)] ^
                  AesTe[3][Byte(s1, 3)] ^ k[2];
    uint32_t t3 = AesTe[0][Byte(s3, 0)] ^ AesTe[1][Byte(s0, 1)] ^ AesTe[2][Byte(s1, 2)] ^
                  AesTe[3][Byte(s2, 3)] ^ k[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  const uint8_t* sb = AesSbox;
  const uint32_t* k = rk + 40;
  out[0] = (uint32_t(sb[Byte(s0, 0)]) | uint32_t(sb[Byte(s1, 1)]) << 8 |
            uint32_t(sb[Byte(s2, 2)]) << 16 | uint32_t(sb[Byte(s3, 3)]) << 24) ^ k[0];
  out[1] = (uint32_t(sb[Byte(s1, 0)]) | uint32_t(sb[Byte(s2, 1)]) << 8 |
            uint32_t(sb[Byte(s3, 2)]) << 16 | uint32_t(sb[Byte(s0, 3)]) << 24) ^ k[1];
  out[2] = (uint32_t(sb[Byte(s2, 0)]) | uint32_t(sb[Byte(s3, 1)]) << 8 |
            uint32_t(sb[Byte(s0, 2)]) << 16 | uint32_t(sb[Byte(s1, 3)]) << 24) ^ k[2];
  out[3] = (uint32_t(sb[Byte(s3, 0)]) | uint32_t(sb[Byte(s0, 1)]) << 8 |
            uint32_t(sb[Byte(s1, 2)]) << 16 | uint32_t(sb[Byte(s2, 3)]) << 24) ^ k[3];
}

void LoadRoundKeys(const uint8_t roundKeys[11][16], uint32_t rk[44]) {
  for (int i = 0; i < 44; i++) rk[i] = LoadLe32(roundKeys[i / 4] + 4 * (i % 4));
}

void StoreRoundKeys(const uint32_t rk[44], uint8_t roundKeys[11][16]) {
  for (int i = 0; i < 44; i++) StoreLe32(roundKeys[i / 4] + 4 * (i % 4), rk[i]);
}

}  // namespace

void InitAesTables() {
  // exp/log over the generator 3 (x + 1): 3^(i+1) = 3^i XOR x·3^i.
  uint8_t expTable[255], logTable[256] = {};
  uint8_t a = 1;
  for (int i = 0; i < 255; i++) {
    expTable[i] = a;
    logTable[a] = uint8_t(i);
    a ^= XTime(a);
  }
  auto mul = [&](uint8_t x, uint8_t y) -> uint8_t {
    return (x && y) ? expTable[(logTable[x] + logTable[y]) % 255] : 0;
  };
  uint8_t sbox[256], inv[256];
  for (int i = 0; i < 256; i++) {
    // Multiplicative inverse (0 maps to 0), then the affine map
    // b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63.
    uint8_t b = i ? expTable[(255 - logTable[i]) % 255] : 0;
    uint8_t s = b;
    for (int r = 1; r <= 4; r++) s ^= uint8_t((b << r) | (b >> (8 - r)));
    sbox[i] = uint8_t(s ^ 0x63);
    inv[sbox[i]] = uint8_t(i);
  }
  for (int i = 0; i < 256; i++) {
    // MixColumns column (2, 1, 1, 3) and InvMixColumns column (14, 9, 13, 11),
    // row 0 in the low byte.
    uint8_t s = sbox[i], n = inv[i];
    uint32_t te = uint32_t(mul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 |
                  uint32_t(mul(s, 3)) << 24;
    uint32_t td = uint32_t(mul(n, 14)) | uint32_t(mul(n, 9)) << 8 | uint32_t(mul(n, 13)) << 16 |
                  uint32_t(mul(n, 11)) << 24;
    for (int r = 0; r < 4; r++) {
      AesTe[r][i] = r ? Rotl32(te, 8 * r) : te;
      AesTd[r][i] = r ? Rotl32(td, 8 * r) : td;
    }
  }
  memcpy(AesInvSbox, inv, 256);
  uint8_t rcon = 1;
  for (int i = 0; i < 10; i++, rcon = XTime(rcon)) AesRcon[i] = rcon;
  // The S-box's first entry marks the tables as built, so it goes in last.
  memcpy(AesSbox + 1, sbox + 1, 255);
  AesSbox[0] = sbox[0];
}

void AesDecryptCbcTables(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t* buffer,
                         size_t blocks) {
  uint32_t rk[44];
  LoadRoundKeys(roundKeys, rk);
  uint32_t iv[4];
  for (int i = 0; i < 4; i++) iv[i] = LoadLe32(chain + 4 * i);
  for (; blocks > 0; blocks--, buffer += 16) {
    // The ciphertext is read before the plaintext overwrites it.
    uint32_t c[4], p[4];
    for (int i = 0; i < 4; i++) c[i] = LoadLe32(buffer + 4 * i);
    DecryptBlock(rk, buffer, p);
    for (int i = 0; i < 4; i++) {
      StoreLe32(buffer + 4 * i, p[i] ^ iv[i]);
      iv[i] = c[i];
    }
  }
  for (int i = 0; i < 4; i++) StoreLe32(chain + 4 * i, iv[i]);
  SecureWipe(rk, sizeof(rk));
}

void AesEncryptCbcTables(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t* buffer,
                         size_t blocks) {
  uint32_t rk[44];
  LoadRoundKeys(roundKeys, rk);
  uint32_t iv[4];
  for (int i = 0; i < 4; i++) iv[i] = LoadLe32(chain + 4 * i);
  for (; blocks > 0; blocks--, buffer += 16) {
    uint32_t p[4];
    for (int i = 0; i < 4; i++) p[i] = LoadLe32(buffer + 4 * i) ^ iv[i];
    EncryptBlock(rk, p, iv);
    for (int i = 0; i < 4; i++) StoreLe32(buffer + 4 * i, iv[i]);
  }
  for (int i = 0; i < 4; i++) StoreLe32(chain + 4 * i, iv[i]);
  SecureWipe(rk, sizeof(rk));
}

#if !defined(__i386__) && !defined(__x86_64__)
void AesDecryptCbcNi(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t* buffer,
                     size_t blocks) {
  AesDecryptCbcTables(roundKeys, chain, buffer, blocks);
}
void AesEncryptCbcNi(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t* buffer,
                     size_t blocks) {
  AesEncryptCbcTables(roundKeys, chain, buffer, blocks);
}
#endif

Decryptor::Decryptor() {
  if (!TablesBuilt()) InitAesTables();
  memset(ChainVector, 0, sizeof(ChainVector));
  memset(RoundKeys, 0, sizeof(RoundKeys));
  memset(DerivedKey, 0, sizeof(DerivedKey));
  memset(DerivedVector, 0, sizeof(DerivedVector));
}

Decryptor::~Decryptor() {
  SecureWipe(ChainVector, sizeof(ChainVector));
  SecureWipe(RoundKeys, sizeof(RoundKeys));
  SecureWipe(DerivedKey, sizeof(DerivedKey));
  SecureWipe(DerivedVector, sizeof(DerivedVector));
}

void Decryptor::Init(const uint8_t key[16], const uint8_t initVector[16]) {
  if (!TablesBuilt()) InitAesTables();
  uint32_t w[44];
  ExpandKey(key, w);
  // The equivalent inverse cipher applies InvMixColumns before AddRoundKey
  // in the middle rounds, so those round keys carry InvMixColumns too.
  for (int i = 4; i < 40; i++) w[i] = InvMixColumn(w[i]);
  StoreRoundKeys(w, RoundKeys);
  SecureWipe(w, sizeof(w));
  memcpy(ChainVector, initVector, 16);
}

int Decryptor::DecryptInPlace(uint8_t* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  size_t blocks = size_t(size) / 16;
  if (CpuHasAesNi())
    AesDecryptCbcNi(RoundKeys, ChainVector, buffer, blocks);
  else
    AesDecryptCbcTables(RoundKeys, ChainVector, buffer, blocks);
  return int(blocks * 16);
}

Encryptor::Encryptor() {
  if (!TablesBuilt()) InitAesTables();
  memset(ChainVector, 0, sizeof(ChainVector));
  memset(RoundKeys, 0, sizeof(RoundKeys));
}

Encryptor::~Encryptor() {
  SecureWipe(ChainVector, sizeof(ChainVector));
  SecureWipe(RoundKeys, sizeof(RoundKeys));
}

void Encryptor::Init(const uint8_t key[16], const uint8_t initVector[16]) {
  if (!TablesBuilt()) InitAesTables();
  uint32_t w[44];
  ExpandKey(key, w);
  StoreRoundKeys(w, RoundKeys);
  SecureWipe(w, sizeof(w));
  memcpy(ChainVector, initVector, 16);
}

int Encryptor::EncryptInPlace(uint8_t* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  size_t blocks = size_t(size) / 16;
  if (CpuHasAesNi())
    AesEncryptCbcNi(RoundKeys, ChainVector, buffer, blocks);
  else
    AesEncryptCbcTables(RoundKeys, ChainVector, buffer, blocks);
  return int(blocks * 16);
}
