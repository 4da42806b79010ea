/*
 * Prices LZ items from symbol counts and finds the cheapest run of items over a stretch of the
 * window. LzFrequencies counts the symbols items would code in the four tables, and
 * LzPrices::Build turns such counts, or built-in defaults, into prices in PRICE_ONE_BIT units.
 * OptimalParser::FindMatches records the finder's match pairs for each position of a stretch.
 * Parse then walks one node per position, offering literal, repeat, recent-distance, short and
 * new-distance edges, and keeps the cheapest path. Each node carries the decoder's recent
 * distances and repeat length along its best path, advanced by ApplyItem.
 */
#include "pack/lz_optimal.h"

#include <cmath>

#include "pack/chain_finder.h"
#include "pack/tree_finder.h"

namespace {

// Positions one search covers at most before it settles its path. Longer
// spans find slightly cheaper paths in rare cases and cost node memory.
constexpr int32_t OPT_SPAN = 4096;
// Edges reach node i + length with i below OPT_SPAN and length at most LONGEST_MATCH, so this many
// nodes hold the farthest one a round can touch.
constexpr int32_t NODE_COUNT = OPT_SPAN + LONGEST_MATCH + 2;
// Marks a node no edge has reached yet; any real price is lower, so the first relax of such a node
// always takes.
constexpr uint32_t NO_PRICE = UINT32_MAX;
// Every item costs a sixteenth of a bit more than its codes, so that of two
// equally priced paths the one with fewer items wins: fewer items decode
// faster.
constexpr uint32_t ITEM_PRICE = 1;

uint32_t Bits(int n) { return uint32_t(n) * PRICE_ONE_BIT; }

// Prices of the symbols of one table from its counts: the information
// content of each symbol, kept within the code lengths a table can have.
void TablePrices(const uint32_t* count, int n, uint32_t* price) {
  // Price is log2(total / count): with a total of 1024, a count of 16 gives 10 - 4 = 6 bits and a
  // count of 0 gives 12 bits. Without counts every symbol gets log2(n), 4 bits for 16 symbols.
  uint64_t total = 0;
  for (int i = 0; i < n; i++) total += count[i];
  if (total == 0) {
    uint32_t flat = uint32_t(std::log2(double(n)) * PRICE_ONE_BIT);
    for (int i = 0; i < n; i++) price[i] = flat;
    return;
  }
  double whole = std::log2(double(total));
  for (int i = 0; i < n; i++) {
    // An unseen symbol is priced as if it were half as frequent as a symbol
    // seen once, and a little more.
    double bits = count[i] != 0 ? whole - std::log2(double(count[i])) : whole + 2.0;
    // A Huffman code is at least one bit and no longer than MAX_CODE_LENGTH, so prices outside
    // that range would never match a real table.
    if (bits < 1.0) bits = 1.0;
    if (bits > double(MAX_CODE_LENGTH)) bits = double(MAX_CODE_LENGTH);
    price[i] = uint32_t(bits * PRICE_ONE_BIT + 0.5);
  }
}

// Typical counts for a start without statistics: literals of about 7 bits,
// short lengths and near distances cheaper than long and far ones.
void DefaultCounts(LzFrequencies& f) {
  f.Clear();
  uint32_t* c = f.Count;
  for (int i = 0; i < 256; i++) c[TABLE_MAIN + i] = 40;
  c[TABLE_MAIN + SYMBOL_REPEAT_LAST] = 150;
  for (int k = 0; k < 4; k++) c[TABLE_MAIN + SYMBOL_RECENT_FIRST + k] = 1200u >> k;
  for (int k = 0; k < 8; k++) c[TABLE_MAIN + SYMBOL_SHORT_FIRST + k] = 100;
  // Length slots get dearer in steps of three: slots 0..2 count 800, 3..5 count 400, slot 27
  // counts 800 >> 9 = 1. The recent distances fall the same way, 1200, 600, 300, 150.
  for (int k = 0; k < 28; k++) c[TABLE_MAIN + SYMBOL_MATCH_FIRST + k] = 800u >> (k / 3);
  for (int q = 0; q < DIST_SYMBOLS; q++) c[TABLE_DIST + q] = 20;
  for (int v = 0; v < 16; v++) c[TABLE_LOW_OFFSET + v] = 10;
  for (int k = 0; k < 28; k++) c[TABLE_REPEAT + k] = 400u >> (k / 3);
}

}  // namespace

void LzFrequencies::Clear() {
  for (uint32_t& c : Count) c = 0;
}

void LzFrequencies::Add(const LzFrequencies& other) {
  for (int i = 0; i < TABLE_SET_SIZE; i++) Count[i] += other.Count[i];
}

// Literals, the repeat match and short matches count only their main symbol. Recent-distance items
// also count their length slot in the repeat table, length 2 being value 0, and new-distance
// matches count their distance slot and, above slot 9, the low four bits of the distance's offset
// within the slot.
void LzFrequencies::AddItems(const LzItem* items, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    const LzItem& item = items[i];
    int s = item.Symbol;
    Count[TABLE_MAIN + s]++;
    if (s >= SYMBOL_RECENT_FIRST && s < SYMBOL_SHORT_FIRST) {
      Count[TABLE_REPEAT + LENGTH_SLOTS.Slot[item.Length - RECENT_LENGTH_MIN]]++;
    } else if (s >= SYMBOL_MATCH_FIRST) {
      int q = DistanceSlot(item.Distance - 1);
      Count[TABLE_DIST + q]++;
      if (q > LAST_PLAIN_DIST_SLOT) Count[TABLE_LOW_OFFSET + ((item.Distance - 1 - DIST_TABLES.Base[q]) & 15)]++;
    }
  }
}

uint64_t LzFrequencies::Total(int first, int count) const {
  uint64_t total = 0;
  for (int i = first; i < first + count; i++) total += Count[i];
  return total;
}

// A null argument prices from DefaultCounts. Lengths and short distances are priced per value
// 0..255, as slot symbol plus extra bits, so the parser looks them up directly by value.
void LzPrices::Build(const LzFrequencies* freq) {
  LzFrequencies defaults;
  if (freq == nullptr) {
    DefaultCounts(defaults);
    freq = &defaults;
  }
  uint32_t main[MAIN_SYMBOLS], dist[DIST_SYMBOLS], low[LOW_OFFSET_SYMBOLS], repeat[REPEAT_SYMBOLS];
  TablePrices(freq->Count + TABLE_MAIN, MAIN_SYMBOLS, main);
  TablePrices(freq->Count + TABLE_DIST, DIST_SYMBOLS, dist);
  TablePrices(freq->Count + TABLE_LOW_OFFSET, 16, low);
  TablePrices(freq->Count + TABLE_REPEAT, REPEAT_SYMBOLS, repeat);
  for (int i = 0; i < 256; i++) Literal[i] = main[i];
  RepeatLast = main[SYMBOL_REPEAT_LAST];
  for (int k = 0; k < 4; k++) Recent[k] = main[SYMBOL_RECENT_FIRST + k];
  for (int v = 0; v < 256; v++) {
    int slot = LENGTH_SLOTS.Slot[v];
    RecentLength[v] = repeat[slot] + Bits(LENGTH_BITS[slot]);
    MatchLength[v] = main[SYMBOL_MATCH_FIRST + slot] + Bits(LENGTH_BITS[slot]);
    int shortSlot = SHORT_SLOTS.Slot[v];
    ShortMatch[v] = main[SYMBOL_SHORT_FIRST + shortSlot] + Bits(SHORT_DIST_BITS[shortSlot]);
  }
  for (int q = 0; q < DIST_SYMBOLS; q++) {
    int extra = DIST_TABLES.Bits[q];
    // Above slot 9 four of the slot's extra bits go through the low-offset table, so the slot
    // price counts only the remaining bits.
    if (q > LAST_PLAIN_DIST_SLOT) extra -= 4;
    DistSlot[q] = dist[q] + Bits(extra);
  }
  for (int v = 0; v < 16; v++) LowOffset[v] = low[v];
}

// A recent-distance symbol k moves that distance to the front: {a,b,c,d} with k = 2 becomes
// {c,a,b,d}. Short and new-distance matches push onto the front and drop the oldest.
void ApplyItem(LzParseState& state, const LzItem& item) {
  int s = item.Symbol;
  if (s <= SYMBOL_REPEAT_LAST) return;  // literals and the repeat match change nothing
  uint32_t* recent = state.RecentDistances;
  int from = s < SYMBOL_SHORT_FIRST ? s - SYMBOL_RECENT_FIRST : 3;
  for (int i = from; i > 0; i--) recent[i] = recent[i - 1];
  recent[0] = item.Distance;
  state.RepeatLength = item.Length;
}

OptimalParser::~OptimalParser() { Free(Nodes); }

template <class Finder>
void OptimalParser::FindMatches(const MatchWindow& window, Finder& finder, int32_t from, int32_t to, int niceLength,
                                int depth) {
  // Brings the finder's tables up to from before the first search.
  finder.SkipTo(window, from, niceLength, depth);
  Base = from;
  First.Truncate(0);
  // One entry per position plus a closing one, so the pairs of position p are those from First[p -
  // from] up to First[p - from + 1].
  First.Add(to - from + 1);
  Pairs.Truncate(0);
  MatchPair found[MAX_MATCH_PAIRS];
  int32_t searchFrom = from;  // positions inside a long match are only inserted
  for (int32_t p = from; p < to; p++) {
    First[size_t(p - from)] = uint32_t(Pairs.Size);
    if (p < searchFrom) {
      finder.SkipTo(window, p + 1, niceLength, depth);
      continue;
    }
    int n = finder.Find(window, p, LONGEST_MATCH, niceLength, depth, found);
    if (n == 0) continue;
    int32_t at = Pairs.Size;
    Pairs.Add(n);
    memcpy(Pairs.Items + at, found, sizeof(MatchPair) * size_t(n));
    // The last pair is read as the longest; one of niceLength or more makes the positions it
    // covers insert-only, since Parse takes such a match whole.
    if (int(found[n - 1].Length) >= niceLength) searchFrom = p + int32_t(found[n - 1].Length);
  }
  First[size_t(to - from)] = uint32_t(Pairs.Size);
}

template void OptimalParser::FindMatches(const MatchWindow&, ChainFinder&, int32_t, int32_t, int, int);
template void OptimalParser::FindMatches(const MatchWindow&, TreeFinder&, int32_t, int32_t, int, int);

int32_t OptimalParser::Parse(const MatchWindow& window, int32_t from, int32_t to, const LzPrices& prices,
                             int niceLength, LzParseState& state, GrowableArray<LzItem>& out) {
  // The node array is allocated on first use and kept for later calls.
  if (Nodes == nullptr) {
    Nodes = static_cast<Node*>(Alloc(sizeof(Node) * size_t(NODE_COUNT)));
    if (Nodes == nullptr) FailOutOfMemory();
  }
  const uint8_t* buffer = window.Buffer;
  int32_t pos = from;
  while (pos < to) {
    Nodes[0].Price = 0;
    Nodes[0].State = state;
    int32_t reach = 0;
    int32_t end = 0;
    int32_t i = 0;
    // Nodes past reach are first marked unreached, so reach is the farthest node any edge has
    // touched. Only a strictly lower price replaces an edge, so of equal prices the first offered
    // stays.
    auto relax = [&](int32_t j, uint32_t price, const LzItem& item) {
      while (reach < j) Nodes[++reach].Price = NO_PRICE;
      if (price < Nodes[j].Price) {
        Nodes[j].Price = price;
        Nodes[j].From = i;
        Nodes[j].Item = item;
      }
    };
    for (;; i++) {
      // Every node gets a literal edge from the one before, so each visited node has a price. Once
      // i reaches reach no edge leads past i, and the path to i is settled because all its edges
      // come from earlier nodes.
      if (i > 0 && (i >= reach || pos + i >= to || i >= OPT_SPAN)) {
        end = i;
        break;
      }
      Node& node = Nodes[i];
      if (i > 0) {
        // The predecessor's state is final because From is always below i.
        node.State = Nodes[node.From].State;
        ApplyItem(node.State, node.Item);
      }
      const LzParseState& st = node.State;
      int32_t p = pos + i;
      const uint8_t* cur = buffer + p;
      int maxLength = window.Avail - p < LONGEST_MATCH ? int(window.Avail - p) : LONGEST_MATCH;

      // Lengths at the recent distances (a distance met twice counts once).
      int recentLength[4] = {0, 0, 0, 0};
      int bestRecent = 0, bestK = 0;
      if (maxLength >= 2) {
        for (int k = 0; k < 4; k++) {
          uint32_t d = st.RecentDistances[k];
          // Zero is an unset distance; one greater than p would copy from before the buffer.
          if (d == 0 || d > uint32_t(p)) continue;
          bool seen = false;
          for (int j = 0; j < k; j++) seen |= st.RecentDistances[j] == d;
          if (seen) continue;
          int length = MatchWindow::MatchLength(cur, cur - d, maxLength);
          recentLength[k] = length;
          if (length > bestRecent) {
            bestRecent = length;
            bestK = k;
          }
        }
      }
      const MatchPair* pairs = nullptr;
      int pairCount = 0;
      // Only positions inside the range FindMatches covered have pairs; elsewhere just literals
      // and recent distances are tried.
      if (p >= Base && p - Base < First.Size - 1) {
        uint32_t first = First[size_t(p - Base)];
        pairs = Pairs.Items + first;
        pairCount = int(First[size_t(p - Base) + 1] - first);
      }
      int longestNew = pairCount > 0 ? int(pairs[pairCount - 1].Length) : 0;

      if (bestRecent >= niceLength || longestNew >= niceLength) {
        // The round ends before this node so that the next round starts on it with i == 0 and
        // takes the long match there.
        if (i > 0) {
          end = i;
          break;
        }
        // A long match is taken whole, without a search behind it; a recent
        // distance wins unless the new one is clearly longer.
        LzItem item;
        // A recent distance costs no distance slot, so it wins within two bytes: recent 60 against
        // new 62 takes the recent one.
        if (bestRecent + 2 >= longestNew) {
          int length = bestRecent < RECENT_LENGTH_MAX ? bestRecent : RECENT_LENGTH_MAX;
          item = {st.RecentDistances[bestK], uint16_t(length), uint16_t(SYMBOL_RECENT_FIRST + bestK)};
        } else {
          uint32_t d = pairs[pairCount - 1].Distance;
          int adjustment = LengthAdjustment(d);
          int length = longestNew < MATCH_CODED_MAX + adjustment ? longestNew : MATCH_CODED_MAX + adjustment;
          int slot = LENGTH_SLOTS.Slot[length - MATCH_CODED_MIN - adjustment];
          item = {d, uint16_t(length), uint16_t(SYMBOL_MATCH_FIRST + slot)};
        }
        out.Push(item);
        ApplyItem(state, item);
        pos += item.Length;
        // Negative end tells the code below that the round is done without a back-trace.
        end = -1;
        break;
      }

      uint32_t base = node.Price + ITEM_PRICE;
      relax(i + 1, base + prices.Literal[cur[0]], LzItem{0, 0, cur[0]});
      // The repeat match always copies exactly RepeatLength bytes at the newest distance.
      if (st.RepeatLength >= 2 && recentLength[0] >= int(st.RepeatLength)) {
        relax(i + int32_t(st.RepeatLength), base + prices.RepeatLast,
              LzItem{st.RecentDistances[0], uint16_t(st.RepeatLength), uint16_t(SYMBOL_REPEAT_LAST)});
      }
      for (int k = 0; k < 4; k++) {
        int length = recentLength[k] < RECENT_LENGTH_MAX ? recentLength[k] : RECENT_LENGTH_MAX;
        if (length < RECENT_LENGTH_MIN) continue;
        uint32_t d = st.RecentDistances[k];
        uint32_t symbolPrice = base + prices.Recent[k];
        // Every length is offered, since a shorter copy can lead to a cheaper path.
        for (int l = RECENT_LENGTH_MIN; l <= length; l++) {
          relax(i + l, symbolPrice + prices.RecentLength[l - RECENT_LENGTH_MIN],
                LzItem{d, uint16_t(l), uint16_t(SYMBOL_RECENT_FIRST + k)});
        }
      }
      // Each pair covers the lengths from one past the previous pair's length to its own, the
      // first from 2.
      int previous = 1;
      for (int n = 0; n < pairCount; n++) {
        uint32_t d = pairs[n].Distance;
        int length = int(pairs[n].Length);
        int l = previous + 1;
        previous = length;
        // Length 2 exists only as a short match within 256 bytes; new-distance symbols start at 3.
        if (l == SHORT_LENGTH) {
          if (d <= SHORT_DISTANCE_MAX) {
            relax(i + 2, base + prices.ShortMatch[d - 1],
                  LzItem{d, uint16_t(SHORT_LENGTH), uint16_t(SYMBOL_SHORT_FIRST + SHORT_SLOTS.Slot[d - 1])});
          }
          l++;
        }
        int adjustment = LengthAdjustment(d);
        // For a distance with adjustment 1 a pair covering 2..5 offers lengths 4 and 5, coded as 0
        // and 1.
        if (l < MATCH_CODED_MIN + adjustment) l = MATCH_CODED_MIN + adjustment;
        if (length > MATCH_CODED_MAX + adjustment) length = MATCH_CODED_MAX + adjustment;
        if (l > length) continue;
        uint32_t distPrice = base + prices.Distance(d);
        for (; l <= length; l++) {
          int coded = l - MATCH_CODED_MIN - adjustment;
          relax(i + l, distPrice + prices.MatchLength[coded],
                LzItem{d, uint16_t(l), uint16_t(SYMBOL_MATCH_FIRST + LENGTH_SLOTS.Slot[coded])});
        }
      }
    }
    if (end < 0) continue;  // a long match was taken

    // Follow the cheapest path back from the end, then emit it forwards.
    int32_t count = 0;
    // Count the items on the path first, so they can be written into place from the back.
    for (int32_t j = end; j > 0; j = Nodes[j].From) count++;
    int32_t at = out.Size;
    out.Add(count);
    for (int32_t j = end, k = at + count - 1; j > 0; j = Nodes[j].From, k--) out[size_t(k)] = Nodes[j].Item;
    // The state ends as the decoder's after this path, for the next round and the caller.
    for (int32_t k = at; k < at + count; k++) ApplyItem(state, out[size_t(k)]);
    pos += end;
  }
  // May lie beyond to when a long match was taken at the round's first node.
  return pos;
}
