#include "pack/match_finder.h"

#include "platform/memory.h"

namespace {

constexpr size_t HEAD_COUNT = size_t(1) << MATCH_HASH_BITS;
constexpr size_t HEAD3_COUNT = size_t(1) << MATCH_HASH3_BITS;
constexpr size_t HEAD2_COUNT = 0x10000;
constexpr size_t ROW_ENTRIES = (size_t(1) << MATCH_ROW_BITS) * MATCH_ROW_WAYS;
constexpr size_t FAR_ENTRIES = size_t(1) << MATCH_FAR_BITS;

void* AllocOrFail(size_t n) {
  void* p = Alloc(n);
  if (p == nullptr) FailOutOfMemory();
  return p;
}

void FillNone(int32_t* items, size_t n) {
  for (size_t i = 0; i < n; i++) items[i] = NO_POSITION;
}

// Positions below one window fall out of the buffer with the slide.
void SlideDown(int32_t* items, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int32_t v = items[i];
    items[i] = v >= int32_t(WINDOW_SIZE) ? v - int32_t(WINDOW_SIZE) : NO_POSITION;
  }
}

// The same for row entries ((position + 1) << 8 | tag, 0 empty).
void SlideRows(uint32_t* entries, size_t n) {
  const uint32_t shift = WINDOW_SIZE << 8;
  for (size_t i = 0; i < n; i++) {
    uint32_t v = entries[i];
    entries[i] = v > shift + 0xFF ? v - shift : 0;
  }
}

}  // namespace

MatchWindow::~MatchWindow() {
  Free(Buffer);
  Free(Head);
  Free(Chain);
  Free(Head3);
  Free(Head2);
  Free(Right);
  Free(RowsBlock);
  Free(Far);
}

void MatchWindow::Allocate(MatchMode mode) {
  if (Buffer != nullptr) return;
  if (mode == MATCH_TREES) {
    Right = static_cast<int32_t*>(AllocOrFail(size_t(WINDOW_SIZE) * sizeof(int32_t)));
    FillNone(Right, WINDOW_SIZE);
  }
  Buffer = static_cast<uint8_t*>(AllocOrFail(size_t(BUFFER_CAPACITY) + BUFFER_SLACK));
  Head3 = static_cast<int32_t*>(AllocOrFail(HEAD3_COUNT * sizeof(int32_t)));
  Head2 = static_cast<int32_t*>(AllocOrFail(HEAD2_COUNT * sizeof(int32_t)));
  if (mode == MATCH_ROWS) {
    RowsBlock = AllocOrFail(ROW_ENTRIES * sizeof(uint32_t) + 63);
    Rows = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(RowsBlock) + 63) & ~uintptr_t(63));
    Far = static_cast<uint32_t*>(AllocOrFail(FAR_ENTRIES * sizeof(uint32_t)));
  } else {
    Head = static_cast<int32_t*>(AllocOrFail(HEAD_COUNT * sizeof(int32_t)));
    Chain = static_cast<int32_t*>(AllocOrFail(size_t(WINDOW_SIZE) * sizeof(int32_t)));
    // A chain slot is only ever read after its position was inserted, but
    // the slide rewrites all of them: give them a defined value once.
    FillNone(Chain, WINDOW_SIZE);
  }
  memset(Buffer, 0, size_t(BUFFER_CAPACITY) + BUFFER_SLACK);
  Clear();
}

void MatchWindow::Reset() {
  if (Rows != nullptr) {
    Floor = Avail;
    Inserted = Avail;
    StreamBase = 0 - uint64_t(Avail);
    return;
  }
  Clear();
}

void MatchWindow::Clear() {
  if (Rows != nullptr) {
    memset(Rows, 0, ROW_ENTRIES * sizeof(uint32_t));
    memset(Far, 0, FAR_ENTRIES * sizeof(uint32_t));
  } else {
    FillNone(Head, HEAD_COUNT);
  }
  FillNone(Head3, HEAD3_COUNT);
  FillNone(Head2, HEAD2_COUNT);
  Avail = 0;
  Inserted = 0;
  StreamBase = 0;
  Floor = 0;
}

size_t MatchWindow::Append(const uint8_t* data, size_t n) {
  size_t room = size_t(BUFFER_CAPACITY - Avail);
  if (n > room) n = room;
  memcpy(Buffer + Avail, data, n);
  Avail += int32_t(n);
  return n;
}

void MatchWindow::Slide() {
  memmove(Buffer, Buffer + WINDOW_SIZE, size_t(Avail) - WINDOW_SIZE);
  Avail -= int32_t(WINDOW_SIZE);
  Inserted -= int32_t(WINDOW_SIZE);
  StreamBase += WINDOW_SIZE;
  Floor = Floor > int32_t(WINDOW_SIZE) ? Floor - int32_t(WINDOW_SIZE) : 0;
  if (Rows != nullptr) {
    SlideRows(Rows, ROW_ENTRIES);
    SlideRows(Far, FAR_ENTRIES);
  } else {
    SlideDown(Head, HEAD_COUNT);
    SlideDown(Chain, WINDOW_SIZE);
  }
  SlideDown(Head3, HEAD3_COUNT);
  SlideDown(Head2, HEAD2_COUNT);
  if (Right != nullptr) SlideDown(Right, WINDOW_SIZE);
}

namespace {

// One insertion into a binary tree; Record says whether the matches met
// are wanted. Every node of a tree is older than its parent, so the first
// node met with a given common length is the nearest of them.
template <bool Record>
int TreeInsert(MatchWindow& w, int32_t pos, int maxLength, int niceLength, int depth, MatchPair* pairs) {
  const uint8_t* buffer = w.Buffer;
  const uint8_t* cur = buffer + pos;
  int32_t avail = w.Avail - pos;
  w.Inserted = pos + 1;
  if (maxLength > avail) maxLength = int(avail);
  if (maxLength < 2) return 0;
  int n = 0;
  int best = 1;

  uint32_t key2 = MatchWindow::Key2(cur);
  int32_t candidate = w.Head2[key2];
  w.Head2[key2] = pos;
  if (Record && candidate >= 0 && uint32_t(pos - candidate) <= SHORT_DISTANCE_MAX) {
    int length = MatchWindow::MatchLength(cur, buffer + candidate, maxLength);
    if (length >= 2) {
      pairs[n++] = {uint32_t(pos - candidate), uint32_t(length)};
      best = length;
    }
  }
  if (maxLength < 3) return n;
  uint32_t hash3 = MatchWindow::Hash3(cur);
  candidate = w.Head3[hash3];
  w.Head3[hash3] = pos;
  if (Record && candidate >= 0 && uint32_t(pos - candidate) < LONG_DISTANCE_1) {
    int length = MatchWindow::MatchLength(cur, buffer + candidate, maxLength);
    if (length > best) {
      pairs[n++] = {uint32_t(pos - candidate), uint32_t(length)};
      best = length;
    }
  }
  if (maxLength < 4) return n;

  uint32_t hash = MatchWindow::Hash4(cur);
  candidate = w.Head[hash];
  w.Head[hash] = pos;
  int32_t* below = w.Chain + (uint32_t(pos) & WINDOW_MASK);  // where the next smaller node goes
  int32_t* above = w.Right + (uint32_t(pos) & WINDOW_MASK);  // where the next larger node goes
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
        *below = w.Chain[slot];
        *above = w.Right[slot];
        break;
      }
    }
    if (match[length] < cur[length]) {
      *below = candidate;
      below = w.Right + slot;
      candidate = *below;
      lengthBelow = length;
    } else {
      *above = candidate;
      above = w.Chain + slot;
      candidate = *above;
      lengthAbove = length;
    }
  }
  return n;
}

}  // namespace

int MatchWindow::ChainFind(int32_t pos, int maxLength, int niceLength, int depth, MatchPair* pairs) {
  const uint8_t* cur = Buffer + pos;
  int32_t avail = Avail - pos;
  if (maxLength > avail) maxLength = int(avail);
  if (maxLength < 2) {
    Inserted = pos + 1;
    return 0;
  }
  int n = 0;
  int best = 1;
  int32_t candidate = Head2[Key2(cur)];
  if (candidate >= 0 && uint32_t(pos - candidate) <= SHORT_DISTANCE_MAX) {
    int length = MatchLength(cur, Buffer + candidate, maxLength);
    pairs[n++] = {uint32_t(pos - candidate), uint32_t(length)};
    best = length;
  }
  if (maxLength < 4) {
    // Too close to the end for the chains: the two-byte table only.
    Head2[Key2(cur)] = pos;
    Inserted = pos + 1;
    return n;
  }
  candidate = Head3[Hash3(cur)];
  if (candidate >= 0 && uint32_t(pos - candidate) < LONG_DISTANCE_1) {
    int length = MatchLength(cur, Buffer + candidate, maxLength);
    if (length > best) {
      pairs[n++] = {uint32_t(pos - candidate), uint32_t(length)};
      best = length;
    }
  }
  if (best >= niceLength) {
    InsertUpTo(pos + 1);
    return n;
  }
  candidate = Insert(pos);
  int floor = best > 3 ? best : 3;  // the chains hold four-byte hashes
  for (; candidate >= 0 && depth > 0 && floor < maxLength; depth--) {
    uint32_t d = uint32_t(pos - candidate);
    if (d > FINDER_MAX_DISTANCE) break;
    const uint8_t* match = Buffer + candidate;
    int32_t next = Chain[uint32_t(candidate) & WINDOW_MASK];
    if (next >= 0) __builtin_prefetch(Buffer + next + floor);
    if (match[floor] == cur[floor]) {
      int length = MatchLength(cur, match, maxLength);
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

int MatchWindow::TreeFind(int32_t pos, int maxLength, int niceLength, int depth, MatchPair* pairs) {
  return TreeInsert<true>(*this, pos, maxLength, niceLength, depth, pairs);
}

void MatchWindow::TreeSkip(int32_t pos, int maxLength, int niceLength, int depth) {
  TreeInsert<false>(*this, pos, maxLength, niceLength, depth, nullptr);
}
