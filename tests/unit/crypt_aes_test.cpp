// AES-128 CBC: known answers in both directions, the block accounting of
// DecryptInPlace, and the table path against the AES-NI path.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "crypt/aes_internal.h"
#include "platform/cpu_features.h"
#include "crypt/decryptor.h"

namespace {

std::vector<uint8_t> Hex(const char* hex) {
  std::vector<uint8_t> out;
  for (; hex[0] && hex[1]; hex += 2) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    out.push_back(uint8_t(nibble(hex[0]) << 4 | nibble(hex[1])));
  }
  return out;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return v;
}

// Runs the test body once with the CPU's fast path (when it has one) and once
// with the table path forced.
class AesPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam() && !CpuHasAesNi()) GTEST_SKIP() << "no AES instructions on this CPU";
    CpuSetPortableOnly(GetParam());
  }
  void TearDown() override { CpuSetPortableOnly(false); }
};

INSTANTIATE_TEST_SUITE_P(Crypt, AesPaths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tables" : "AesNi";
                         });

const uint8_t ZERO_IV[16] = {};

// The AES-128 example vector of FIPS-197 (key 000102..0f, plaintext 00112233..ff).
const char* C1_KEY = "000102030405060708090a0b0c0d0e0f";
const char* C1_PLAIN = "00112233445566778899aabbccddeeff";
const char* C1_CIPHER = "69c4e0d86a7b0430d8cdb78070b4c55a";

// NIST SP 800-38A F.2.1/F.2.2, CBC-AES128.
const char* CBC_KEY = "2b7e151628aed2a6abf7158809cf4f3c";
const char* CBC_IV = "000102030405060708090a0b0c0d0e0f";
const char* CBC_PLAIN =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* CBC_CIPHER =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

TEST(AesTables, BuiltFromFieldArithmetic) {
  Decryptor d;  // builds the tables when they are still empty
  EXPECT_EQ(AesSbox[0], 0x63);
  EXPECT_EQ(AesSbox[1], 0x7C);
  EXPECT_EQ(AesSbox[0x53], 0xED);  // the worked S-box example of FIPS-197
  EXPECT_EQ(AesSbox[0xFF], 0x16);
  EXPECT_EQ(AesInvSbox[0], 0x52);
  for (int i = 0; i < 256; i++) ASSERT_EQ(AesInvSbox[AesSbox[i]], i);
  // No fixed points and no "opposite" fixed points: a property of the affine map.
  for (int i = 0; i < 256; i++) {
    EXPECT_NE(AesSbox[i], i);
    EXPECT_NE(AesSbox[i], i ^ 0xFF);
  }
}

TEST_P(AesPaths, Fips197ExampleBothDirections) {
  std::vector<uint8_t> key = Hex(C1_KEY), block = Hex(C1_PLAIN);
  Encryptor e;
  e.Init(key.data(), ZERO_IV);
  EXPECT_EQ(e.EncryptInPlace(block.data(), 16), 16);
  EXPECT_EQ(block, Hex(C1_CIPHER));
  EXPECT_EQ(memcmp(e.ChainVector, block.data(), 16), 0);

  Decryptor d;
  d.Init(key.data(), ZERO_IV);
  EXPECT_EQ(d.DecryptInPlace(block.data(), 16), 16);
  EXPECT_EQ(block, Hex(C1_PLAIN));
  std::vector<uint8_t> cipher = Hex(C1_CIPHER);
  EXPECT_EQ(memcmp(d.ChainVector, cipher.data(), 16), 0);
}

// Chained by hand from C.1: with a zero vector the first block is C.1 itself;
// a second plaintext block of P XOR C makes the cipher input P again, so the
// second ciphertext block repeats C.
TEST_P(AesPaths, CbcChainBuiltFromFips197Example) {
  std::vector<uint8_t> key = Hex(C1_KEY), p = Hex(C1_PLAIN), c = Hex(C1_CIPHER);
  std::vector<uint8_t> buffer(p);
  for (int i = 0; i < 16; i++) buffer.push_back(uint8_t(p[i] ^ c[i]));
  std::vector<uint8_t> plain(buffer);
  Encryptor e;
  e.Init(key.data(), ZERO_IV);
  ASSERT_EQ(e.EncryptInPlace(buffer.data(), 32), 32);
  std::vector<uint8_t> expected(c);
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(buffer, expected);
  Decryptor d;
  d.Init(key.data(), ZERO_IV);
  ASSERT_EQ(d.DecryptInPlace(buffer.data(), 32), 32);
  EXPECT_EQ(buffer, plain);
}

TEST_P(AesPaths, CbcKnownAnswer) {
  std::vector<uint8_t> key = Hex(CBC_KEY), iv = Hex(CBC_IV), buffer = Hex(CBC_PLAIN);
  Encryptor e;
  e.Init(key.data(), iv.data());
  ASSERT_EQ(e.EncryptInPlace(buffer.data(), int(buffer.size())), 64);
  EXPECT_EQ(buffer, Hex(CBC_CIPHER));
  Decryptor d;
  d.Init(key.data(), iv.data());
  ASSERT_EQ(d.DecryptInPlace(buffer.data(), int(buffer.size())), 64);
  EXPECT_EQ(buffer, Hex(CBC_PLAIN));
}

TEST_P(AesPaths, PartialBlockIsLeftUnchanged) {
  std::vector<uint8_t> key = Hex(CBC_KEY), iv = Hex(CBC_IV), cipher = Hex(CBC_CIPHER);
  std::vector<uint8_t> buffer(cipher.begin(), cipher.begin() + 40);
  Decryptor d;
  d.Init(key.data(), iv.data());
  EXPECT_EQ(d.DecryptInPlace(buffer.data(), 40), 32);
  std::vector<uint8_t> plain = Hex(CBC_PLAIN);
  EXPECT_EQ(memcmp(buffer.data(), plain.data(), 32), 0);
  EXPECT_EQ(memcmp(buffer.data() + 32, cipher.data() + 32, 8), 0);
  // The chain now holds the last whole ciphertext block, not the partial one.
  EXPECT_EQ(memcmp(d.ChainVector, cipher.data() + 16, 16), 0);
  // Fewer than 16 bytes: nothing processed, nothing changed.
  std::vector<uint8_t> small(cipher.begin(), cipher.begin() + 15);
  EXPECT_EQ(d.DecryptInPlace(small.data(), 15), 0);
  EXPECT_EQ(memcmp(small.data(), cipher.data(), 15), 0);
  EXPECT_EQ(memcmp(d.ChainVector, cipher.data() + 16, 16), 0);
}

TEST_P(AesPaths, ChainContinuesAcrossCalls) {
  std::vector<uint8_t> key = Pattern(16, 1), iv = Pattern(16, 2), data = Pattern(64, 3);
  std::vector<uint8_t> once(data), twice(data);
  Decryptor a, b;
  a.Init(key.data(), iv.data());
  b.Init(key.data(), iv.data());
  ASSERT_EQ(a.DecryptInPlace(once.data(), 64), 64);
  ASSERT_EQ(b.DecryptInPlace(twice.data(), 32), 32);
  ASSERT_EQ(b.DecryptInPlace(twice.data() + 32, 32), 32);
  EXPECT_EQ(once, twice);
  EXPECT_EQ(memcmp(a.ChainVector, b.ChainVector, 16), 0);
  EXPECT_EQ(memcmp(a.ChainVector, data.data() + 48, 16), 0);
  // Init restarts the chain.
  a.Init(key.data(), iv.data());
  std::vector<uint8_t> again(data);
  ASSERT_EQ(a.DecryptInPlace(again.data(), 64), 64);
  EXPECT_EQ(again, once);
}

TEST_P(AesPaths, NothingToDoReturnsZeroAndKeepsChain) {
  std::vector<uint8_t> key = Pattern(16, 4), iv = Pattern(16, 5), data = Pattern(32, 6);
  std::vector<uint8_t> copy(data);
  Decryptor d;
  d.Init(key.data(), iv.data());
  EXPECT_EQ(d.DecryptInPlace(nullptr, 32), 0);
  EXPECT_EQ(d.DecryptInPlace(data.data(), 0), 0);
  EXPECT_EQ(d.DecryptInPlace(data.data(), -16), 0);
  EXPECT_EQ(data, copy);
  EXPECT_EQ(memcmp(d.ChainVector, iv.data(), 16), 0);
  Encryptor e;
  e.Init(key.data(), iv.data());
  EXPECT_EQ(e.EncryptInPlace(nullptr, 32), 0);
  EXPECT_EQ(e.EncryptInPlace(data.data(), 0), 0);
  EXPECT_EQ(data, copy);
  EXPECT_EQ(memcmp(e.ChainVector, iv.data(), 16), 0);
}

// Many block counts so that the wide AES-NI loop runs with every remainder.
TEST_P(AesPaths, DecryptUndoesEncryptForRandomKeysAndLengths) {
  for (uint32_t round = 0; round < 60; round++) {
    std::vector<uint8_t> key = Pattern(16, 100 + round), iv = Pattern(16, 200 + round);
    int size = int(round * 16 + round % 16);
    std::vector<uint8_t> plain = Pattern(size_t(size), 300 + round), buffer(plain);
    Encryptor e;
    e.Init(key.data(), iv.data());
    ASSERT_EQ(e.EncryptInPlace(buffer.data(), size), size / 16 * 16);
    if (size >= 16) {
      EXPECT_NE(buffer, plain) << round;
    }
    Decryptor d;
    d.Init(key.data(), iv.data());
    ASSERT_EQ(d.DecryptInPlace(buffer.data(), size), size / 16 * 16);
    ASSERT_EQ(buffer, plain) << "round " << round;
    EXPECT_EQ(memcmp(d.ChainVector, e.ChainVector, 16), 0) << round;
  }
}

TEST(AesPathsAgree, TablesAndAesNiGiveIdenticalOutput) {
  if (!CpuHasAesNi()) GTEST_SKIP() << "no AES instructions on this CPU";
  for (uint32_t round = 0; round < 40; round++) {
    std::vector<uint8_t> key = Pattern(16, 400 + round), iv = Pattern(16, 500 + round);
    std::vector<uint8_t> data = Pattern(size_t(round * 23 + 5), 600 + round);
    int size = int(data.size());
    // Decrypt with each path, in two uneven calls each.
    std::vector<uint8_t> fast(data), slow(data);
    Decryptor a, b;
    a.Init(key.data(), iv.data());
    b.Init(key.data(), iv.data());
    int cut = size / 16 / 3 * 16;
    a.DecryptInPlace(fast.data(), cut);
    a.DecryptInPlace(fast.data() + cut, size - cut);
    CpuSetPortableOnly(true);
    b.DecryptInPlace(slow.data(), cut);
    b.DecryptInPlace(slow.data() + cut, size - cut);
    CpuSetPortableOnly(false);
    ASSERT_EQ(fast, slow) << "decrypt round " << round;
    EXPECT_EQ(memcmp(a.ChainVector, b.ChainVector, 16), 0);
    // The same for encryption.
    std::vector<uint8_t> efast(data), eslow(data);
    Encryptor c, e;
    c.Init(key.data(), iv.data());
    e.Init(key.data(), iv.data());
    c.EncryptInPlace(efast.data(), size);
    CpuSetPortableOnly(true);
    e.EncryptInPlace(eslow.data(), size);
    CpuSetPortableOnly(false);
    ASSERT_EQ(efast, eslow) << "encrypt round " << round;
  }
}

// The same schedule driven through the internal functions directly, out of
// place from the caller's view (two separate buffers decrypted in turn).
TEST(AesPathsAgree, InternalFunctionsMatch) {
  if (!CpuHasAesNi()) GTEST_SKIP() << "no AES instructions on this CPU";
  Decryptor d;
  std::vector<uint8_t> key = Pattern(16, 7), iv = Pattern(16, 8);
  d.Init(key.data(), iv.data());
  std::vector<uint8_t> a = Pattern(16 * 37, 9), b(a);
  uint8_t chainA[16], chainB[16];
  memcpy(chainA, iv.data(), 16);
  memcpy(chainB, iv.data(), 16);
  AesDecryptCbcNi(d.RoundKeys, chainA, a.data(), 37);
  AesDecryptCbcTables(d.RoundKeys, chainB, b.data(), 37);
  EXPECT_EQ(a, b);
  EXPECT_EQ(memcmp(chainA, chainB, 16), 0);
}

TEST(AesKeyMaterial, DestructorWipesEverything) {
  alignas(Decryptor) unsigned char storage[sizeof(Decryptor)];
  Decryptor* d = new (storage) Decryptor;
  std::vector<uint8_t> key = Pattern(16, 10), iv = Pattern(16, 11);
  d->Init(key.data(), iv.data());
  memcpy(d->DerivedKey, key.data(), 16);
  memcpy(d->DerivedVector, iv.data(), 16);
  d->~Decryptor();
  unsigned char zero[sizeof(Decryptor)] = {};
  EXPECT_EQ(memcmp(storage, zero, sizeof(storage)), 0);

  alignas(Encryptor) unsigned char estorage[sizeof(Encryptor)];
  Encryptor* e = new (estorage) Encryptor;
  e->Init(key.data(), iv.data());
  e->~Encryptor();
  unsigned char ezero[sizeof(Encryptor)] = {};
  EXPECT_EQ(memcmp(estorage, ezero, sizeof(estorage)), 0);
}

}  // namespace
