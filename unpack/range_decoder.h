// The carry-less range decoder of PPM blocks, reading whole bytes straight
// from the decoder's input buffer.
//
// Low and Range follow the encoder's (pack/range_encoder.h) step for step;
// Code holds the next 32 bits of the stream. It reads 4 bytes at the start
// and one per shift, and the encoder writes one per shift and 4 at the end,
// so a block is consumed exactly and whatever follows it (an LZ block
// header) starts at the next byte.
#pragma once
#include <cstdint>

class ByteRefill;

struct RangeDecoder {
  static constexpr bool DECODING = true;

  uint32_t Low = 0;
  uint32_t Code = 0;
  uint32_t Range = 0;
  const uint8_t* Next = nullptr;
  const uint8_t* End = nullptr;  // the valid bytes end here
  // Asked for more bytes when Next reaches End; none: End is the end.
  ByteRefill* Source = nullptr;
  // A byte was wanted beyond the end of the input: the stream is truncated
  // or damaged (zeros were read instead).
  bool Exhausted = false;

  uint8_t NextByte() {
    if (Next < End) return *Next++;
    return SlowByte();
  }
  uint8_t SlowByte();

  void Start() {
    Low = 0;
    Code = 0;
    Range = 0xFFFFFFFF;
    for (int i = 0; i < 4; i++) Code = (Code << 8) | NextByte();
  }
  // Range >= 2^15 between symbols; a total above it (never made by the
  // model from valid data) would leave no room.
  bool Divide(uint32_t total) {
    if (total == 0) return false;  // a damaged context
    Range /= total;
    return Range != 0;
  }
  void Divide14() { Range >>= 14; }
  uint32_t Count() const { return (Code - Low) / Range; }
  // Count() < n: (Code - Low) / Range < n exactly when Code - Low < n * Range
  // (the product taken wide, so that no n overflows it).
  bool CountBelow(uint32_t n) const { return Code - Low < uint64_t(n) * Range; }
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
      Code = (Code << 8) | NextByte();
      Range <<= 8;
      Low <<= 8;
    }
  }
};

// Where a RangeDecoder gets more input: refills its Next/End (false when
// nothing more comes).
class ByteRefill {
 public:
  virtual bool Refill(RangeDecoder& decoder) = 0;

 protected:
  ~ByteRefill() = default;
};

inline uint8_t RangeDecoder::SlowByte() {
  if (Source != nullptr && Source->Refill(*this) && Next < End) return *Next++;
  Exhausted = true;
  return 0;
}
