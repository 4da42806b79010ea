// Code lengths and canonical codes for the Huffman tables the encoder writes.
//
// The decoder rebuilds each table from its code lengths alone, assigning
// codes in order of length and, within a length, in order of symbol value,
// so the lengths are all the encoder has to transmit and the codes below are
// exactly those the decoder expects.
#pragma once
#include <cstdint>

constexpr int HUFFMAN_MAX_SYMBOLS = 512;

// Fills lengths[0..count) with code lengths of at most maxLength bits for
// the given symbol frequencies (0 < count <= HUFFMAN_MAX_SYMBOLS,
// 1 <= maxLength <= 15). Symbols of frequency 0 get length 0. With two or
// more used symbols the code is optimal under the length limit and complete
// (its Kraft sum is exactly 1); a single used symbol gets length 1, that is
// the one-bit code "0", which the decoder's table resolves to that symbol.
// No used symbol: all lengths are 0.
void BuildCodeLengths(const uint32_t* freqs, int count, int maxLength, uint8_t* lengths);

// Canonical codes for the lengths: codes[i] holds the lengths[i] low bits to
// write, most significant first. Lengths of 0 get code 0.
void AssignCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes);
