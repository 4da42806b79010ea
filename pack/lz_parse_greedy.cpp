// The greedy parser of the fastest level, over the plain rows.
#include "pack/lz_parse_steps.h"

namespace {

// Positions inserted at each end of a long match.
constexpr int32_t COVERED_INSERTS_GREEDY = 2;
// How far ahead of the greedy search its rows are requested.
constexpr int32_t ROW_PREFETCH_AHEAD = 4;

}  // namespace

// Greedy parse for the fastest level: the most recent distance first, then
// the first candidates of the row; the first usable match is taken whole
// and the positions it covers enter the rows without a search.
void LzEncoder::ParseGreedy(int32_t limit, ByteBuffer& out) {
  const uint8_t* buffer = Window.Buffer;
  const int32_t hashable = Window.Avail - MATCH_ROW_HASH_BYTES + 1;  // positions with all bytes of a hash
  while (Pos < limit) {
    if (StepLeft > 0) {
      // Passed over, but it still enters its row, so that later data can
      // match it.
      if (Pos < hashable) Rows.Insert(buffer + Pos, Pos);
      AddLiteral(buffer[Pos], out);
      Pos++;
      StepLeft--;
      continue;
    }
    int32_t avail = Window.Avail - Pos;
    if (avail < 8) {
      AddLiteral(buffer[Pos], out);
      Pos++;
      continue;
    }
    const uint8_t* cur = buffer + Pos;
    // Rows are seldom in the cache: ask for the one a few positions on,
    // where the search most often goes next in data without matches.
    if (Pos + ROW_PREFETCH_AHEAD < hashable) Rows.Prefetch(cur + ROW_PREFETCH_AHEAD);
    int maxLength = avail < LONGEST_MATCH ? int(avail) : LONGEST_MATCH;
    uint32_t word;
    memcpy(&word, cur, 4);
    uint32_t d0 = RecentDistances[0];
    int length = 0;
    uint32_t distance = 0;
    int symbol = -1;
    if (d0 != 0 && d0 <= uint32_t(Pos - Window.Floor)) {
      uint32_t other;
      memcpy(&other, cur - d0, 4);
      if (other == word) {
        length = MatchWindow::MatchLength(cur, cur - d0, maxLength < RECENT_LENGTH_MAX ? maxLength : RECENT_LENGTH_MAX);
        distance = d0;
        symbol = SYMBOL_RECENT_FIRST;
      }
    }
    uint64_t hash = RowFinder::Hash(cur);
    uint32_t* row = Rows.RowOf(hash);
    uint32_t tag = RowFinder::Tag(hash);
    if (length < Level.NiceLength) {
      int tries = Level.Depth;
      for (int i = 0; i < MATCH_ROW_WAYS && tries > 0; i++) {
        uint32_t entry = row[i];
        if (entry == 0) break;
        if ((entry & 0xFF) != tag) continue;
        int32_t candidate = RowFinder::Position(entry);
        uint32_t d = uint32_t(Pos - candidate);
        if (d > FINDER_MAX_DISTANCE || candidate < Window.Floor) break;  // the rest of the row is older still
        tries--;
        const uint8_t* match = buffer + candidate;
        uint32_t other;
        memcpy(&other, match, 4);
        if (other == word && match[length] == cur[length]) {
          int l = MatchWindow::MatchLength(cur, match, maxLength);
          int adjustment = LengthAdjustment(d);
          if (l > MATCH_CODED_MAX + adjustment) l = MATCH_CODED_MAX + adjustment;
          // A new distance must beat the recent one by its extra cost.
          if (l >= MATCH_CODED_MIN + 1 + adjustment && l > length + (symbol >= 0 ? 2 : 0)) {
            length = l;
            distance = d;
            symbol = -1;
            if (l >= Level.NiceLength) break;
          }
        }
      }
    }
    RowFinder::Push(row, Pos, tag);
    if (length == 0) {
      AddMiss(out);
      continue;
    }
    Misses = 0;
    AddMatch(Candidate{length, distance, symbol, 0}, out);
    int32_t end = Pos + length;
    InsertCovered(Rows, Pos + 1, end < hashable ? end : hashable, COVERED_INSERTS_GREEDY);
    Pos = end;
  }
}
