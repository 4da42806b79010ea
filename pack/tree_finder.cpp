#include "pack/tree_finder.h"

#include "platform/memory.h"

using namespace match_tables;

TreeFinder::~TreeFinder() {
  Free(Head);
  Free(Left);
  Free(Right);
}

void TreeFinder::Allocate() {
  if (Head != nullptr) return;
  Head = static_cast<int32_t*>(AllocOrFail(HEAD_COUNT * sizeof(int32_t)));
  Left = static_cast<int32_t*>(AllocOrFail(size_t(WINDOW_SIZE) * sizeof(int32_t)));
  Right = static_cast<int32_t*>(AllocOrFail(size_t(WINDOW_SIZE) * sizeof(int32_t)));
  // A node's links are only ever read after it was inserted, but the slide
  // rewrites all of them: give them a defined value once.
  FillNone(Left, WINDOW_SIZE);
  FillNone(Right, WINDOW_SIZE);
  Short.Allocate();
  Clear();
}

void TreeFinder::Clear() {
  FillNone(Head, HEAD_COUNT);
  Short.Clear();
  Inserted = 0;
}

void TreeFinder::Slide() {
  SlideDown(Head, HEAD_COUNT);
  SlideDown(Left, WINDOW_SIZE);
  SlideDown(Right, WINDOW_SIZE);
  Short.Slide();
  Inserted -= int32_t(WINDOW_SIZE);
}

namespace {

// One insertion into a binary tree; Record says whether the matches met
// are wanted. Every node of a tree is older than its parent, so the first
// node met with a given common length is the nearest of them.
template <bool Record>
int TreeInsert(TreeFinder& f, const MatchWindow& w, int32_t pos, int maxLength, int niceLength, int depth,
               MatchPair* pairs) {
  const uint8_t* buffer = w.Buffer;
  const uint8_t* cur = buffer + pos;
  int32_t avail = w.Avail - pos;
  f.Inserted = pos + 1;
  if (maxLength > avail) maxLength = int(avail);
  if (maxLength < 2) return 0;
  int n = 0;
  int best = 1;

  uint32_t key2 = ShortMatchTables::Key2(cur);
  int32_t candidate = f.Short.Head2[key2];
  f.Short.Head2[key2] = pos;
  if (Record && candidate >= 0 && uint32_t(pos - candidate) <= SHORT_DISTANCE_MAX) {
    int length = MatchWindow::MatchLength(cur, buffer + candidate, maxLength);
    if (length >= 2) {
      pairs[n++] = {uint32_t(pos - candidate), uint32_t(length)};
      best = length;
    }
  }
  if (maxLength < 3) return n;
  uint32_t hash3 = ShortMatchTables::Hash3(cur);
  candidate = f.Short.Head3[hash3];
  f.Short.Head3[hash3] = pos;
  if (Record && candidate >= 0 && uint32_t(pos - candidate) < LONG_DISTANCE_1) {
    int length = MatchWindow::MatchLength(cur, buffer + candidate, maxLength);
    if (length > best) {
      pairs[n++] = {uint32_t(pos - candidate), uint32_t(length)};
      best = length;
    }
  }
  if (maxLength < 4) return n;

  uint32_t hash = Hash4(cur);
  candidate = f.Head[hash];
  f.Head[hash] = pos;
  int32_t* below = f.Left + (uint32_t(pos) & WINDOW_MASK);   // where the next smaller node goes
  int32_t* above = f.Right + (uint32_t(pos) & WINDOW_MASK);  // where the next larger node goes
  int lengthBelow = 0, lengthAbove = 0;  // bytes every node below / above shares with cur
  int limit = niceLength < maxLength ? niceLength : maxLength;
  for (;;) {
    uint32_t d = uint32_t(pos - candidate);
    if (candidate < 0 || d > FINDER_MAX_DISTANCE || depth-- <= 0) {
      *below = *above = NO_POSITION;
      break;
    }
    const uint8_t* match = buffer + candidate;
    uint32_t slot = uint32_t(candidate) & WINDOW_MASK;
    int length = lengthBelow < lengthAbove ? lengthBelow : lengthAbove;
    if (match[length] == cur[length]) {
      length += MatchWindow::MatchLength(cur + length, match + length, limit - length);
      if (Record && length > best) {
        // The tree's order is only as good as the lookahead each node had
        // when it went in: nodes inserted near the end of an entry compared
        // fewer bytes, and after a solid continuation the shared prefix
        // taken from them may be wrong. A reported length is measured from
        // the first byte.
        int full = MatchWindow::MatchLength(cur, match, maxLength);
        if (full > best) {
          best = full;
          pairs[n++] = {d, uint32_t(full)};
        }
      }
      if (length >= limit) {
        // Equal as far as the tree compares: the candidate's place and
        // subtrees pass to cur, and the candidate leaves the tree.
        *below = f.Left[slot];
        *above = f.Right[slot];
        break;
      }
    }
    if (match[length] < cur[length]) {
      *below = candidate;
      below = f.Right + slot;
      candidate = *below;
      lengthBelow = length;
    } else {
      *above = candidate;
      above = f.Left + slot;
      candidate = *above;
      lengthAbove = length;
    }
  }
  return n;
}

}  // namespace

int TreeFinder::Find(const MatchWindow& window, int32_t pos, int maxLength, int niceLength, int depth,
                     MatchPair* pairs) {
  return TreeInsert<true>(*this, window, pos, maxLength, niceLength, depth, pairs);
}

void TreeFinder::SkipTo(const MatchWindow& window, int32_t end, int niceLength, int depth) {
  while (Inserted < end) TreeInsert<false>(*this, window, Inserted, LONGEST_MATCH, niceLength, depth, nullptr);
}
