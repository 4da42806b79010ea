// The history window of the LZ encoder, and what every match finder shares.
//
// The window holds up to two windows of data plus a margin. Positions are
// buffer indices; when the buffer is full and the parse has moved past the
// second window, everything slides down by exactly one window, so a
// position keeps its chain slot (index & WINDOW_MASK) across the slide and
// at least one window of history stays behind the parse position.
//
// The match finders are units of their own, each owning only its tables:
// rows of recent positions (pack/row_finder.h), hash chains
// (pack/chain_finder.h) and binary trees (pack/tree_finder.h). The level
// table (pack/lz_levels.h) says which one a level uses. A finder slides and
// forgets along with the window; the window knows nothing of finders.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/lz_tables.h"
#include "pack/lz_codes.h"

constexpr int32_t NO_POSITION = -1;

// The farthest distance the finders offer. One less than the decoder's
// window so that a candidate never shares a chain slot with the position
// being searched; the distance coding itself reaches WINDOW_SIZE.
constexpr uint32_t FINDER_MAX_DISTANCE = WINDOW_SIZE - 1;

// Bytes the parse keeps ahead of its position while more input may come:
// the longest match from the next position (lazy evaluation) plus a word.
constexpr int32_t PARSE_LOOKAHEAD = 264;
// The longest stretch the price-based parse takes at once; it parses only
// whole stretches until the input ends, so its result does not depend on
// how the input was handed over.
constexpr int32_t PARSE_SEGMENT_MAX = 0x10000;
// > PARSE_SEGMENT_MAX + a match crossing its end + PARSE_LOOKAHEAD
constexpr int32_t WINDOW_MARGIN = PARSE_SEGMENT_MAX + 1024;
constexpr int32_t BUFFER_CAPACITY = 2 * int32_t(WINDOW_SIZE) + WINDOW_MARGIN;
constexpr int32_t BUFFER_SLACK = 8;  // word reads past the valid data

// A match a chain or tree search found: lengths grow from one pair to the
// next, and each distance is the nearest the search met for its length.
struct MatchPair {
  uint32_t Distance;
  uint32_t Length;
};

// The most pairs one search returns: one per length 2..LONGEST_MATCH.
constexpr int MAX_MATCH_PAIRS = LONGEST_MATCH;

struct MatchWindow {
  uint8_t* Buffer = nullptr;  // BUFFER_CAPACITY + BUFFER_SLACK bytes
  int32_t Avail = 0;          // valid bytes in Buffer
  uint64_t StreamBase = 0;    // stream offset of Buffer[0] since the last reset (modulo 2^64)
  int32_t Floor = 0;          // the first position of the data since the last reset

  MatchWindow() = default;
  MatchWindow(const MatchWindow&) = delete;
  MatchWindow& operator=(const MatchWindow&) = delete;
  ~MatchWindow();

  // Running out of memory is fatal; a second call does nothing.
  void Allocate();
  // Forgets all history: the buffer starts empty.
  void Clear();
  // Forgets all history but keeps the bytes where they are: the data goes
  // on after them, and everything below Floor counts as absent. For finders
  // whose tables cost more to clear than a small entry takes to pack.
  void Restart();

  // Copies up to n bytes behind the valid data; returns how many fitted.
  size_t Append(const uint8_t* data, size_t n);
  bool IsFull() const { return Avail == BUFFER_CAPACITY; }
  // Moves everything down by one window. The caller has parsed past
  // 2 * WINDOW_SIZE, so one window of history remains; the finder slides
  // its tables too.
  void Slide();

  // Length of the common run of a and b, at most max bytes. Reads whole
  // words, which the slack after the buffer keeps in bounds.
  static int MatchLength(const uint8_t* a, const uint8_t* b, int max) {
    int n = 0;
    while (n < max) {
      uint64_t x, y;
      memcpy(&x, a + n, 8);
      memcpy(&y, b + n, 8);
      uint64_t diff = x ^ y;
      if (diff != 0) {
        n += LowestSetByte(diff);
        return n < max ? n : max;
      }
      n += 8;
    }
    return max;
  }

 private:
  // Index of the first differing byte in memory order.
  static int LowestSetByte(uint64_t diff) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_clzll(diff) >> 3;
#else
    return __builtin_ctzll(diff) >> 3;
#endif
  }
};

// The heads of the chain and tree finders: a hash of four bytes.
constexpr int MATCH_HASH_BITS = 18;
inline uint32_t Hash4(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return (v * 2654435761u) >> (32 - MATCH_HASH_BITS);
}

// Helpers of the finders' tables.
namespace match_tables {

// Allocates or ends the process with the memory error.
void* AllocOrFail(size_t bytes);
void FillNone(int32_t* items, size_t n);
// Positions below one window fall out of the buffer with the slide.
void SlideDown(int32_t* items, size_t n);

}  // namespace match_tables

// The newest position per three-byte hash and per two-byte value: the
// short, near matches that the four- and five-byte hashes of the finders
// do not see. Part of the chain and tree finders and of the anchored rows.
struct ShortMatchTables {
  static constexpr int HASH3_BITS = 15;
  static constexpr size_t HEAD3_COUNT = size_t(1) << HASH3_BITS;
  static constexpr size_t HEAD2_COUNT = 0x10000;

  int32_t* Head3 = nullptr;  // newest position per 3-byte hash (3-byte matches)
  int32_t* Head2 = nullptr;  // newest position per 2-byte value (short matches)

  ShortMatchTables() = default;
  ShortMatchTables(const ShortMatchTables&) = delete;
  ShortMatchTables& operator=(const ShortMatchTables&) = delete;
  ~ShortMatchTables();

  void Allocate();
  void Clear();
  void Slide();

  static uint32_t Hash3(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - HASH3_BITS);
  }
  static uint32_t Key2(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

  void Insert(const uint8_t* p, int32_t pos) {
    Head3[Hash3(p)] = pos;
    Head2[Key2(p)] = pos;
  }
};
