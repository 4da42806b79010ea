// SHA-1 for the password key derivation, in two modes.
//
// keepInput = true is standard SHA-1. keepInput = false is the behaviour that
// keys of archive versions below 36 depend on: the compression works directly
// in the 64-byte block it is handed and leaves the message schedule words
// W[64]..W[79] there, as little-endian 32-bit integers. Update hands whole
// blocks of the caller's data to the compression only when at least 64 bytes
// remain after the partial block buffer has been completed, so an Update of
// 64 bytes or less never changes the caller's data.
#pragma once
#include <cstddef>
#include <cstdint>

struct Sha1Context {
  uint32_t ChainWords[5];  // H0..H4
  uint32_t BitCount[2];    // message length in bits: low half, high half
  uint8_t BlockBuffer[64];  // bytes of the current partial block
};

// Process-wide working copy of the block when keepInput is set; after a
// compression it holds that block's W[64]..W[79].
extern uint8_t Sha1Workspace[64];

namespace Sha1 {

void Init(Sha1Context& context);

// Data is not const: with keepInput false, whole blocks of it are compressed
// in place and come back holding their message schedule.
void Update(Sha1Context& context, uint8_t* data, size_t length, bool keepInput);

// One compression of a 64-byte block into chainWords. With keepInput the
// block is copied to Sha1Workspace first and stays unchanged.
void Transform(uint32_t chainWords[5], uint8_t block[64], bool keepInput);

// Pads, returns H0..H4 as words (the caller picks the byte order) and clears
// the context.
void Final(Sha1Context& context, uint32_t digest[5], bool keepInput);

// The portable compression, always available; Transform uses a CPU fast path
// with identical results when there is one. Exposed so tests can compare.
void TransformPortable(uint32_t chainWords[5], uint8_t block[64]);
// The round loop that builds for size use as their portable compression.
void TransformCompact(uint32_t chainWords[5], uint8_t block[64]);

// Whether Transform uses the SHA instruction set extension on this machine.
bool UsesShaExtensions();

}  // namespace Sha1
