/*
 * Implements the hash-chain match finder's memory, reset, slide and search. Allocate must run
 * before Clear, Slide or Find. Find, InsertUpTo and Insert share the Inserted cursor, so positions
 * enter the heads, chains and short tables once each and in order. Find first asks the two- and
 * three-byte short tables, then walks the four-byte chain newest first. After the first pair, it
 * adds a pair only when the match is strictly longer than the best so far, so the last pair is the
 * longest.
 */
#include "pack/chain_finder.h"

#include "platform/memory.h"

using namespace match_tables;

ChainFinder::~ChainFinder() {
  Free(Head);
  Free(Chain);
}

void ChainFinder::Allocate() {
  // Already allocated: the tables and their contents are kept.
  if (Head != nullptr) return;
  Head = static_cast<int32_t*>(AllocOrFail(HEAD_COUNT * sizeof(int32_t)));
  Chain = static_cast<int32_t*>(AllocOrFail(size_t(WINDOW_SIZE) * sizeof(int32_t)));
  // A chain slot is only ever read after its position was inserted, but
  // the slide rewrites all of them: give them a defined value once.
  FillNone(Chain, WINDOW_SIZE);
  Short.Allocate();
  Clear();
}

void ChainFinder::Clear() {
  // Chain is left as it is: Insert writes a position's chain slot before any head points to it, so
  // stale slots are never reached after Clear.
  FillNone(Head, HEAD_COUNT);
  Short.Clear();
  Inserted = 0;
}

void ChainFinder::Slide() {
  SlideDown(Head, HEAD_COUNT);
  SlideDown(Chain, WINDOW_SIZE);
  Short.Slide();
  // Lowered by the same WINDOW_SIZE as the stored positions, so comparisons against them stay
  // valid.
  Inserted -= int32_t(WINDOW_SIZE);
}

int ChainFinder::Find(const MatchWindow& window, int32_t pos, int maxLength, int niceLength, int depth,
                      MatchPair* pairs) {
  // Catches up on positions skipped since the last call; pos itself is inserted later, by Insert,
  // which also returns its chain's previous head.
  InsertUpTo(window, pos);
  const uint8_t* buffer = window.Buffer;
  const uint8_t* cur = buffer + pos;
  int32_t avail = window.Avail - pos;
  // Clamps to the bytes left; for example, pos 100 with Avail 102 gives 2.
  if (maxLength > avail) maxLength = int(avail);
  if (maxLength < 2) {
    // No match fits, and pos is passed over without entering any table.
    Inserted = pos + 1;
    return 0;
  }
  int n = 0;
  int best = 1;
  int32_t candidate = Short.Head2[ShortMatchTables::Key2(cur)];
  if (candidate >= 0 && uint32_t(pos - candidate) <= SHORT_DISTANCE_MAX) {
    int length = MatchWindow::MatchLength(cur, buffer + candidate, maxLength);
    pairs[n++] = {uint32_t(pos - candidate), uint32_t(length)};
    best = length;
  }
  // Two or three bytes left is too few for the four-byte hash, so only Head2 learns pos, and pos
  // stays out of the chains.
  if (maxLength < 4) {
    // Too close to the end for the chains: the two-byte table only.
    Short.Head2[ShortMatchTables::Key2(cur)] = pos;
    Inserted = pos + 1;
    return n;
  }
  candidate = Short.Head3[ShortMatchTables::Hash3(cur)];
  if (candidate >= 0 && uint32_t(pos - candidate) < LONG_DISTANCE_1) {
    int length = MatchWindow::MatchLength(cur, buffer + candidate, maxLength);
    if (length > best) {
      pairs[n++] = {uint32_t(pos - candidate), uint32_t(length)};
      best = length;
    }
  }
  if (best >= niceLength) {
    // A nice match from the short tables skips the chain walk, but pos is still inserted so later
    // searches can reach it.
    InsertUpTo(window, pos + 1);
    return n;
  }
  candidate = Insert(window, pos);
  // A longer match must agree at index floor, so that one byte rejects most candidates cheaply;
  // the walk stops once floor reaches maxLength.
  int floor = best > 3 ? best : 3;  // the chains hold four-byte hashes
  for (; candidate >= 0 && depth > 0 && floor < maxLength; depth--) {
    uint32_t d = uint32_t(pos - candidate);
    // Links only get older, so every further candidate is farther away still.
    if (d > FINDER_MAX_DISTANCE) break;
    const uint8_t* match = buffer + candidate;
    int32_t next = Chain[uint32_t(candidate) & WINDOW_MASK];
    if (next >= 0) __builtin_prefetch(buffer + next + floor);
    if (match[floor] == cur[floor]) {
      int length = MatchWindow::MatchLength(cur, match, maxLength);
      if (length > best) {
        pairs[n++] = {d, uint32_t(length)};
        best = length;
        if (length > floor) floor = length;
        if (length >= niceLength) break;
      }
    }
    if (next >= candidate) break;  // a slot reused by a newer position: the chain ends
    candidate = next;
  }
  return n;
}
