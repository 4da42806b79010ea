// Most-significant-bit-first reading of a packed bit stream held in a byte
// buffer.
//
// BitCursor is the position alone (a buffer pointer, a byte index and the
// count of bits already taken from that byte); the decoders copy it into a
// local in their hot loops so that the compiler keeps it in registers, and
// write it back before anything else looks at the reader. BitReader is the
// cursor together with the buffer it owns.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

// Size of the data area of every BitReader buffer.
constexpr int32_t INPUT_BUFFER_SIZE = 0x8000;
// Bytes allocated past the data area. A peek loads the four bytes at
// BytePos, and at the very end of a stream a decoder may look up to a few
// dozen bytes beyond the last valid byte before it notices that the input
// is exhausted; the slack keeps every such load inside the allocation.
constexpr int32_t BIT_READER_SLACK = 64;

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

struct BitCursor {
  uint8_t* Buffer = nullptr;
  int32_t BytePos = 0;   // byte holding the next unread bit
  uint32_t BitPos = 0;   // 0..7 bits of that byte already consumed

  void Reset() {
    BytePos = 0;
    BitPos = 0;
  }

  // The next 16 bits, first bit in bit 15, without consuming them. Reads the
  // bytes BytePos..BytePos+3.
  uint32_t Peek16() const { return (LoadBigEndian32(Buffer + BytePos) << BitPos) >> 16; }

  // Consumes n bits, 0 <= n <= 16.
  void Skip(uint32_t n) {
    uint32_t t = BitPos + n;
    BytePos += int32_t(t >> 3);
    BitPos = t & 7;
  }

  // Reads an n-bit field, 1 <= n <= 16.
  uint32_t ReadBits(uint32_t n) {
    uint32_t v = Peek16() >> (16 - n);
    Skip(n);
    return v;
  }

  void AlignToByte() { Skip((8 - BitPos) & 7); }

  // A variable-length 32-bit number; the top two bits of the next 16 select
  // the form:
  //   00 xxxx            4-bit value
  //   01 xxxxxxxx        8-bit value whose top four bits are not all zero
  //   01 0000 xxxxxxxx   0xFFFFFF00 | x (a small negative number)
  //   10 + 16 bits       16-bit value
  //   11 + 32 bits       32-bit value, high half first
  uint32_t ReadNumber() {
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
      case 2: {
        Skip(2);
        uint32_t v = Peek16();
        Skip(16);
        return v;
      }
      default: {
        Skip(2);
        uint32_t high = Peek16();
        Skip(16);
        uint32_t low = Peek16();
        Skip(16);
        return (high << 16) | low;
      }
    }
  }
};

// The decoder's main loop reads through a left-aligned bit buffer instead of
// a BitCursor: one machine word holding the next bits, refilled without a
// branch, so that consuming a code is a shift. Bit 63 (or 31) of Bits is the
// next unread bit; Count bits from the top are valid, and the bit at
// position Count corresponds to the first bit of the byte at Next (the
// bits below it came from the same bytes, so a later fill may OR them in
// again). After Fill at least WORD_BITS - 8 bits are valid.
// The word loaded at Next reads up to sizeof(BitWord) bytes from there;
// Next runs at most sizeof(BitWord) bytes ahead of the consumed position.
using BitWord = std::conditional_t<(sizeof(void*) >= 8), uint64_t, uint32_t>;

struct BitBuffer {
  static constexpr uint32_t WORD_BITS = sizeof(BitWord) * 8;
  static constexpr uint32_t FILLED_BITS = WORD_BITS - 8;

  const uint8_t* Base;
  const uint8_t* Next;
  BitWord Bits;
  uint32_t Count;

  static BitWord LoadWord(const uint8_t* p) {
    if constexpr (sizeof(BitWord) == 8) {
      uint64_t v;
      memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      v = __builtin_bswap64(v);
#endif
      return BitWord(v);
    } else {
      return BitWord(LoadBigEndian32(p));
    }
  }

  void Start(const BitCursor& c) {
    Base = c.Buffer;
    Next = Base + c.BytePos;
    Bits = 0;
    Count = 0;
    Fill();
    Bits <<= c.BitPos;
    Count -= c.BitPos;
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
  uint32_t Peek16() const { return uint32_t(Bits >> (WORD_BITS - 16)); }
  void Skip(uint32_t n) {
    Bits <<= n;
    Count -= n;
  }
  uint32_t ReadBits(uint32_t n) {
    uint32_t v = Peek16() >> (16 - n);
    Skip(n);
    return v;
  }
  // Bytes from the buffer start up to the next load, at most
  // sizeof(BitWord) beyond the consumed position.
  int32_t LookaheadPos() const { return int32_t(Next - Base); }
  void Store(BitCursor& c) const {
    uint32_t consumed = uint32_t(Next - Base) * 8 - Count;
    c.BytePos = int32_t(consumed >> 3);
    c.BitPos = consumed & 7;
  }
};

// A cursor over a buffer of its own: INPUT_BUFFER_SIZE bytes of data plus
// BIT_READER_SLACK bytes, not initialised. Running out of memory is fatal.
struct BitReader : BitCursor {
  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // Replaces the position (not the buffer) by that of a working copy.
  void Store(const BitCursor& c) {
    BytePos = c.BytePos;
    BitPos = c.BitPos;
  }
};
