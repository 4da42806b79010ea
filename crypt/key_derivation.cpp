// Password key derivation: 262144 rounds of SHA-1 over the UTF-16 password
// and salt give the AES-128 key and the initial CBC vector; the four most
// recent results are kept in a process-wide cache.
#include <cstdint>
#include <cstring>

#include "common/wipe.h"
#include "crypt/decryptor.h"
#include "crypt/sha1.h"
#include "platform/charset.h"
#include "platform/strings.h"

namespace {

const uint32_t HASH_ROUNDS = 0x40000;
// A vector byte is taken every HASH_ROUNDS / 16 rounds.
const uint32_t VECTOR_STEP = HASH_ROUNDS / 16;

const int KEY_CACHE_SLOTS = 4;
// Password room in a slot, terminator included; longer passwords are never
// cached (see SetKey).
const size_t CACHED_PASSWORD_SIZE = 128;
// UTF-16 units of the converted password, terminator included.
const size_t WIDE_PASSWORD_UNITS = 128;

struct KeyCacheSlot {
  uint8_t Key[16];
  uint8_t InitVector[16];
  char Password[CACHED_PASSWORD_SIZE];
  bool SaltPresent;
  uint8_t Salt[8];
  bool NewerKey;
};

// Process-wide, zero at start: an empty slot has an empty password, which is
// never looked up.
KeyCacheSlot KeyCache[KEY_CACHE_SLOTS];
int KeyCacheNext;

// Length of text up to limit; limit when there is no terminator before it.
size_t BoundedLength(const char* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != 0) n++;
  return n;
}

}  // namespace

// Test hooks, declared by the tests that use them: the number of
// derivations run so far (cache misses and DeriveKey calls), and a reset of
// the cache to its start state.
uint32_t KeyDerivationCount;

void ClearKeyCache() {
  SecureWipe(KeyCache, sizeof KeyCache);
  KeyCacheNext = 0;
}

void DeriveKey(const char* password, const uint8_t* salt, bool newerKey, uint8_t key[16],
               uint8_t initVector[16]) {
  KeyDerivationCount++;

  // The conversion may use 127 units with its terminator; unit 127 stays 0.
  // A password that does not fit comes back truncated by the converter, and
  // the buffer is cleared first so even a failed conversion is defined.
  WideChar wide[WIDE_PASSWORD_UNITS];
  memset(wide, 0, sizeof wide);
  if (password != nullptr) AnsiToWide(password, wide, WIDE_PASSWORD_UNITS - 1);
  wide[WIDE_PASSWORD_UNITS - 1] = 0;
  size_t units = 0;
  while (wide[units] != 0) units++;

  // The units little-endian, then the salt; no terminator is hashed. Room
  // for up to 127 units and the salt.
  uint8_t raw[2 * WIDE_PASSWORD_UNITS + 8];
  WideToRaw(wide, raw, units);
  size_t length = 2 * units;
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
  SecureWipe(wide, sizeof wide);
  SecureWipe(raw, sizeof raw);
}

void DeriveKeyCached(const char* password, const uint8_t* salt, bool newerKey, uint8_t key[16],
                     uint8_t initVector[16]) {
  // A slot holds the whole password, so only passwords that fit in one are
  // cached; longer ones (beyond what any password field takes) derive
  // every time rather than risk matching a slot on a prefix. Empty slots
  // hold an empty password, so that one is never looked up.
  size_t passwordLength = password != nullptr ? BoundedLength(password, CACHED_PASSWORD_SIZE) : 0;
  bool cacheable = passwordLength > 0 && passwordLength < CACHED_PASSWORD_SIZE;

  const KeyCacheSlot* found = nullptr;
  for (int s = 0; cacheable && found == nullptr && s < KEY_CACHE_SLOTS; s++) {
    const KeyCacheSlot& slot = KeyCache[s];
    if (strcmp(slot.Password, password) != 0 || slot.NewerKey != newerKey) continue;
    if (salt == nullptr ? !slot.SaltPresent : slot.SaltPresent && memcmp(slot.Salt, salt, 8) == 0)
      found = &slot;
  }

  if (found != nullptr) {
    memcpy(key, found->Key, 16);
    memcpy(initVector, found->InitVector, 16);
    return;
  }
  DeriveKey(password, salt, newerKey, key, initVector);
  if (!cacheable) return;
  KeyCacheSlot& slot = KeyCache[KeyCacheNext];
  SecureWipe(slot.Password, sizeof slot.Password);
  memcpy(slot.Password, password, passwordLength);
  slot.SaltPresent = salt != nullptr;
  if (salt != nullptr)
    memcpy(slot.Salt, salt, 8);
  else
    memset(slot.Salt, 0, 8);
  slot.NewerKey = newerKey;
  memcpy(slot.Key, key, 16);
  memcpy(slot.InitVector, initVector, 16);
  KeyCacheNext = (KeyCacheNext + 1) % KEY_CACHE_SLOTS;
}

void Decryptor::SetKey(const char* password, const uint8_t* salt, bool newerKey,
                       bool oldMethodsOnly) {
  if (oldMethodsOnly || password == nullptr || password[0] == 0) return;
  DeriveKeyCached(password, salt, newerKey, DerivedKey, DerivedVector);
  Init(DerivedKey, DerivedVector);
}
