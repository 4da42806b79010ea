// The carry-less range encoder of PPM blocks: the mirror of the decoder's
// (unpack/range_decoder.h). Low and Range take the same values on both
// sides; where the decoder shifts a byte into Code, the encoder writes the
// top byte of Low. Flush writes the last 4 bytes of Low, so the decoder,
// which reads 4 bytes at its start and one per shift, consumes exactly the
// bytes written and whatever follows starts at the next byte.
#pragma once
#include <cstdint>

#include "platform/memory.h"

struct RangeEncoder {
  static constexpr bool DECODING = false;

  uint32_t Low = 0;
  uint32_t Range = 0xFFFFFFFF;
  ByteBuffer* Out = nullptr;

  void Start(ByteBuffer& out) {
    Low = 0;
    Range = 0xFFFFFFFF;
    Out = &out;
  }
  bool Divide(uint32_t total) {
    if (total == 0) return false;  // a damaged context
    Range /= total;
    return Range != 0;
  }
  void Divide14() { Range >>= 14; }
  uint32_t Count() const { return 0; }  // the encoder knows its symbol
  bool CountBelow(uint32_t) const { return false; }
  void Consume(uint32_t low, uint32_t high) {
    Low += Range * low;
    Range *= high - low;
  }
  void Normalize() {
    for (;;) {
      if ((Low ^ (Low + Range)) >= (1u << 24)) {
        if (Range >= (1u << 15)) break;
        Range = (0u - Low) & 0x7FFF;
      }
      Out->Push(uint8_t(Low >> 24));
      Range <<= 8;
      Low <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; i++) {
      Out->Push(uint8_t(Low >> 24));
      Low <<= 8;
    }
  }
};
