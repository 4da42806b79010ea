// The forward transforms of the standard filters: each turns a block of
// the input into the block the decoder's native filter turns back into the
// input. They work in place, or from data into a buffer of the same size.
//
// Block limits, as the decoder applies them (a longer block is passed
// through, so the writer never sends one):
//   E8, E8E9          4 .. E8_BLOCK_MAX bytes
//   DELTA, RGB, AUDIO 1 .. MEDIA_BLOCK_MAX bytes
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t E8_BLOCK_MIN = 4;
constexpr uint32_t E8_BLOCK_MAX = 0x3BFFF;
constexpr uint32_t MEDIA_BLOCK_MAX = 0x1DFFF;
// Channel counts the writer sends for DELTA and AUDIO.
constexpr uint32_t DELTA_CHANNELS_MAX = 32;
// E8 offsets are 32-bit numbers formed from the block's position in the
// file: blocks beyond this position are not filtered.
constexpr uint64_t E8_FILE_POS_MAX = 0x7FFFFFFF - E8_BLOCK_MAX;

// x86 call (and with e9 jump) targets, relative to absolute: after each
// E8 (or E9) byte the next four bytes, a little-endian relative offset,
// become the target's offset from the file start when that lies in the
// first 16 MB, counted from filePos, the block's position in the file.
// Opcode bytes in the last four bytes of the block are not looked at.
void EncodeE8(uint8_t* block, uint32_t size, uint32_t filePos, bool e9);

// DELTA: the block's bytes are split into channels (byte i in channel
// i mod channels); out holds the channels one after the other, each byte
// the difference of its predecessor in the channel and itself.
void EncodeDelta(const uint8_t* data, uint32_t size, uint32_t channels, uint8_t* out);

// RGB: three channels of pixels, rowBytes apart row to row (a multiple of
// 3, at least 6), predicted from the left, upper and upper-left neighbours
// as the decoder does; with colourStart < size the green byte is taken off
// the blue and red bytes of each triple from colourStart on first.
void EncodeRgb(const uint8_t* data, uint32_t size, uint32_t rowBytes, uint32_t colourStart, uint8_t* out);

// AUDIO: channels of 8-bit samples (byte i in channel i mod channels),
// each coded as the error of an adaptive linear prediction; out holds the
// channels one after the other.
void EncodeAudio(const uint8_t* data, uint32_t size, uint32_t channels, uint8_t* out);
