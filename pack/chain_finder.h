// Match finder over hash chains: per four-byte hash the newest position,
// and per position the previous one with the same hash. A search walks the
// chain newest first and reports each longer match it meets.
#pragma once
#include <cstdint>

#include "pack/match_finder.h"

struct ChainFinder {
  static constexpr size_t HEAD_COUNT = size_t(1) << MATCH_HASH_BITS;

  int32_t* Head = nullptr;   // newest position per four-byte hash
  int32_t* Chain = nullptr;  // per chain slot (position & WINDOW_MASK): the previous position with its hash
  ShortMatchTables Short;
  int32_t Inserted = 0;      // positions below this are in the chains (or left out for good)

  ChainFinder() = default;
  ChainFinder(const ChainFinder&) = delete;
  ChainFinder& operator=(const ChainFinder&) = delete;
  ~ChainFinder();

  // Running out of memory is fatal; a second call does nothing.
  void Allocate();
  // Forgets every position, with the window's Clear.
  void Clear();
  void Slide();

  // Puts the positions Inserted .. end - 1 into the chains and heads, as
  // far as four bytes are available for each.
  void InsertUpTo(const MatchWindow& window, int32_t end) {
    while (Inserted < end && Inserted + 4 <= window.Avail) Insert(window, Inserted);
  }
  // Inserts pos (== Inserted) and returns the previous head of its chain.
  int32_t Insert(const MatchWindow& window, int32_t pos) {
    const uint8_t* p = window.Buffer + pos;
    uint32_t h = Hash4(p);
    int32_t previous = Head[h];
    Chain[uint32_t(pos) & WINDOW_MASK] = previous;
    Head[h] = pos;
    Short.Insert(p, pos);
    Inserted = pos + 1;
    return previous;
  }

  // The optimal parser's interface (as TreeFinder's). Inserts up to end
  // without a search.
  void SkipTo(const MatchWindow& window, int32_t end, int niceLength, int depth) { InsertUpTo(window, end); }
  // Inserts up to pos and pos itself and records the matches met: first the
  // newest two-byte match within SHORT_DISTANCE_MAX and the newest three-byte
  // match below LONG_DISTANCE_1, then those of a walk of up to depth links
  // of the chain, which ends at a match of niceLength bytes. Matches are
  // measured on up to maxLength bytes. Returns the number of pairs.
  int Find(const MatchWindow& window, int32_t pos, int maxLength, int niceLength, int depth, MatchPair* pairs);
};
