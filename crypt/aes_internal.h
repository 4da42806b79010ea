// Pieces shared by the AES table path (aes.cpp), the AES-NI path
// (x86/aes_ni.cpp) and the tests.
#pragma once
#include <cstddef>
#include <cstdint>

// The S-box; its first entry is 0x63 once InitAesTables has run, 0 before.
extern uint8_t AesSbox[256];
extern uint8_t AesInvSbox[256];

// CBC over blocks whole 16-byte blocks of buffer, in place. chain holds the
// vector for the first block on entry and the one for the next call on
// return. roundKeys is the schedule of Decryptor (rounds 1..9 in
// InvMixColumns form) or of Encryptor (plain).
void AesDecryptCbcTables(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t* buffer,
                         size_t blocks);
void AesEncryptCbcTables(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t* buffer,
                         size_t blocks);

// The same with the AES instructions; only when CpuHasAesNi() is true.
void AesDecryptCbcNi(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t* buffer,
                     size_t blocks);
void AesEncryptCbcNi(const uint8_t roundKeys[11][16], uint8_t chain[16], uint8_t* buffer,
                     size_t blocks);
