// Most-significant-bit-first reading of a packed bit stream held in a byte
// buffer, through one machine word of look-ahead.
//
// Bits holds the next unread bits left-aligned: bit 63 (or 31) is the next
// one. Count bits from the top are valid, and the bit at position Count
// corresponds to the first bit of the byte at Next (the bits below it came
// from the same bytes, so a later fill may OR them in again). Fill loads the
// word at Next without a branch; afterwards at least FILLED_BITS bits are
// valid, so that consuming a code is a shift. The word loaded at Next reads
// up to sizeof(BitWord) bytes from there, and Next runs at most
// sizeof(BitWord) bytes ahead of the consumed position: a reader may load up
// to 2 * sizeof(BitWord) bytes past the last bit it consumed.
//
// The hot loops copy the reader into a local so that the compiler keeps it
// in registers, and copy it back before anything else looks at it. Block
// headers and other slow paths read through the same reader and fill before
// each field (TakeBits, ReadNumber, AlignToByte; a Huffman code after Fill).
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

// Size of the data area of the decoder's input buffer.
constexpr int32_t INPUT_BUFFER_SIZE = 0x8000;
// Bytes allocated past the data area. A reader loads up to 16 bytes past the
// consumed position, and at the very end of a stream a decoder may consume a
// few dozen bytes beyond the last valid byte before it notices that the
// input is exhausted; the slack keeps every such load inside the allocation.
constexpr int32_t BIT_READER_SLACK = 64;

using BitWord = std::conditional_t<(sizeof(void*) >= 8), uint64_t, uint32_t>;

struct BitReader {
  static constexpr uint32_t WORD_BITS = sizeof(BitWord) * 8;
  static constexpr uint32_t FILLED_BITS = WORD_BITS - 8;

  const uint8_t* Base = nullptr;
  const uint8_t* Next = nullptr;
  BitWord Bits = 0;
  uint32_t Count = 0;

  static BitWord LoadWord(const uint8_t* p) {
    BitWord v;
    memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if constexpr (sizeof(BitWord) == 8)
      v = BitWord(__builtin_bswap64(uint64_t(v)));
    else
      v = BitWord(__builtin_bswap32(uint32_t(v)));
#endif
    return v;
  }

  // At the start of base with nothing loaded (nothing is read until a fill).
  void Reset(const uint8_t* base) {
    Base = Next = base;
    Bits = 0;
    Count = 0;
  }
  // Reads base from bit bitPos (0..7) of byte bytePos on.
  void Start(const uint8_t* base, int32_t bytePos = 0, uint32_t bitPos = 0) {
    Reset(base);
    Next = base + bytePos;
    Fill();
    Bits <<= bitPos;
    Count -= bitPos;
  }
  void Fill() {
    Bits |= LoadWord(Next) >> Count;
    Next += (WORD_BITS - 1 - Count) >> 3;
    Count |= FILLED_BITS;
  }
  // Only a 32-bit word needs filling between the fields of one item.
  void FillIfNarrow() {
    if constexpr (WORD_BITS < 64) Fill();
  }
  // The next 16 bits, first bit in bit 15, without consuming them; needs at
  // least 16 valid bits.
  uint32_t Peek16() const { return uint32_t(Bits >> (WORD_BITS - 16)); }
  // Consumes n valid bits.
  void Skip(uint32_t n) {
    Bits <<= n;
    Count -= n;
  }
  // Reads an n-bit field, 1 <= n <= 16, from valid bits.
  uint32_t ReadBits(uint32_t n) {
    uint32_t v = Peek16() >> (16 - n);
    Skip(n);
    return v;
  }
  // Fills first: for reads outside the hot loops.
  uint32_t TakeBits(uint32_t n) {
    Fill();
    return ReadBits(n);
  }

  // Bits consumed since Base, and the same as a byte and a bit position.
  uint32_t Consumed() const { return uint32_t(Next - Base) * 8 - Count; }
  int32_t BytePos() const { return int32_t(Consumed() >> 3); }
  uint32_t BitPos() const { return Consumed() & 7; }
  // Bytes from the buffer start up to the next load, at most
  // sizeof(BitWord) beyond the consumed position.
  int32_t LookaheadPos() const { return int32_t(Next - Base); }

  void AlignToByte() {
    Fill();
    Skip((8 - BitPos()) & 7);
  }

  // A variable-length 32-bit number; the top two bits of the next 16 select
  // the form:
  //   00 xxxx            4-bit value
  //   01 xxxxxxxx        8-bit value whose top four bits are not all zero
  //   01 0000 xxxxxxxx   0xFFFFFF00 | x (a small negative number)
  //   10 + 16 bits       16-bit value
  //   11 + 32 bits       32-bit value, high half first
  uint32_t ReadNumber() {
    Fill();
    uint32_t d = Peek16();
    switch (d >> 14) {
      case 0:
        Skip(6);
        return (d >> 10) & 0xF;
      case 1:
        if ((d & 0x3C00) != 0) {
          Skip(10);
          return (d >> 6) & 0xFF;
        }
        Skip(14);
        return 0xFFFFFF00u | ((d >> 2) & 0xFF);
      case 2:
        Skip(2);
        return TakeBits(16);
      default: {
        Skip(2);
        uint32_t high = TakeBits(16);
        uint32_t low = TakeBits(16);
        return (high << 16) | low;
      }
    }
  }
};

// The decoder's input buffer: INPUT_BUFFER_SIZE bytes of data plus
// BIT_READER_SLACK bytes, not initialised. Running out of memory is fatal.
struct InputBuffer {
  InputBuffer();
  ~InputBuffer();
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  uint8_t* Data;
};
