// Match finder over binary trees: per four-byte hash a tree of the
// positions with that hash, newest at the root, ordered by the bytes that
// follow them. Each insertion walks down from the root, records the
// matches it meets and reshapes the tree around the new root, so a search
// sees the longest matches of the window where a chain walk of the same
// depth would see only the newest candidates.
#pragma once
#include <cstdint>

#include "pack/match_finder.h"

struct TreeFinder {
  static constexpr size_t HEAD_COUNT = size_t(1) << MATCH_HASH_BITS;

  int32_t* Head = nullptr;   // the root per four-byte hash
  // Per chain slot (position & WINDOW_MASK): the subtrees of positions whose
  // bytes sort below and above the slot's position.
  int32_t* Left = nullptr;
  int32_t* Right = nullptr;
  ShortMatchTables Short;
  int32_t Inserted = 0;      // positions below this are in the trees

  TreeFinder() = default;
  TreeFinder(const TreeFinder&) = delete;
  TreeFinder& operator=(const TreeFinder&) = delete;
  ~TreeFinder();

  // Running out of memory is fatal; a second call does nothing.
  void Allocate();
  // Forgets every position, with the window's Clear.
  void Clear();
  void Slide();

  // Inserts pos (== Inserted) as the new root of the binary tree of its
  // 4-byte hash, reshaping the tree on the way down, and records the
  // matches met: first the newest two-byte match within SHORT_DISTANCE_MAX
  // and the newest three-byte match below LONG_DISTANCE_1, then the tree's.
  // The walk stops after depth nodes or at a match of niceLength bytes,
  // which is then measured on up to maxLength. Returns the number of pairs.
  int Find(const MatchWindow& window, int32_t pos, int maxLength, int niceLength, int depth, MatchPair* pairs);
  // Inserts the positions Inserted .. end - 1 the same way without
  // recording matches.
  void SkipTo(const MatchWindow& window, int32_t end, int niceLength, int depth);
};
