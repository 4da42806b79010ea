// The lazy parsers, plain and priced, over the anchored rows: at each
// position the best candidate of the recent distances, the short tables and
// the rows, taken unless the next position offers a better one. The priced
// form weighs candidates by the prices of the stretch before and closes a
// stretch every Level.Segment bytes.
#include "pack/lz_parse_steps.h"

namespace {

// Positions inserted at each end of a long match (row mode).
constexpr int32_t COVERED_INSERTS = 8;

// Rough prices in bits, used only to choose between candidate matches; the
// real code lengths follow from the block's statistics.
constexpr int LITERAL_BITS = 8;
constexpr int REPEAT_LAST_BITS = 6;

int NewMatchBits(int length, uint32_t distance) {
  int slot = LENGTH_SLOTS.Slot[length - MATCH_CODED_MIN - LengthAdjustment(distance)];
  int distSlot = DistanceSlot(distance - 1);
  int extra = DIST_TABLES.Bits[distSlot];
  if (distSlot > LAST_PLAIN_DIST_SLOT) extra -= 1;  // the low four bits cost about three
  return 7 + LENGTH_BITS[slot] + 5 + extra;
}

int RecentMatchBits(int k, int length) {
  return 8 + k / 2 + 2 + LENGTH_BITS[LENGTH_SLOTS.Slot[length - RECENT_LENGTH_MIN]];
}

int ShortMatchBits(uint32_t distance) { return 8 + SHORT_DIST_BITS[SHORT_SLOTS.Slot[distance - 1]]; }

}  // namespace

// The lazy parses, plain and priced, over the anchored rows.
void LzEncoder::Parse(int32_t limit, ByteBuffer& out) {
  const uint8_t* buffer = Window.Buffer;
  const bool priced = Level.Parser == PARSER_PRICED_LAZY;
  while (Pos < limit) {
    // An anchor is searched even in a stretch passed over, so that far
    // repeats in data without near matches are still met.
    if (StepLeft > 0 && (Pos + 8 > Window.Avail || !AnchoredRowFinder::IsAnchor(RowFinder::Hash(buffer + Pos)))) {
      // Passed over; the next search inserts it.
      AddLiteral(buffer[Pos], out);
      Pos++;
      StepLeft--;
      continue;
    }
    StepLeft = 0;
    if (priced && Window.StreamBase + uint64_t(Pos) >= SegmentEnd) {
      CloseSegment(SegmentFirst, out);
      SegmentFirst = Items.Size;
      SegmentEnd += uint64_t(Level.Segment);
      UpdatePrices();
    }
    Candidate current;
    if (HavePending) {
      current = Pending;
      HavePending = false;
    } else {
      current = FindBest(Pos, Level.Depth);
    }
    if (current.Length == 0) {
      AddMiss(out);
      continue;
    }
    if (current.Length < Level.LazyLength && Pos + 2 < Window.Avail) {
      // The look-ahead only has to beat a match in hand: half the effort.
      Candidate next = FindBest(Pos + 1, Level.Depth / 2 + 1);
      if (next.Gain > current.Gain) {
        AddLiteral(buffer[Pos], out);
        Pos++;
        Pending = next;
        HavePending = true;
        continue;
      }
    }
    if (current.Symbol < 0 && current.Length > SHORT_LENGTH) {
      // A new distance found late, after literals that it also covers (an
      // anchor inside a repeat, positions passed over): the match takes them
      // back while they are still in the stretch being collected.
      uint32_t d = current.Distance;
      int longest = MATCH_CODED_MAX + LengthAdjustment(d);
      while (current.Length < longest && Items.Size > SegmentFirst && Items[Items.Size - 1].Length == 0 &&
             uint32_t(Pos - Window.Floor) > d && buffer[Pos - 1] == buffer[Pos - 1 - int32_t(d)]) {
        Items.Truncate(Items.Size - 1);
        Pos--;
        current.Length++;
      }
    }
    AddMatch(current, out);
    int32_t end = Pos + current.Length;
    Anchored.PrefetchAt(Window, end);
    if (Anchored.Inserted < end) {
      // What the look-ahead has not inserted yet, thinned out in long matches.
      int32_t first = Anchored.Inserted > Pos + 1 ? Anchored.Inserted : Pos + 1;
      int32_t hashable = Window.Avail - MATCH_ROW_HASH_BYTES + 1;
      InsertCovered(Anchored, first, end < hashable ? end : hashable, COVERED_INSERTS);
      if (Anchored.Inserted < end) Anchored.Inserted = end;
    }
    Pos = end;
    // Two- and three-byte matches turn up by chance even in random data;
    // only longer ones show that the data has structure again.
    Misses = current.Length > MATCH_CODED_MIN ? 0 : Misses + 1;
  }
}

void LzEncoder::UpdatePrices() {
  Prices.Build(HavePriceFreq ? &PriceFreq : nullptr);
  // Matches are weighed against the literals they replace, at the average
  // literal price of the block.
  uint64_t count = 0, sum = 0;
  for (int i = 0; i < 256; i++) {
    uint32_t f = HavePriceFreq ? PriceFreq.Count[TABLE_MAIN + i] : 1;
    count += f;
    sum += uint64_t(f) * Prices.Literal[i];
  }
  LiteralPrice = count != 0 ? int(sum / count) : 8 * int(PRICE_ONE_BIT);
}

LzEncoder::Candidate LzEncoder::FindBest(int32_t pos, int depth) {
  Candidate best{0, 0, -1, 0};
  const bool priced = Level.Parser == PARSER_PRICED_LAZY;
  const uint8_t* buffer = Window.Buffer;
  const uint8_t* cur = buffer + pos;
  int32_t avail = Window.Avail - pos;
  int maxLength = avail < LONGEST_MATCH ? int(avail) : LONGEST_MATCH;
  if (maxLength < 2) return best;
  Anchored.PrefetchAt(Window, pos + 1);  // the next search is most often there

  // Recent distances first: they are the cheapest to code.
  for (int k = 0; k < 4; k++) {
    uint32_t d = RecentDistances[k];
    if (d == 0 || d > uint32_t(pos - Window.Floor)) continue;
    int length = MatchWindow::MatchLength(cur, cur - d, maxLength);
    if (length < RECENT_LENGTH_MIN) continue;
    if (RepeatLength != 0 && d == RepeatDistance && length >= int(RepeatLength)) {
      int gain = priced ? LiteralPrice * int(RepeatLength) - int(Prices.RepeatLast)
                        : LITERAL_BITS * int(RepeatLength) - REPEAT_LAST_BITS;
      if (gain > best.Gain) best = {int32_t(RepeatLength), d, SYMBOL_REPEAT_LAST, gain};
    }
    if (length > RECENT_LENGTH_MAX) length = RECENT_LENGTH_MAX;
    int gain = priced ? LiteralPrice * length - int(Prices.Recent[k] + Prices.RecentLength[length - RECENT_LENGTH_MIN])
                      : LITERAL_BITS * length - RecentMatchBits(k, length);
    if (gain > best.Gain) best = {length, d, SYMBOL_RECENT_FIRST + k, gain};
  }

  auto considerNew = [&](int length, uint32_t d) {
    int adjustment = LengthAdjustment(d);
    int coded = length - adjustment;
    if (coded > MATCH_CODED_MAX) coded = MATCH_CODED_MAX;
    if (coded < MATCH_CODED_MIN) return;
    int usable = coded + adjustment;
    int gain = priced ? LiteralPrice * usable - int(Prices.MatchLength[coded - MATCH_CODED_MIN] + Prices.Distance(d))
                    : LITERAL_BITS * usable - NewMatchBits(usable, d);
    if (gain > best.Gain) best = {usable, d, -1, gain};
  };

  Anchored.InsertUpTo(Window, pos);
  int32_t shortCandidate = Anchored.Short.Head2[ShortMatchTables::Key2(cur)];
  int floor = 2;  // only candidates longer than this are measured
  if (avail >= 3) {
    // The newest position with the same three bytes (as far as the hash
    // tells): three- and four-byte matches are worth it only close by.
    int32_t candidate = Anchored.Short.Head3[ShortMatchTables::Hash3(cur)];
    if (candidate >= Window.Floor && candidate < pos && uint32_t(pos - candidate) < LONG_DISTANCE_1) {
      int length = MatchWindow::MatchLength(cur, buffer + candidate, maxLength);
      if (length >= MATCH_CODED_MIN) {
        considerNew(length, uint32_t(pos - candidate));
        floor = length;
      }
    }
  }
  if (avail >= MATCH_ROW_HASH_BYTES) {
    uint64_t hash = RowFinder::Hash(cur);
    const uint32_t* row = Anchored.Near.RowOf(hash);
    uint32_t tag = RowFinder::Tag(hash);
    // The candidates whose tag fits, newest first; their bytes are
    // requested together, before the first is compared.
    int32_t found[MATCH_ROW_WAYS];
    int count = 0;
    for (int i = 0; i < MATCH_ROW_WAYS; i++) {
      uint32_t entry = row[i];
      if (entry == 0) break;
      if ((entry & 0xFF) != tag) continue;
      int32_t candidate = RowFinder::Position(entry);
      if (candidate >= pos) continue;  // pos itself, inserted by an earlier look-ahead
      if (uint32_t(pos - candidate) > FINDER_MAX_DISTANCE || candidate < Window.Floor) break;
      __builtin_prefetch(buffer + candidate);
      found[count++] = candidate;
    }
    int32_t far = NO_POSITION;
    if (AnchoredRowFinder::IsAnchor(hash)) {
      uint32_t entry = *Anchored.FarOf(hash);
      int32_t candidate = RowFinder::Position(entry);
      if (entry != 0 && (entry & 0xFF) == tag && candidate >= Window.Floor && candidate < pos && uint32_t(pos - candidate) <= FINDER_MAX_DISTANCE &&
          (count == 0 || candidate < found[count - 1])) {
        __builtin_prefetch(buffer + candidate);
        far = candidate;
      }
    }
    if (floor < MATCH_CODED_MIN) floor = MATCH_CODED_MIN;
    bool good = floor >= Level.GoodLength;
    int tries = good ? depth / 4 + 1 : depth;
    for (int i = 0; i < count && tries > 0 && floor < maxLength; i++, tries--) {
      const uint8_t* match = buffer + found[i];
      if (match[floor] != cur[floor]) continue;
      int length = MatchWindow::MatchLength(cur, match, maxLength);
      if (length > floor) {
        floor = length;
        considerNew(length, uint32_t(pos - found[i]));
        if (length >= Level.NiceLength) break;
        if (!good && length >= Level.GoodLength) {
          good = true;
          tries = tries / 4 + 1;
        }
      }
    }
    if (far >= 0 && floor < maxLength && floor < Level.NiceLength && buffer[far + floor] == cur[floor]) {
      int length = MatchWindow::MatchLength(cur, buffer + far, maxLength);
      if (length > floor) {
        floor = length;
        considerNew(length, uint32_t(pos - far));
      }
    }
  }
  Anchored.InsertUpTo(Window, pos + 1);

  if (shortCandidate >= Window.Floor && shortCandidate < pos) {
    uint32_t d = uint32_t(pos - shortCandidate);
    if (d <= SHORT_DISTANCE_MAX) {
      int gain = priced ? LiteralPrice * SHORT_LENGTH - int(Prices.ShortMatch[d - 1])
                        : LITERAL_BITS * SHORT_LENGTH - ShortMatchBits(d);
      if (gain > best.Gain) best = {SHORT_LENGTH, d, -1, gain};
    }
  }
  return best;
}
