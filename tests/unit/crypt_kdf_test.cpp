#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "crypt/decryptor.h"
#include "platform/charset.h"

namespace {

struct KeyAndVector {
  std::array<uint8_t, 16> Key;
  std::array<uint8_t, 16> Vector;
  bool operator==(const KeyAndVector& other) const {
    return Key == other.Key && Vector == other.Vector;
  }
};

// ---- An independent, plainly written SHA-1 stream -------------------------

uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

std::array<uint32_t, 80> Schedule(const uint8_t* block) {
  std::array<uint32_t, 80> w{};
  for (int t = 0; t < 16; t++)
    w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 |
           uint32_t(block[4 * t + 2]) << 8 | block[4 * t + 3];
  for (int t = 16; t < 80; t++) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  return w;
}

struct RefSha1 {
  uint32_t H[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint8_t Block[64] = {};
  size_t Fill = 0;
  uint64_t Total = 0;

  void Compress(const uint8_t* block) {
    std::array<uint32_t, 80> w = Schedule(block);
    uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
    for (int t = 0; t < 80; t++) {
      uint32_t f = t < 20 ? (b & c) | (~b & d)
                   : t < 40 ? b ^ c ^ d
                   : t < 60 ? (b & c) | (b & d) | (c & d)
                            : b ^ c ^ d;
      uint32_t k = t < 20 ? 0x5A827999 : t < 40 ? 0x6ED9EBA1 : t < 60 ? 0x8F1BBCDC : 0xCA62C1D6;
      uint32_t temp = Rol(a, 5) + f + e + w[t] + k;
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = temp;
    }
    H[0] += a;
    H[1] += b;
    H[2] += c;
    H[3] += d;
    H[4] += e;
  }
  void Feed(const uint8_t* data, size_t n) {
    Total += n;
    for (size_t i = 0; i < n; i++) {
      Block[Fill++] = data[i];
      if (Fill == 64) {
        Compress(Block);
        Fill = 0;
      }
    }
  }
  std::array<uint32_t, 5> Digest() const {
    RefSha1 copy = *this;
    uint64_t bits = Total * 8;
    uint8_t pad = 0x80, zero = 0;
    copy.Feed(&pad, 1);
    while (copy.Fill != 56) copy.Feed(&zero, 1);
    uint8_t count[8];
    for (int i = 0; i < 8; i++) count[i] = uint8_t(bits >> (56 - 8 * i));
    copy.Feed(count, 8);
    return {copy.H[0], copy.H[1], copy.H[2], copy.H[3], copy.H[4]};
  }
};

// The password buffer: UTF-16 units of the converted password, low byte
// first, then the salt.
std::vector<uint8_t> PasswordBuffer(const std::string& password, const uint8_t* salt) {
  WideChar wide[128] = {};
  AnsiToWide(password.c_str(), wide, 127);
  std::vector<uint8_t> buffer;
  for (int i = 0; i < 127 && wide[i] != 0; i++) {
    buffer.push_back(uint8_t(wide[i]));
    buffer.push_back(uint8_t(wide[i] >> 8));
  }
  if (salt != nullptr) buffer.insert(buffer.end(), salt, salt + 8);
  return buffer;
}

// The derivation written out plainly on the reference SHA-1. With
// modelInPlace, every whole 64-byte block of the password buffer that the
// hash takes straight from the buffer (those beyond the block that
// completes the partly filled one) is replaced afterwards by its W[64..79]
// as little-endian words, which is what the older key mode does.
KeyAndVector ReferenceDerive(const std::string& password, const uint8_t* salt, bool modelInPlace) {
  std::vector<uint8_t> buffer = PasswordBuffer(password, salt);
  RefSha1 sha;
  KeyAndVector out{};
  for (uint32_t i = 0; i < 0x40000; i++) {
    size_t fill = sha.Fill;
    sha.Feed(buffer.data(), buffer.size());
    if (modelInPlace && fill + buffer.size() >= 64) {
      for (size_t at = 64 - fill; at + 64 <= buffer.size(); at += 64) {
        std::array<uint32_t, 80> w = Schedule(&buffer[at]);
        for (int k = 0; k < 16; k++)
          for (int b = 0; b < 4; b++) buffer[at + 4 * k + b] = uint8_t(w[64 + k] >> (8 * b));
      }
    }
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    sha.Feed(counter, 3);
    if (i % 0x4000 == 0) out.Vector[i / 0x4000] = uint8_t(sha.Digest()[4]);
  }
  std::array<uint32_t, 5> digest = sha.Digest();
  for (int w = 0; w < 4; w++)
    for (int b = 0; b < 4; b++) out.Key[4 * w + b] = uint8_t(digest[w] >> (8 * b));
  return out;
}

KeyAndVector Derive(const std::string& password, const uint8_t* salt, bool newerKey) {
  KeyAndVector out{};
  DeriveKey(password.c_str(), salt, newerKey, out.Key.data(), out.Vector.data());
  return out;
}

const uint8_t SALT[8] = {0x5A, 0x17, 0x00, 0xFF, 0x80, 0x01, 0x7E, 0x42};
const uint8_t OTHER_SALT[8] = {0x5A, 0x17, 0x00, 0xFF, 0x80, 0x01, 0x7E, 0x43};

std::string Characters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += char('A' + (i * 7) % 26 + (i % 3 == 0 ? 32 : 0));
  return s;
}

// ---- The derivation --------------------------------------------------------

TEST(KeyDerivation, NewerKeyIsStandardSha1Derivation) {
  const std::string passwords[] = {"a", "Pa55word", Characters(29), Characters(33),
                                   Characters(100), "p\xE4ssw\xF6rd"};
  for (const std::string& password : passwords) {
    for (const uint8_t* salt : {static_cast<const uint8_t*>(nullptr), SALT}) {
      EXPECT_EQ(Derive(password, salt, true), ReferenceDerive(password, salt, false))
          << password << (salt ? " with salt" : " without salt");
    }
  }
}

TEST(KeyDerivation, OlderKeyDepartsFromStandardExactlyFromBufferLength65) {
  // L = 2 * characters (+ 8 with a salt). The in-place compression can only
  // reach the password buffer once L >= 65, and then it changes the key.
  struct Case {
    size_t characters;
    bool withSalt;
    bool changed;
  } cases[] = {
      {1, false, false},  {8, true, false},   {28, true, false},  {29, true, true},
      {32, false, false}, {33, false, true},  {60, true, true},   {126, false, true},
  };
  for (const Case& c : cases) {
    std::string password = Characters(c.characters);
    const uint8_t* salt = c.withSalt ? SALT : nullptr;
    ASSERT_EQ(2 * c.characters + (c.withSalt ? 8 : 0) >= 65, c.changed);
    KeyAndVector older = Derive(password, salt, false);
    EXPECT_EQ(older, ReferenceDerive(password, salt, true))
        << c.characters << " characters, salt " << c.withSalt;
    EXPECT_EQ(older == ReferenceDerive(password, salt, false), !c.changed)
        << c.characters << " characters, salt " << c.withSalt;
  }
}

TEST(KeyDerivation, PortableAndFastSha1GiveTheSameKeys) {
  for (bool newerKey : {true, false}) {
    std::string password = Characters(45);  // L = 98: in-place blocks occur
    KeyAndVector fast = Derive(password, SALT, newerKey);
    CpuSetPortableOnly(true);
    KeyAndVector portable = Derive(password, SALT, newerKey);
    CpuSetPortableOnly(false);
    EXPECT_EQ(fast, portable) << newerKey;
  }
}

TEST(KeyDerivation, OverlongPasswordIsCutAt126Units) {
  // Beyond what the conversion takes (127 units with the terminator) the
  // converter truncates; the rest of the password does not count.
  std::string password = Characters(200);
  EXPECT_EQ(Derive(password, SALT, true), Derive(password.substr(0, 126), SALT, true));
}

// ---- SetKey and the cache ---------------------------------------------------

class KeyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearKeyCache(); }
  void TearDown() override { ClearKeyCache(); }

  // SetKey and the number of derivations it ran.
  static uint32_t SetKeyCounting(Decryptor& d, const char* password, const uint8_t* salt,
                                 bool newerKey, bool oldMethodsOnly = false) {
    uint32_t before = KeyDerivationCount;
    d.SetKey(password, salt, newerKey, oldMethodsOnly);
    return KeyDerivationCount - before;
  }
};

TEST_F(KeyCacheTest, SetKeyInitialisesDecryptionWithDerivedKey) {
  KeyAndVector expected = Derive("secret", SALT, true);
  Decryptor d;
  d.SetKey("secret", SALT, true, false);
  EXPECT_EQ(memcmp(d.DerivedKey, expected.Key.data(), 16), 0);
  EXPECT_EQ(memcmp(d.DerivedVector, expected.Vector.data(), 16), 0);

  Decryptor reference;
  reference.Init(expected.Key.data(), expected.Vector.data());
  uint8_t data[64], copy[64];
  for (int i = 0; i < 64; i++) data[i] = copy[i] = uint8_t(i * 37);
  d.DecryptInPlace(data, 64);
  reference.DecryptInPlace(copy, 64);
  EXPECT_EQ(memcmp(data, copy, 64), 0);
}

TEST_F(KeyCacheTest, SameInputsDeriveOnceAndStillRestartTheChain) {
  Decryptor d;
  EXPECT_EQ(SetKeyCounting(d, "secret", SALT, true), 1u);
  uint8_t first[32], second[32];
  for (int i = 0; i < 32; i++) first[i] = second[i] = uint8_t(i);
  d.DecryptInPlace(first, 32);
  EXPECT_NE(memcmp(d.ChainVector, d.DerivedVector, 16), 0) << "the chain moved on";

  EXPECT_EQ(SetKeyCounting(d, "secret", SALT, true), 0u);
  EXPECT_EQ(memcmp(d.ChainVector, d.DerivedVector, 16), 0);
  d.DecryptInPlace(second, 32);
  EXPECT_EQ(memcmp(first, second, 32), 0);

  // Another Decryptor takes the same key from the cache.
  Decryptor other;
  EXPECT_EQ(SetKeyCounting(other, "secret", SALT, true), 0u);
  EXPECT_EQ(memcmp(other.DerivedKey, d.DerivedKey, 16), 0);
}

TEST_F(KeyCacheTest, DifferentSaltNoSaltOrOtherModeDeriveAgain) {
  Decryptor d;
  struct Step {
    const uint8_t* salt;
    bool newerKey;
    uint32_t derivations;
  } steps[] = {
      {SALT, true, 1},        {OTHER_SALT, true, 1}, {nullptr, true, 1}, {SALT, false, 1},
      {SALT, true, 0},        {OTHER_SALT, true, 0}, {nullptr, true, 0}, {SALT, false, 0},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    const Step& s = steps[i];
    EXPECT_EQ(SetKeyCounting(d, "secret", s.salt, s.newerKey), s.derivations) << "step " << i;
    EXPECT_EQ(memcmp(d.DerivedKey, Derive("secret", s.salt, s.newerKey).Key.data(), 16), 0)
        << "step " << i;
  }
}

TEST_F(KeyCacheTest, EveryKeyOfARunIsDerivedOnceUntilTheCacheIsEmptied) {
  // An archive with encrypted headers has a salt per header and is read
  // twice (the walk, then the extraction): more salts than a handful of
  // slots would hold must all stay.
  Decryptor d;
  uint8_t salts[12][8];
  for (int i = 0; i < 12; i++)
    for (int b = 0; b < 8; b++) salts[i][b] = uint8_t(i * 31 + b * 7 + 1);
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < 12; i++) {
      EXPECT_EQ(SetKeyCounting(d, "secret", salts[i], true), round == 0 ? 1u : 0u)
          << "salt " << i << ", round " << round;
      EXPECT_EQ(memcmp(d.DerivedKey, Derive("secret", salts[i], true).Key.data(), 16), 0);
    }
  for (const char* p : {"one", "two", "three", "four", "five"})
    EXPECT_EQ(SetKeyCounting(d, p, nullptr, true), 1u) << p;
  EXPECT_EQ(SetKeyCounting(d, "one", nullptr, true), 0u);
  EXPECT_EQ(SetKeyCounting(d, "secret", salts[0], true), 0u);

  ClearKeyCache();
  EXPECT_EQ(SetKeyCounting(d, "secret", salts[0], true), 1u);
  EXPECT_EQ(SetKeyCounting(d, "one", nullptr, true), 1u);
}

TEST_F(KeyCacheTest, EmptyPasswordOrOldMethodsOnlyLeaveDecryptorUnchanged) {
  Decryptor d;
  d.SetKey("secret", SALT, true, false);
  uint8_t data[16] = {1, 2, 3};
  d.DecryptInPlace(data, 16);  // the chain vector is now mid-stream

  uint8_t chain[16], roundKeys[11][16], key[16], vector[16];
  memcpy(chain, d.ChainVector, 16);
  memcpy(roundKeys, d.RoundKeys, sizeof roundKeys);
  memcpy(key, d.DerivedKey, 16);
  memcpy(vector, d.DerivedVector, 16);

  EXPECT_EQ(SetKeyCounting(d, "", SALT, true), 0u);
  EXPECT_EQ(SetKeyCounting(d, nullptr, SALT, true), 0u);
  EXPECT_EQ(SetKeyCounting(d, "other", SALT, true, true), 0u);
  EXPECT_EQ(SetKeyCounting(d, "secret", SALT, true, true), 0u);
  EXPECT_EQ(memcmp(chain, d.ChainVector, 16), 0);
  EXPECT_EQ(memcmp(roundKeys, d.RoundKeys, sizeof roundKeys), 0);
  EXPECT_EQ(memcmp(key, d.DerivedKey, 16), 0);
  EXPECT_EQ(memcmp(vector, d.DerivedVector, 16), 0);
}

TEST_F(KeyCacheTest, PasswordsDifferingInCaseUseDifferentSlotsAndKeys) {
  Decryptor lower, upper;
  EXPECT_EQ(SetKeyCounting(lower, "secret", SALT, true), 1u);
  EXPECT_EQ(SetKeyCounting(upper, "SECRET", SALT, true), 1u);
  EXPECT_NE(memcmp(lower.DerivedKey, upper.DerivedKey, 16), 0);
  EXPECT_EQ(SetKeyCounting(lower, "secret", SALT, true), 0u);
  EXPECT_EQ(SetKeyCounting(upper, "SECRET", SALT, true), 0u);
  EXPECT_EQ(memcmp(upper.DerivedKey, Derive("SECRET", SALT, true).Key.data(), 16), 0);
}

TEST_F(KeyCacheTest, LongPasswordsShareTheSlotOfWhatTheKeyTakes) {
  // A slot is found by the password's hashed units, not its text: texts
  // that agree on the first 126 units share one slot as they share the key,
  // and a difference inside those units never matches.
  struct Step {
    std::string Password;
    uint32_t Derivations;
  };
  const Step steps[] = {
      {Characters(126) + "xyz", 1},
      {Characters(126) + "xyz", 0},
      {Characters(126), 0},
      {Characters(127), 0},
      {Characters(125) + "Q", 1},
      {Characters(125), 1},
  };
  Decryptor d;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Password.size());
    EXPECT_EQ(SetKeyCounting(d, s.Password.c_str(), SALT, true), s.Derivations);
    EXPECT_EQ(memcmp(d.DerivedKey, Derive(s.Password, SALT, true).Key.data(), 16), 0);
  }
}

// The cached derivation without a cipher (the writer side's way in) shares
// the slots with SetKey in both directions. An empty password is derived
// every time: empty slots hold an empty password and a zero key.
TEST_F(KeyCacheTest, CachedDerivationSharesTheSlotsWithSetKey) {
  uint8_t key[16], vector[16];
  uint32_t before = KeyDerivationCount;
  DeriveKeyCached("secret", SALT, true, key, vector);
  EXPECT_EQ(KeyDerivationCount - before, 1u);
  EXPECT_EQ(memcmp(key, Derive("secret", SALT, true).Key.data(), 16), 0);
  Decryptor d;
  EXPECT_EQ(SetKeyCounting(d, "secret", SALT, true), 0u);
  EXPECT_EQ(SetKeyCounting(d, "secret", OTHER_SALT, false), 1u);
  before = KeyDerivationCount;
  DeriveKeyCached("secret", OTHER_SALT, false, key, vector);
  EXPECT_EQ(KeyDerivationCount - before, 0u);
  EXPECT_EQ(memcmp(key, d.DerivedKey, 16), 0);
  EXPECT_EQ(memcmp(vector, d.DerivedVector, 16), 0);

  KeyAndVector empty = Derive("", nullptr, false);
  for (int i = 0; i < 2; i++) {
    before = KeyDerivationCount;
    DeriveKeyCached("", nullptr, false, key, vector);
    EXPECT_EQ(KeyDerivationCount - before, 1u);
    EXPECT_EQ(memcmp(key, empty.Key.data(), 16), 0);
  }
}

}  // namespace
