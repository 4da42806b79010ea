// History window and hash chains of the LZ encoder.
//
// The buffer holds up to two windows of data plus a margin. Positions are
// buffer indices; when the buffer is full and the parse has moved past the
// second window, everything slides down by exactly one window, so a
// position keeps its chain slot (index & WINDOW_MASK) across the slide and
// at least one window of history stays behind the parse position.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/lz_tables.h"
#include "pack/lz_codes.h"

constexpr int MATCH_HASH_BITS = 18;  // chains over 4-byte hashes
constexpr int MATCH_HASH3_BITS = 15; // newest position per 3-byte hash
constexpr int32_t NO_POSITION = -1;

// Row mode (the greedy and lazy levels): instead of chains, each hash of
// the next five bytes has a row of the newest positions, newest first, in
// one cache line half. An entry is (position + 1) << 8 | tag, where the tag
// is eight more bits of the hash, so most rows can be searched without
// touching the history of candidates that only share the row; 0 is empty.
// All candidates of a row can be loaded at once, where a chain walk waits
// for each link in turn.
constexpr int MATCH_ROW_BITS = 15;
constexpr int MATCH_ROW_WAYS = 8;
constexpr int MATCH_ROW_HASH_BYTES = 5;
constexpr int32_t ROW_INSERT_AHEAD = 4;
// The rows hold the newest half million positions or so; farther back,
// the lazy levels find repeats through anchors: the positions whose hash
// has its three anchor bits clear (one in eight, chosen by content, so that
// a repeat has its anchors where the original had them) also go into one
// large table of the newest position per hash.
constexpr int MATCH_FAR_BITS = 19;  // a run of insertions requests rows this far ahead

enum MatchMode : uint8_t {
  MATCH_CHAINS,  // hash chains over four bytes
  MATCH_TREES,   // binary trees over four-byte hashes
  MATCH_ROWS,    // rows of recent positions over five-byte hashes
};

// The farthest distance the finder offers. One less than the decoder's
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

// A match the tree search found: lengths grow from one pair to the next,
// and each distance is the nearest the search met for its length.
struct MatchPair {
  uint32_t Distance;
  uint32_t Length;
};

// The most pairs one search returns: one per length 2..LONGEST_MATCH.
constexpr int MAX_MATCH_PAIRS = LONGEST_MATCH;

struct MatchWindow {
  uint8_t* Buffer = nullptr;   // BUFFER_CAPACITY + BUFFER_SLACK bytes
  int32_t* Head = nullptr;     // newest position per 4-byte hash (the root of its tree in tree mode)
  // Per chain slot: the previous position with the same hash; in tree mode
  // the subtree of positions whose bytes sort below the slot's position.
  int32_t* Chain = nullptr;
  int32_t* Right = nullptr;    // tree mode only: the subtree that sorts above
  int32_t* Head3 = nullptr;    // newest position per 3-byte hash (3-byte matches)
  int32_t* Head2 = nullptr;    // newest position per 2-byte value (short matches)
  uint32_t* Rows = nullptr;    // row mode only: MATCH_ROW_WAYS entries per row, 64-byte aligned
  void* RowsBlock = nullptr;   // the allocation Rows lies in
  uint32_t* Far = nullptr;     // row mode only: the newest anchor per hash, entries as in rows
  int32_t Avail = 0;           // valid bytes in Buffer
  int32_t Inserted = 0;        // positions below this are in the chains
  uint64_t StreamBase = 0;     // stream offset of Buffer[0] since the last reset (modulo 2^64)
  int32_t Floor = 0;           // the first position of the data since the last reset

  MatchWindow() = default;
  MatchWindow(const MatchWindow&) = delete;
  MatchWindow& operator=(const MatchWindow&) = delete;
  ~MatchWindow();

  // Running out of memory is fatal. Tree mode adds the second link array
  // of the binary trees, row mode has rows instead of heads and chains; a
  // window is in one mode for its lifetime.
  void Allocate(MatchMode mode = MATCH_CHAINS);
  // Forgets all history. In row mode the tables are not cleared: the data
  // goes on after what is in the buffer, and everything below Floor counts
  // as absent (clearing some megabytes of tables would cost more than a
  // small entry takes to pack).
  void Reset();

  // Copies up to n bytes behind the valid data; returns how many fitted.
  size_t Append(const uint8_t* data, size_t n);
  bool IsFull() const { return Avail == BUFFER_CAPACITY; }
  // Moves everything down by one window. The caller has parsed past
  // 2 * WINDOW_SIZE, so one window of history remains.
  void Slide();

  static uint32_t Hash4(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return (v * 2654435761u) >> (32 - MATCH_HASH_BITS);
  }
  static uint32_t Hash3(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - MATCH_HASH3_BITS);
  }
  static uint32_t Key2(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

  // Row mode. The hash of the five bytes at p (eight readable): the row
  // index in the top bits, the tag in the next eight.
  static uint64_t RowHash(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v >>= 64 - 8 * MATCH_ROW_HASH_BYTES;
#else
    v <<= 64 - 8 * MATCH_ROW_HASH_BYTES;
#endif
    return v * 0x9E3779B97F4A7C15ull;
  }
  uint32_t* RowOf(uint64_t hash) const { return Rows + (hash >> (64 - MATCH_ROW_BITS)) * MATCH_ROW_WAYS; }
  static uint32_t RowTag(uint64_t hash) { return uint32_t(hash >> (56 - MATCH_ROW_BITS)) & 0xFF; }
  static int32_t RowPosition(uint32_t entry) { return int32_t(entry >> 8) - 1; }
  static bool IsAnchor(uint64_t hash) { return (hash >> 37 & 7) == 0; }
  uint32_t* FarOf(uint64_t hash) const { return Far + (hash >> (64 - MATCH_FAR_BITS)); }
  // Puts pos at the front of its row; the oldest entry drops out.
  static void RowPush(uint32_t* row, int32_t pos, uint32_t tag) {
    uint32_t kept[MATCH_ROW_WAYS - 1];
    memcpy(kept, row, sizeof(kept));
    memcpy(row + 1, kept, sizeof(kept));
    row[0] = uint32_t(pos + 1) << 8 | tag;
  }
  // Row mode: pos into its row and the two short tables (lazy levels).
  void RowInsert(int32_t pos) {
    const uint8_t* p = Buffer + pos;
    uint64_t hash = RowHash(p);
    RowPush(RowOf(hash), pos, RowTag(hash));
    if (IsAnchor(hash)) *FarOf(hash) = uint32_t(pos + 1) << 8 | RowTag(hash);
    Head3[Hash3(p)] = pos;
    Head2[Key2(p)] = pos;
  }
  // Row mode: inserts Inserted .. end - 1 as far as their five bytes are
  // available; positions before Inserted are left out for good.
  void RowInsertUpTo(int32_t end) {
    if (end > Avail - MATCH_ROW_HASH_BYTES + 1) end = Avail - MATCH_ROW_HASH_BYTES + 1;
    for (; Inserted < end; Inserted++) {
      if (Inserted + ROW_INSERT_AHEAD < end) __builtin_prefetch(RowOf(RowHash(Buffer + Inserted + ROW_INSERT_AHEAD)));
      RowInsert(Inserted);
    }
  }

  // Puts the positions Inserted .. end - 1 into the chains and heads, as
  // far as four bytes are available for each.
  void InsertUpTo(int32_t end) {
    while (Inserted < end && Inserted + 4 <= Avail) Insert(Inserted);
  }
  // Inserts pos (== Inserted) and returns the previous head of its chain.
  int32_t Insert(int32_t pos) {
    const uint8_t* p = Buffer + pos;
    uint32_t h = Hash4(p);
    int32_t previous = Head[h];
    Chain[uint32_t(pos) & WINDOW_MASK] = previous;
    Head[h] = pos;
    Head3[Hash3(p)] = pos;
    Head2[Key2(p)] = pos;
    Inserted = pos + 1;
    return previous;
  }

  // Tree mode. Inserts pos (== Inserted) as the new root of the binary tree
  // of its 4-byte hash, reshaping the tree on the way down, and records the
  // matches met: first the newest two-byte match within SHORT_DISTANCE_MAX
  // and the newest three-byte match below LONG_DISTANCE_1, then the tree's.
  // The walk stops after depth nodes or at a match of niceLength bytes,
  // which is then measured on up to maxLength. Returns the number of pairs.
  int TreeFind(int32_t pos, int maxLength, int niceLength, int depth, MatchPair* pairs);
  // The same insertion without recording matches.
  void TreeSkip(int32_t pos, int maxLength, int niceLength, int depth);
  // Chain mode. The same pairs from a walk of up to depth links of the hash
  // chain of pos (== Inserted), which is inserted first.
  int ChainFind(int32_t pos, int maxLength, int niceLength, int depth, MatchPair* pairs);

  // Starts loading what a search at pos will read first: the head of its
  // chain, that candidate's bytes and its link.
  void Prefetch(int32_t pos) const {
    if (pos + 8 > Avail) return;
    if (Rows != nullptr) {
      __builtin_prefetch(RowOf(RowHash(Buffer + pos)));
      return;
    }
    int32_t candidate = Head[Hash4(Buffer + pos)];
    if (candidate >= 0) {
      __builtin_prefetch(Buffer + candidate);
      __builtin_prefetch(Chain + (uint32_t(candidate) & WINDOW_MASK));
    }
  }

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
  void Clear();
  // Index of the first differing byte in memory order.
  static int LowestSetByte(uint64_t diff) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_clzll(diff) >> 3;
#else
    return __builtin_ctzll(diff) >> 3;
#endif
  }
};
