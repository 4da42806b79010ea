// Test-side tools for hand-assembled method-29 streams: an MSB-first bit
// writer, canonical code assignment from a list of lengths, a builder that
// writes table headers and items while keeping a plain model of the output
// (a zeroed 4 MB window with byte-at-a-time copies) and of the decoder's
// distance state, and memory channels.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/lz_tables.h"
#include "unpack/channel.h"

namespace unpack_test {

struct BitWriter {
  std::vector<uint8_t> Bytes;
  int Used = 8;  // bits used in the last byte

  // Appends the low n bits of value, most significant first (n <= 32).
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (Used == 8) {
        Bytes.push_back(0);
        Used = 0;
      }
      if ((value >> i) & 1) Bytes.back() |= uint8_t(0x80 >> Used);
      Used++;
    }
  }
  void Align() { Used = 8; }
  size_t BitCount() const { return Bytes.size() * 8 - size_t(8 - Used); }
};

// Canonical codes: by length, ties by symbol value. Code[s] is meaningful
// only where Length[s] != 0.
struct CodeSet {
  std::vector<uint8_t> Length;
  std::vector<uint32_t> Code;

  explicit CodeSet(const std::vector<uint8_t>& lengths) : Length(lengths), Code(lengths.size(), 0) {
    uint32_t code = 0;
    for (int len = 1; len <= 15; len++) {
      for (size_t s = 0; s < lengths.size(); s++) {
        if (lengths[s] == len) Code[s] = code++;
      }
      EXPECT_LE(code, 1u << len) << "the lengths over-subscribe the code space";
      code <<= 1;
    }
  }
  void Put(BitWriter& w, uint32_t symbol) const {
    EXPECT_LT(symbol, Length.size());
    EXPECT_NE(Length[symbol], 0) << "symbol " << symbol << " has no code";
    w.Put(Code[symbol], Length[symbol]);
  }
};

// A table set in which every symbol of every alphabet has a code of one
// length per alphabet: main 9 bits, distance 6, low offset 5, repeat 5.
inline std::vector<uint8_t> UniformLengths() {
  std::vector<uint8_t> t(TABLE_SET_SIZE);
  for (int i = 0; i < TABLE_SET_SIZE; i++) {
    t[i] = i < MAIN_SYMBOLS ? 9 : i < MAIN_SYMBOLS + DIST_SYMBOLS ? 6 : 5;
  }
  return t;
}

struct StreamBuilder {
  BitWriter Bits;
  // Plain model of the decoder's state.
  std::vector<uint8_t> Window = std::vector<uint8_t>(WINDOW_SIZE, 0);
  uint32_t Pos = 0;
  std::vector<uint8_t> Out;
  uint32_t Recent[4] = {0, 0, 0, 0};
  uint32_t RepeatLength = 0, RepeatDistance = 0;
  int LastLow = 0, LowRepeats = 0;
  std::vector<uint8_t> Prev = std::vector<uint8_t>(TABLE_SET_SIZE, 0);
  CodeSet Main{std::vector<uint8_t>(MAIN_SYMBOLS, 0)};
  CodeSet Dist{std::vector<uint8_t>(DIST_SYMBOLS, 0)};
  CodeSet Low{std::vector<uint8_t>(LOW_OFFSET_SYMBOLS, 0)};
  CodeSet Rep{std::vector<uint8_t>(REPEAT_SYMBOLS, 0)};

  // A table header after alignment: the 20 length codes all of 5 bits (so
  // length code c is written as the 5-bit c) and each of the 404 lengths as
  // one code (len - previous) & 15. With delta false the previous set
  // counts as zeros.
  void Header(const std::vector<uint8_t>& lengths, bool delta = false) {
    Bits.Align();
    Bits.Put(0, 1);
    Bits.Put(delta ? 1 : 0, 1);
    for (int i = 0; i < LENGTH_CODE_SYMBOLS; i++) Bits.Put(5, 4);
    for (int i = 0; i < TABLE_SET_SIZE; i++) {
      uint8_t prev = delta ? Prev[i] : 0;
      Bits.Put((lengths[i] - prev) & 15, 5);
    }
    SetTables(lengths);
  }
  // Makes lengths the set in force (after a header written by hand).
  void SetTables(const std::vector<uint8_t>& lengths) {
    Prev = lengths;
    auto part = [&](int from, int count) {
      return CodeSet(std::vector<uint8_t>(lengths.begin() + from, lengths.begin() + from + count));
    };
    Main = part(0, MAIN_SYMBOLS);
    Dist = part(MAIN_SYMBOLS, DIST_SYMBOLS);
    Low = part(MAIN_SYMBOLS + DIST_SYMBOLS, LOW_OFFSET_SYMBOLS);
    Rep = part(MAIN_SYMBOLS + DIST_SYMBOLS + LOW_OFFSET_SYMBOLS, REPEAT_SYMBOLS);
    LastLow = 0;
    LowRepeats = 0;
  }

  void Emit(uint8_t b) {
    Window[Pos] = b;
    Pos = (Pos + 1) & WINDOW_MASK;
    Out.push_back(b);
  }
  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; i++) Emit(Window[(Pos - distance) & WINDOW_MASK]);
  }
  void PushDistance(uint32_t d) {
    Recent[3] = Recent[2];
    Recent[2] = Recent[1];
    Recent[1] = Recent[0];
    Recent[0] = d;
  }

  void Literal(uint8_t b) {
    Main.Put(Bits, b);
    Emit(b);
  }
  void Literals(const char* s) {
    while (*s) Literal(uint8_t(*s++));
  }
  void RepeatLast() {
    Main.Put(Bits, SYMBOL_REPEAT_LAST);
    if (RepeatLength != 0) Copy(RepeatLength, RepeatDistance);
  }
  // Symbol 263 + k with the given extra bits.
  void ShortMatch(int k, uint32_t extra) {
    Main.Put(Bits, SYMBOL_SHORT_FIRST + k);
    Bits.Put(extra, SHORT_DIST_BITS[k]);
    uint32_t d = SHORT_DIST_BASE[k] + 1 + extra;
    PushDistance(d);
    RepeatDistance = d;
    RepeatLength = 2;
    Copy(2, d);
  }
  // Symbol 259 + k with a length of 2..257.
  void RecentMatch(int k, uint32_t length) {
    Main.Put(Bits, SYMBOL_RECENT_FIRST + k);
    uint32_t d = Recent[k];
    for (int i = k; i > 0; i--) Recent[i] = Recent[i - 1];
    Recent[0] = d;
    PutLength(length - 2, Rep, false);
    RepeatDistance = d;
    RepeatLength = length;
    Copy(length, d);
  }
  // A match (symbols 271..298) of the given copied length and distance.
  // lowRepeat writes the low-offset repeat code instead of the low bits
  // (which must then equal the last ones); while repeats are pending the
  // low bits are not written at all.
  void Match(uint32_t length, uint32_t distance, bool lowRepeat = false) {
    uint32_t coded = length;
    if (distance >= LONG_DISTANCE_1) coded--;
    if (distance >= LONG_DISTANCE_2) coded--;
    PutLength(coded - 3, Main, true);
    uint32_t v = distance - 1;
    int slot = DIST_SYMBOLS - 1;
    while (DIST_TABLES.Base[slot] > v) slot--;
    Dist.Put(Bits, uint32_t(slot));
    uint32_t extra = v - DIST_TABLES.Base[slot];
    int bits = DIST_TABLES.Bits[slot];
    if (slot <= 9) {
      if (bits > 0) Bits.Put(extra, bits);
    } else {
      if (bits > 4) Bits.Put(extra >> 4, bits - 4);
      int low = int(extra & 15);
      if (LowRepeats > 0) {
        EXPECT_EQ(low, LastLow) << "pending low-offset repeats fix the low bits";
        LowRepeats--;
      } else if (lowRepeat) {
        EXPECT_EQ(low, LastLow);
        Low.Put(Bits, LOW_OFFSET_REPEAT);
        LowRepeats = 15;
      } else {
        Low.Put(Bits, uint32_t(low));
        LastLow = low;
      }
    }
    PushDistance(distance);
    RepeatDistance = distance;
    RepeatLength = length;
    Copy(length, distance);
  }
  // Length slot and extra bits of value = length - minimum; through the
  // main table (symbol 271 + slot) or the repeat table (slot).
  void PutLength(uint32_t value, const CodeSet& codes, bool main) {
    int slot = 27;
    while (LENGTH_BASE[slot] > value) slot--;
    codes.Put(Bits, main ? uint32_t(SYMBOL_MATCH_FIRST + slot) : uint32_t(slot));
    if (LENGTH_BITS[slot] != 0) Bits.Put(value - LENGTH_BASE[slot], LENGTH_BITS[slot]);
  }

  // End of the entry: 00 keeps the tables for a solid successor, 01 asks
  // for new ones.
  void EndEntry(bool newTables = false) {
    Main.Put(Bits, SYMBOL_BLOCK_END);
    Bits.Put(newTables ? 1 : 0, 2);
  }
  // End of block with a new table set following at once.
  void NewTables(const std::vector<uint8_t>& lengths, bool delta) {
    Main.Put(Bits, SYMBOL_BLOCK_END);
    Bits.Put(1, 1);
    Header(lengths, delta);
  }
  // The packed bytes of the entry written so far and the bytes it
  // unpacks to; the model state carries on into the next (solid) entry.
  struct EntryData {
    std::vector<uint8_t> Packed;
    std::vector<uint8_t> Unpacked;
  };
  size_t EntryStart = 0;
  EntryData TakeEntry() {
    EntryData e{Bits.Bytes, std::vector<uint8_t>(Out.begin() + std::ptrdiff_t(EntryStart), Out.end())};
    Bits = BitWriter();
    EntryStart = Out.size();
    return e;
  }
};

// Packed bytes from memory in chunks of at most Chunk bytes (0 = as many as
// asked); unpacked bytes collected. FailAt makes the read that would pass
// that offset fail.
class MemoryChannel : public UnpackChannel {
 public:
  std::vector<uint8_t> In;
  size_t ReadAt = 0;
  int Chunk = 0;
  size_t FailAt = SIZE_MAX;
  int ReadCalls = 0;
  bool BadCount = false;  // a request count not a positive multiple of 16
  std::vector<uint8_t> Out;

  int ReadPacked(uint8_t* buffer, int n) override {
    ReadCalls++;
    if (n <= 0 || n % 16 != 0) BadCount = true;
    size_t want = size_t(n);
    if (Chunk > 0 && want > size_t(Chunk)) want = size_t(Chunk);
    if (want > In.size() - ReadAt) want = In.size() - ReadAt;
    if (ReadAt + want > FailAt) return -1;
    if (want > 0) memcpy(buffer, In.data() + ReadAt, want);
    ReadAt += want;
    return int(want);
  }
  void WriteUnpacked(const uint8_t* buffer, size_t n) override { Out.insert(Out.end(), buffer, buffer + n); }
};

}  // namespace unpack_test
