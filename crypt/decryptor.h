// AES-128 CBC decryption state, keyed from a password and salt, and the
// encryption counterpart used by the package builder.
#pragma once
#include <cstddef>
#include <cstdint>

// Builds the process-wide AES tables (S-box, inverse S-box, round tables)
// from the field arithmetic; done once, on first use.
void InitAesTables();

class Decryptor {
 public:
  Decryptor();
  ~Decryptor();  // wipes key material
  Decryptor(const Decryptor&) = delete;
  Decryptor& operator=(const Decryptor&) = delete;

  // Expands key for decryption and starts a CBC chain at initVector.
  void Init(const uint8_t key[16], const uint8_t initVector[16]);

  // Decrypts size / 16 whole blocks in place and returns the bytes processed;
  // a partial last block is left unchanged. The chain continues across calls.
  // A null buffer or size <= 0 returns 0 and changes nothing.
  int DecryptInPlace(uint8_t* buffer, int size);

  // Derives (or takes from the process's key cache) the key and vector for
  // password and salt (8 bytes or null) and restarts decryption with them.
  // Does nothing when oldMethodsOnly is set or the password is empty.
  void SetKey(const char* password, const uint8_t* salt, bool newerKey, bool oldMethodsOnly);

  uint8_t ChainVector[16];
  uint8_t RoundKeys[11][16];  // decryption schedule, rounds 1..9 in InvMixColumns form
  uint8_t DerivedKey[16];
  uint8_t DerivedVector[16];
};

class Encryptor {
 public:
  Encryptor();
  ~Encryptor();
  Encryptor(const Encryptor&) = delete;
  Encryptor& operator=(const Encryptor&) = delete;

  void Init(const uint8_t key[16], const uint8_t initVector[16]);
  // Encrypts size / 16 whole blocks in place (CBC), returns the bytes processed.
  int EncryptInPlace(uint8_t* buffer, int size);

  uint8_t ChainVector[16];
  uint8_t RoundKeys[11][16];
};

// The password key derivation alone (no cache, no cipher): fills the AES key
// and initial vector.
void DeriveKey(const char* password, const uint8_t* salt, bool newerKey, uint8_t key[16],
               uint8_t initVector[16]);

// The key and vector for password and salt (8 bytes or null) from the
// process-wide cache, derived and cached when not there (the cache keeps
// every key of a run, up to thousands, and never a password's text). The one
// cache of the process: Decryptor::SetKey and the writer side both use it, so
// a key is derived once whichever side needs it first. An empty password is
// derived every time (an empty slot must never match).
void DeriveKeyCached(const char* password, const uint8_t* salt, bool newerKey, uint8_t key[16],
                     uint8_t initVector[16]);

// Number of derivations run so far (cache hits do not count), for tests and
// diagnostics, and the end of a run's keys: every run empties the cache when
// it ends (the keys are wiped).
extern uint32_t KeyDerivationCount;
void ClearKeyCache();
