// Password key derivation: 262144 rounds of SHA-1 over the UTF-16 password
// and salt give the AES-128 key and the initial CBC vector. Every result of a
// run is kept in a process-wide cache, which the run empties when it ends:
// an archive with encrypted headers has a salt per header, and its headers
// are read more than once (the walk before writing, then the extraction).
#include <cstdint>
#include <cstring>

#include "common/endian.h"
#include "common/password.h"
#include "common/wipe.h"
#include "crypt/decryptor.h"
#include "crypt/sha1.h"
#include "platform/charset.h"
#include "platform/strings.h"

namespace {

const uint32_t HASH_ROUNDS = 0x40000;
// A vector byte is taken every HASH_ROUNDS / 16 rounds.
const uint32_t VECTOR_STEP = HASH_ROUNDS / 16;

// Bytes of the hashed password: its units, little-endian.
const size_t PASSWORD_BYTES = 2 * PASSWORD_KEY_UNITS;

// An open-addressed table (a power of two). When it is three quarters full
// it is emptied before the next result goes in, so a hostile archive with
// ever new salts costs derivations, never memory or long probe runs.
const uint32_t KEY_CACHE_SLOTS = 16384;
const uint32_t KEY_CACHE_FILL_LIMIT = KEY_CACHE_SLOTS / 4 * 3;

// A slot never holds the password: it is recognised by a tag, SHA-1 of the
// salt and the password's bytes as they are hashed (so that two texts the
// derivation cuts to the same units share a slot, as they share the key).
// The archive's random salt keeps tables made in advance from matching it.
struct KeyCacheSlot {
  bool Used;
  uint32_t Tag[5];
  bool SaltPresent;
  uint8_t Salt[8];
  bool NewerKey;
  uint8_t Key[16];
  uint8_t InitVector[16];
};

// Process-wide, zero (unused) at start.
KeyCacheSlot KeyCache[KEY_CACHE_SLOTS];
uint32_t KeyCacheCount;

// The password's bytes as the derivation hashes them: at most
// PASSWORD_KEY_UNITS UTF-16 units, little-endian, no terminator. A password
// that does not fit comes back cut by the converter; the buffer is cleared
// first so even a failed conversion is defined. Returns the byte count.
size_t PasswordBytes(const char* password, uint8_t raw[PASSWORD_BYTES]) {
  WideChar wide[PASSWORD_KEY_UNITS + 2];
  memset(wide, 0, sizeof wide);
  // The converter's room includes the terminator.
  if (password != nullptr) AnsiToWide(password, wide, PASSWORD_KEY_UNITS + 1);
  wide[PASSWORD_KEY_UNITS] = 0;
  size_t units = 0;
  while (wide[units] != 0) units++;
  WideToRaw(wide, raw, units);
  SecureWipe(wide, sizeof wide);
  return 2 * units;
}

void PasswordTag(uint8_t* bytes, size_t length, const uint8_t* salt, uint32_t tag[5]) {
  Sha1Context context;
  Sha1::Init(context);
  if (salt != nullptr) {
    uint8_t copy[8];
    memcpy(copy, salt, 8);
    Sha1::Update(context, copy, 8, true);
  }
  Sha1::Update(context, bytes, length, true);
  Sha1::Final(context, tag, true);
  SecureWipe(&context, sizeof context);
}

// Where the probe for a password (by its tag), salt and mode starts. Salts
// are random, so their bytes spread the slots.
uint32_t FirstSlot(const uint32_t tag[5], const uint8_t* salt, bool newerKey) {
  uint32_t h = tag[0] ^ (newerKey ? 0x9E3779B9u : 0);
  if (salt != nullptr) h ^= LoadLe32(salt) * 0x85EBCA6Bu ^ LoadLe32(salt + 4);
  return h & (KEY_CACHE_SLOTS - 1);
}

bool SlotHolds(const KeyCacheSlot& slot, const uint32_t tag[5], const uint8_t* salt,
               bool newerKey) {
  if (memcmp(slot.Tag, tag, 5 * sizeof(uint32_t)) != 0 || slot.NewerKey != newerKey) return false;
  return salt == nullptr ? !slot.SaltPresent : slot.SaltPresent && memcmp(slot.Salt, salt, 8) == 0;
}

}  // namespace

// Test hooks, declared by the tests that use them: the number of
// derivations run so far (cache misses and DeriveKey calls).
uint32_t KeyDerivationCount;

void ClearKeyCache() {
  if (KeyCacheCount == 0) return;
  SecureWipe(KeyCache, sizeof KeyCache);
  KeyCacheCount = 0;
}

void DeriveKey(const char* password, const uint8_t* salt, bool newerKey, uint8_t key[16],
               uint8_t initVector[16]) {
  KeyDerivationCount++;

  // The password's bytes, then the salt; no terminator is hashed.
  uint8_t raw[PASSWORD_BYTES + 8];
  size_t length = PasswordBytes(password, raw);
  if (salt != nullptr) {
    memcpy(raw + length, salt, 8);
    length += 8;
  }

  // With newerKey false every Update of raw that reaches a whole block
  // beyond the partly filled BlockBuffer compresses it in place and later
  // rounds hash the changed bytes (lengths of 65 bytes and more): the keys of
  // older archives depend on exactly that.
  Sha1Context context;
  Sha1::Init(context);
  uint8_t counter[3];
  for (uint32_t i = 0; i < HASH_ROUNDS; i++) {
    Sha1::Update(context, raw, length, newerKey);
    counter[0] = uint8_t(i);
    counter[1] = uint8_t(i >> 8);
    counter[2] = uint8_t(i >> 16);
    Sha1::Update(context, counter, 3, newerKey);
    if (i % VECTOR_STEP == 0) {
      Sha1Context copy = context;
      uint32_t digest[5];
      Sha1::Final(copy, digest, newerKey);
      initVector[i / VECTOR_STEP] = uint8_t(digest[4]);
      SecureWipe(digest, sizeof digest);
      SecureWipe(&copy, sizeof copy);
    }
  }
  uint32_t digest[5];
  Sha1::Final(context, digest, newerKey);
  for (int w = 0; w < 4; w++)
    for (int b = 0; b < 4; b++) key[4 * w + b] = uint8_t(digest[w] >> (8 * b));

  SecureWipe(digest, sizeof digest);
  SecureWipe(&context, sizeof context);
  SecureWipe(raw, sizeof raw);
}

void DeriveKeyCached(const char* password, const uint8_t* salt, bool newerKey, uint8_t key[16],
                     uint8_t initVector[16]) {
  // An empty password is derived every time.
  uint8_t bytes[PASSWORD_BYTES];
  size_t length = PasswordBytes(password, bytes);
  if (length == 0) {
    DeriveKey(password, salt, newerKey, key, initVector);
    return;
  }
  uint32_t tag[5];
  PasswordTag(bytes, length, salt, tag);
  SecureWipe(bytes, sizeof bytes);

  uint32_t index = FirstSlot(tag, salt, newerKey);
  while (KeyCache[index].Used && !SlotHolds(KeyCache[index], tag, salt, newerKey))
    index = (index + 1) & (KEY_CACHE_SLOTS - 1);

  if (KeyCache[index].Used) {
    memcpy(key, KeyCache[index].Key, 16);
    memcpy(initVector, KeyCache[index].InitVector, 16);
  } else {
    DeriveKey(password, salt, newerKey, key, initVector);
    if (KeyCacheCount >= KEY_CACHE_FILL_LIMIT) {
      ClearKeyCache();
      index = FirstSlot(tag, salt, newerKey);
    }
    KeyCacheSlot& slot = KeyCache[index];
    slot.Used = true;
    memcpy(slot.Tag, tag, sizeof tag);
    slot.SaltPresent = salt != nullptr;
    if (salt != nullptr)
      memcpy(slot.Salt, salt, 8);
    else
      memset(slot.Salt, 0, 8);
    slot.NewerKey = newerKey;
    memcpy(slot.Key, key, 16);
    memcpy(slot.InitVector, initVector, 16);
    KeyCacheCount++;
  }
  SecureWipe(tag, sizeof tag);
}

void Decryptor::SetKey(const char* password, const uint8_t* salt, bool newerKey,
                       bool oldMethodsOnly) {
  if (oldMethodsOnly || password == nullptr || password[0] == 0) return;
  DeriveKeyCached(password, salt, newerKey, DerivedKey, DerivedVector);
  Init(DerivedKey, DerivedVector);
}
