#include "pack/lz_encoder.h"

#include "pack/huffman_builder.h"

namespace {

// A row the encoder can run: its parser searches its finder, and the
// parsers that work in stretches have one that fits the window's margin.
constexpr bool LevelFits(const LzLevel& level) {
  bool stretches = level.Parser == PARSER_PRICED_LAZY || level.Parser == PARSER_OPTIMAL;
  return LzLevelIsSound(level) && stretches == (level.Segment > 0) && level.Segment <= PARSE_SEGMENT_MAX;
}

constexpr bool EveryLevelFits() {
  for (const LzLevel& level : LZ_LEVELS)
    if (!LevelFits(level)) return false;
  return true;
}
static_assert(EveryLevelFits());

// The widest step between searches in data without matches. Passed-over
// positions still enter the chains, so later data can match them.
constexpr int32_t MAX_SEARCH_STEP = 32;

// Positions inserted at each end of a long match (row mode).
constexpr int32_t COVERED_INSERTS = 8;
constexpr int32_t COVERED_INSERTS_GREEDY = 2;  // the fastest level
// How far ahead of the greedy search its rows are requested.
constexpr int32_t ROW_PREFETCH_AHEAD = 4;

// Low-offset decision of a match whose low bits come from a running repeat
// (no symbol is written).
constexpr uint8_t LOW_CODE_REUSED = 17;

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

// A table header as a list of length codes: 0..15 a length (absolute or
// added to the previous length), 16/17 repeat the previous length, 18/19
// zeros, with the run count in Extra.
struct HeaderPlan {
  int Count;
  uint8_t Symbol[TABLE_SET_SIZE];
  uint8_t Extra[TABLE_SET_SIZE];
  uint8_t CodeLengths[LENGTH_CODE_SYMBOLS];
  uint16_t Codes[LENGTH_CODE_SYMBOLS];
  uint64_t Bits;
};

constexpr int RUN_SHORT_MIN = 3;    // codes 16 and 18: 3..10, three bits
constexpr int RUN_LONG_MIN = 11;    // codes 17 and 19: 11..138, seven bits
constexpr int RUN_MAX = 138;
constexpr int LENGTH_ESCAPE = 15;   // in the 20 four-bit lengths: 15 or a zero run follows
constexpr int ESCAPE_RUN_MIN = 3;   // zero runs of 3..17 lengths
constexpr int ESCAPE_RUN_MAX = 17;

int RunExtraBits(int symbol) { return symbol == 16 || symbol == 18 ? 3 : symbol == 17 || symbol == 19 ? 7 : 0; }

// Bits of the 20 four-bit lengths of the length-code table.
int LengthCodeHeaderBits(const uint8_t* lengths) {
  int bits = 0;
  for (int i = 0; i < LENGTH_CODE_SYMBOLS;) {
    if (lengths[i] == 0) {
      int run = 1;
      while (i + run < LENGTH_CODE_SYMBOLS && lengths[i + run] == 0 && run < ESCAPE_RUN_MAX) run++;
      if (run >= ESCAPE_RUN_MIN) {
        bits += 8;
        i += run;
        continue;
      }
    }
    bits += lengths[i] == LENGTH_ESCAPE ? 8 : 4;
    i++;
  }
  return bits;
}

// base: the previous set's lengths for the delta form, nullptr for the
// absolute form. Runs are coded on the final lengths in both forms.
void PlanHeader(const uint8_t* lengths, const uint8_t* base, HeaderPlan& plan) {
  uint32_t freq[LENGTH_CODE_SYMBOLS] = {};
  int n = 0;
  for (int i = 0; i < TABLE_SET_SIZE;) {
    uint8_t v = lengths[i];
    if (v == 0 || (i > 0 && v == lengths[i - 1])) {
      int run = 1;
      while (i + run < TABLE_SET_SIZE && lengths[i + run] == v && run < RUN_MAX) run++;
      if (run >= RUN_SHORT_MIN) {
        bool zeros = v == 0;
        if (run < RUN_LONG_MIN) {
          plan.Symbol[n] = zeros ? 18 : 16;
          plan.Extra[n] = uint8_t(run - RUN_SHORT_MIN);
        } else {
          plan.Symbol[n] = zeros ? 19 : 17;
          plan.Extra[n] = uint8_t(run - RUN_LONG_MIN);
        }
        freq[plan.Symbol[n++]]++;
        i += run;
        continue;
      }
    }
    plan.Symbol[n] = uint8_t((v - (base != nullptr ? base[i] : 0)) & 15);
    plan.Extra[n] = 0;
    freq[plan.Symbol[n++]]++;
    i++;
  }
  plan.Count = n;
  BuildCodeLengths(freq, LENGTH_CODE_SYMBOLS, MAX_CODE_LENGTH, plan.CodeLengths);
  AssignCanonicalCodes(plan.CodeLengths, LENGTH_CODE_SYMBOLS, plan.Codes);
  uint64_t bits = 2 + uint64_t(LengthCodeHeaderBits(plan.CodeLengths));
  for (int s = 0; s < LENGTH_CODE_SYMBOLS; s++) bits += uint64_t(freq[s]) * (plan.CodeLengths[s] + RunExtraBits(s));
  plan.Bits = bits;
}

void WritePlan(BitWriter& bits, ByteBuffer& out, const HeaderPlan& plan, bool delta, LzStats& stats) {
  bits.Put(out, 0, 1);  // an LZ block, not PPM
  bits.Put(out, delta ? 1 : 0, 1);
  const uint8_t* lengths = plan.CodeLengths;
  for (int i = 0; i < LENGTH_CODE_SYMBOLS;) {
    if (lengths[i] == 0) {
      int run = 1;
      while (i + run < LENGTH_CODE_SYMBOLS && lengths[i + run] == 0 && run < ESCAPE_RUN_MAX) run++;
      if (run >= ESCAPE_RUN_MIN) {
        bits.Put(out, LENGTH_ESCAPE, 4);
        bits.Put(out, uint32_t(run - 2), 4);
        stats.HeaderZeroRuns++;
        i += run;
        continue;
      }
    }
    bits.Put(out, lengths[i], 4);
    if (lengths[i] == LENGTH_ESCAPE) bits.Put(out, 0, 4);
    i++;
  }
  for (int i = 0; i < plan.Count; i++) {
    int s = plan.Symbol[i];
    bits.Put(out, plan.Codes[s], plan.CodeLengths[s]);
    if (int extra = RunExtraBits(s)) {
      bits.Put(out, plan.Extra[i], extra);
      stats.HeaderRunCodes[s - 16]++;
    }
  }
}

void BuildTableSet(const uint32_t* freq, uint8_t* lengths) {
  BuildCodeLengths(freq + TABLE_MAIN, MAIN_SYMBOLS, MAX_CODE_LENGTH, lengths + TABLE_MAIN);
  BuildCodeLengths(freq + TABLE_DIST, DIST_SYMBOLS, MAX_CODE_LENGTH, lengths + TABLE_DIST);
  BuildCodeLengths(freq + TABLE_LOW_OFFSET, LOW_OFFSET_SYMBOLS, MAX_CODE_LENGTH, lengths + TABLE_LOW_OFFSET);
  BuildCodeLengths(freq + TABLE_REPEAT, REPEAT_SYMBOLS, MAX_CODE_LENGTH, lengths + TABLE_REPEAT);
}

void AssignTableSetCodes(const uint8_t* lengths, uint16_t* codes) {
  AssignCanonicalCodes(lengths + TABLE_MAIN, MAIN_SYMBOLS, codes + TABLE_MAIN);
  AssignCanonicalCodes(lengths + TABLE_DIST, DIST_SYMBOLS, codes + TABLE_DIST);
  AssignCanonicalCodes(lengths + TABLE_LOW_OFFSET, LOW_OFFSET_SYMBOLS, codes + TABLE_LOW_OFFSET);
  AssignCanonicalCodes(lengths + TABLE_REPEAT, REPEAT_SYMBOLS, codes + TABLE_REPEAT);
}

// Bits of a block coded with tables of its own: header (absolute form) and
// items. The end-of-block code and the low-offset repeats are left out; they
// are small and much the same whichever way a block is cut.
uint64_t BlockBits(const LzFrequencies& freq) {
  uint8_t lengths[TABLE_SET_SIZE];
  BuildTableSet(freq.Count, lengths);
  HeaderPlan plan;
  PlanHeader(lengths, nullptr, plan);
  uint64_t bits = plan.Bits;
  for (int i = 0; i < TABLE_SET_SIZE; i++) bits += uint64_t(freq.Count[i]) * lengths[i];
  return bits;
}

}  // namespace

LzEncoder::LzEncoder(int level) : Level(LzLevelAt(level)) {}

LzEncoder::LzEncoder(const LzLevel& level) : Level(LevelFits(level) ? level : LzLevelAt(LZ_LEVEL_DEFAULT)) {}

void LzEncoder::EncodeEntry(const uint8_t* data, size_t n, bool solid, EntryEnd end, ByteBuffer& out) {
  BeginEntry(solid);
  Feed(data, n, out);
  FinishEntry(end, out);
}

void LzEncoder::AllocateFinder() {
  Window.Allocate();
  switch (Level.Finder) {
    case FINDER_ROWS:
      Rows.Allocate();
      break;
    case FINDER_ANCHORED_ROWS:
      Anchored.Allocate();
      break;
    case FINDER_CHAINS:
      Chains.Allocate();
      break;
    case FINDER_TREES:
      Trees.Allocate();
      break;
  }
}

void LzEncoder::ResetChain() {
  // The rows are too large to clear for every entry: the window restarts
  // above the old data instead. Chains and trees start empty.
  switch (Level.Finder) {
    case FINDER_ROWS:
      Window.Restart();
      break;
    case FINDER_ANCHORED_ROWS:
      Window.Restart();
      Anchored.Restart(Window);
      break;
    case FINDER_CHAINS:
      Window.Clear();
      Chains.Clear();
      break;
    case FINDER_TREES:
      Window.Clear();
      Trees.Clear();
      break;
  }
  Pos = Window.Floor;
  HavePending = false;
  Misses = 0;
  StepLeft = 0;
  for (uint32_t& d : RecentDistances) d = 0;
  RepeatLength = RepeatDistance = 0;
  LastLowOffset = LowOffsetRepeats = 0;
  TablesValid = false;
  memset(Lengths, 0, sizeof(Lengths));
  memset(Codes, 0, sizeof(Codes));
  WrittenPos = 0;
  Items.Truncate(0);
  PendingItems = 0;
  PendingFreq.Clear();
  HavePriceFreq = false;
  FedPos = 0;
  Scheduled.Truncate(0);
  NextScheduled = 0;
  RecordBytes.Truncate(0);
  Records->Reset();
}

bool LzEncoder::ScheduleFilter(const FilterRequest& request, uint32_t startAhead) {
  if (request.BlockLength == 0) return false;
  // Planned now, in stream order: the catalog may be shared with PPM
  // blocks that come between this one's records.
  ScheduledFilter f{FedPos + startAhead, {}, 0, 0};
  if (!Records->Plan(request, f.Plan)) return false;
  Scheduled.Push(f);
  return true;
}

// Puts a filter item before the item that covers each scheduled block start
// among the first n items (which start at WrittenPos) and writes its record,
// planned when the filter was scheduled. Returns the new count of those
// items.
int32_t LzEncoder::PlaceFilters(int32_t n) {
  uint64_t pos = WrittenPos;
  for (int32_t i = 0; i < n && NextScheduled < Scheduled.Size; i++) {
    const LzItem& item = Items[size_t(i)];
    if (item.Symbol == SYMBOL_FILTER) continue;
    uint64_t end = pos + (item.Length != 0 ? item.Length : 1);
    ScheduledFilter& f = Scheduled[size_t(NextScheduled)];
    if (f.Start < end) {
      // f.Start >= pos: every earlier item has been looked at.
      f.RecordAt = RecordBytes.Size;
      FilterRecordWriter::Emit(f.Plan, uint32_t(f.Start - pos), RecordBytes);
      f.RecordSize = RecordBytes.Size - f.RecordAt;
      Items.Add(1);
      memmove(Items.Items + i + 1, Items.Items + i, sizeof(LzItem) * size_t(Items.Size - 1 - i));
      Items[size_t(i)] = LzItem{uint32_t(NextScheduled), 0, uint16_t(SYMBOL_FILTER)};
      NextScheduled++;
      n++;
      continue;  // the same item again, for a further block starting in it
    }
    pos = end;
  }
  return n;
}

void LzEncoder::BeginEntry(bool solid) {
  AllocateFinder();
  if (!solid) ResetChain();
  Items.Truncate(0);
  PendingItems = 0;
  PendingFreq.Clear();
  SegmentFirst = 0;
  SegmentEnd = Window.StreamBase + uint64_t(Window.Avail) + uint64_t(Level.Segment);
  if (Level.Parser == PARSER_PRICED_LAZY) UpdatePrices();
  Bits = BitWriter{};
  BlockInEntry = false;
}

void LzEncoder::Feed(const uint8_t* data, size_t n, ByteBuffer& out) {
  while (n > 0) {
    // The last parse stopped PARSE_LOOKAHEAD short of the full buffer, so
    // Pos >= 2 * WINDOW_SIZE and a whole window of history survives.
    if (Window.IsFull()) SlideWindow();
    size_t taken = Window.Append(data, n);
    FedPos += taken;
    data += taken;
    n -= taken;
    switch (Level.Parser) {
      case PARSER_GREEDY:
        ParseGreedy(Window.Avail - PARSE_LOOKAHEAD, out);
        break;
      case PARSER_LAZY:
      case PARSER_PRICED_LAZY:
        Parse(Window.Avail - PARSE_LOOKAHEAD, out);
        break;
      case PARSER_OPTIMAL:
        ParseOptimal(Window.Avail - PARSE_LOOKAHEAD, false, out);
        break;
    }
  }
}

void LzEncoder::SlideWindow() {
  Window.Slide();
  switch (Level.Finder) {
    case FINDER_ROWS:
      Rows.Slide();
      break;
    case FINDER_ANCHORED_ROWS:
      Anchored.Slide();
      break;
    case FINDER_CHAINS:
      Chains.Slide();
      break;
    case FINDER_TREES:
      Trees.Slide();
      break;
  }
  Pos -= int32_t(WINDOW_SIZE);
}

void LzEncoder::ParseAll(ByteBuffer& out) {
  switch (Level.Parser) {
    case PARSER_GREEDY:
      ParseGreedy(Window.Avail, out);
      break;
    case PARSER_LAZY:
      Parse(Window.Avail, out);
      break;
    case PARSER_PRICED_LAZY:
      Parse(Window.Avail, out);
      CloseSegment(SegmentFirst, out);
      break;
    case PARSER_OPTIMAL:
      ParseOptimal(Window.Avail, true, out);
      break;
  }
}

void LzEncoder::EndBlockForSwitch(ByteBuffer& out) {
  ParseAll(out);
  if (Items.Size > 0 || TablesValid) {
    EmitBlock(Items.Size, out);
    PendingItems = 0;
    PendingFreq.Clear();
    Bits.Put(out, Codes[SYMBOL_BLOCK_END], Lengths[SYMBOL_BLOCK_END]);
    Bits.Put(out, 1, 1);  // a new block header follows at once
    Stats.BlockSplits++;
  }
  Bits.Finish(out);
  TablesValid = false;
  SegmentFirst = 0;
  SegmentEnd = Window.StreamBase + uint64_t(Window.Avail) + uint64_t(Level.Segment);
}

void LzEncoder::AddUncoded(const uint8_t* data, size_t n) {
  AllocateFinder();
  const int nice = Level.NiceLength;
  while (n > 0) {
    if (Window.IsFull()) SlideWindow();  // Pos is at the end of the data
    size_t taken = Window.Append(data, n);
    data += taken;
    n -= taken;
    const int32_t end = Window.Avail;
    switch (Level.Finder) {
      case FINDER_ROWS: {
        const int32_t hashable = Window.Avail - MATCH_ROW_HASH_BYTES + 1;
        for (int32_t p = Pos; p < end && p < hashable; p++) Rows.Insert(Window.Buffer + p, p);
        break;
      }
      case FINDER_ANCHORED_ROWS:
        Anchored.InsertUpTo(Window, end);
        break;
      case FINDER_CHAINS:
        Chains.SkipTo(Window, end, nice, Level.Depth);
        break;
      case FINDER_TREES:
        Trees.SkipTo(Window, end, nice, Level.Depth);
        break;
    }
    Pos = end;
    FedPos += taken;
    WrittenPos += taken;
  }
  HavePending = false;
  StepLeft = 0;
  SegmentFirst = Items.Size;
  SegmentEnd = Window.StreamBase + uint64_t(Window.Avail) + uint64_t(Level.Segment);
}

void LzEncoder::FinishEntry(EntryEnd end, ByteBuffer& out) {
  ParseAll(out);
  EmitBlock(Items.Size, out);
  PendingItems = 0;
  PendingFreq.Clear();
  Bits.Put(out, Codes[SYMBOL_BLOCK_END], Lengths[SYMBOL_BLOCK_END]);
  Bits.Put(out, end == END_NEW_TABLES ? 1 : 0, 2);  // 00 or 01
  if (end == END_NEW_TABLES) {
    Stats.EndsNew++;
    TablesValid = false;
  } else {
    Stats.EndsKeep++;
  }
  Bits.Finish(out);
}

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
      int32_t step = 1 + (Misses >> Level.SkipShift);
      if (step > MAX_SEARCH_STEP) step = MAX_SEARCH_STEP;
      Misses++;
      AddLiteral(buffer[Pos], out);
      Pos++;
      StepLeft = step - 1;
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

void LzEncoder::ParseOptimal(int32_t limit, bool final, ByteBuffer& out) {
  if (Level.Finder == FINDER_TREES) {
    ParseOptimalWith(Trees, limit, final, out);
  } else {
    ParseOptimalWith(Chains, limit, final, out);
  }
}

template <class Finder>
void LzEncoder::ParseOptimalWith(Finder& finder, int32_t limit, bool final, ByteBuffer& out) {
  while (Pos < limit) {
    int32_t end = Pos + Level.Segment;
    if (end > limit) {
      if (!final) return;  // only whole stretches until the input ends
      end = limit;
    }
    Parser.FindMatches(Window, finder, Pos, end, Level.NiceLength, Level.Depth);
    LzParseState state;
    memcpy(state.RecentDistances, RecentDistances, sizeof(RecentDistances));
    state.RepeatLength = RepeatLength;
    LzPrices prices;
    prices.Build(HavePriceFreq ? &PriceFreq : nullptr);
    // Without statistics the first pass only serves to price a second.
    int passes = Level.Passes < 2 && !HavePriceFreq ? 2 : Level.Passes;
    for (int pass = 1; pass < passes; pass++) {
      LzParseState trialState = state;
      Trial.Truncate(0);
      Parser.Parse(Window, Pos, end, prices, Level.NiceLength, trialState, Trial);
      LzFrequencies freq = PendingFreq;
      freq.AddItems(Trial.Items, Trial.Size);
      prices.Build(&freq);
    }
    int32_t first = Items.Size;
    Pos = Parser.Parse(Window, Pos, end, prices, Level.NiceLength, state, Items);
    memcpy(RecentDistances, state.RecentDistances, sizeof(RecentDistances));
    RepeatLength = state.RepeatLength;
    RepeatDistance = RecentDistances[0];
    CloseSegment(first, out);
  }
}

// The items from first on are a new stretch. Starts a new block before them
// when coding the collected block and the stretch with tables of their own
// is cheaper than coding both with one set; the statistics of the block
// then being collected price the next stretch.
void LzEncoder::CloseSegment(int32_t first, ByteBuffer& out) {
  LzFrequencies segment;
  segment.Clear();
  segment.AddItems(Items.Items + first, Items.Size - first);
  if (PendingItems > 0) {
    LzFrequencies merged = PendingFreq;
    merged.Add(segment);
    if (BlockBits(PendingFreq) + BlockBits(segment) < BlockBits(merged)) {
      EmitBlock(PendingItems, out);
      PendingFreq = segment;
    } else {
      PendingFreq = merged;
    }
  } else {
    PendingFreq = segment;
  }
  PendingItems = Items.Size;
  PriceFreq = PendingFreq;
  HavePriceFreq = true;
  if (PendingItems >= BlockItems) {
    EmitBlock(PendingItems, out);
    PendingItems = 0;
    PendingFreq.Clear();
  }
}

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
      int32_t step = 1 + (Misses >> Level.SkipShift);
      if (step > MAX_SEARCH_STEP) step = MAX_SEARCH_STEP;
      Misses++;
      AddLiteral(buffer[Pos], out);
      Pos++;
      StepLeft = step - 1;
      continue;
    }
    Misses = 0;
    AddMatch(Candidate{length, distance, symbol, 0}, out);
    int32_t end = Pos + length;
    InsertCovered(Rows, Pos + 1, end < hashable ? end : hashable, COVERED_INSERTS_GREEDY);
    Pos = end;
  }
}

// Rows: puts the positions first .. end - 1 that a match covers into the
// finder. Of a long match only the first and the last ends positions go in:
// a later match is most often found at the start of a repeat or where the
// repeat ends, and every insertion costs a row that is seldom in the cache.
template <class Finder>
void LzEncoder::InsertCovered(Finder& finder, int32_t first, int32_t end, int32_t ends) {
  const uint8_t* buffer = Window.Buffer;
  auto insertRange = [&](int32_t from, int32_t to) {
    for (int32_t p = from; p < to; p++) {
      if (p + ROW_INSERT_AHEAD < to) finder.Prefetch(buffer + p + ROW_INSERT_AHEAD);
      finder.Insert(buffer + p, p);
    }
  };
  if (end - first > 2 * ends) {
    insertRange(first, first + ends);
    first = end - ends;
  }
  insertRange(first, end);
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

void LzEncoder::AddLiteral(uint8_t value, ByteBuffer& out) {
  Items.Push(LzItem{0, 0, value});
  if (Level.Parser != PARSER_PRICED_LAZY && Items.Size >= BlockItems) EmitBlock(Items.Size, out);
}

void LzEncoder::AddMatch(const Candidate& match, ByteBuffer& out) {
  uint32_t d = match.Distance;
  int length = match.Length;
  int symbol = match.Symbol;
  if (symbol == SYMBOL_REPEAT_LAST) {
    // The decoder repeats RepeatLength at RepeatDistance and changes nothing.
  } else if (symbol >= SYMBOL_RECENT_FIRST) {
    for (int i = symbol - SYMBOL_RECENT_FIRST; i > 0; i--) RecentDistances[i] = RecentDistances[i - 1];
    RecentDistances[0] = d;
    RepeatLength = uint32_t(length);
    RepeatDistance = d;
  } else {
    if (length == SHORT_LENGTH) {
      symbol = SYMBOL_SHORT_FIRST + SHORT_SLOTS.Slot[d - 1];
    } else {
      symbol = SYMBOL_MATCH_FIRST + LENGTH_SLOTS.Slot[length - MATCH_CODED_MIN - LengthAdjustment(d)];
    }
    RecentDistances[3] = RecentDistances[2];
    RecentDistances[2] = RecentDistances[1];
    RecentDistances[1] = RecentDistances[0];
    RecentDistances[0] = d;
    RepeatLength = uint32_t(length);
    RepeatDistance = d;
  }
  Items.Push(LzItem{d, uint16_t(length), uint16_t(symbol)});
  if (Level.Parser != PARSER_PRICED_LAZY && Items.Size >= BlockItems) EmitBlock(Items.Size, out);
}

// Decides, for the low-offset matches of the block in order, how their low
// four bits are coded, starting from the given decoder state. Symbol 16 is
// used when this match and the next fifteen all have the last low value, and
// only when those sixteen lie inside the block, so a block never leaves a
// running repeat behind. Fails when a running repeat taken over from before
// the block would give a match the wrong low bits.
bool LzEncoder::DecideLowOffsets(int last, int repeats, uint32_t* freq) {
  int32_t count = LowValues.Size;
  LowCodes.Truncate(0);
  LowCodes.Add(count);
  const uint8_t* values = LowValues.Items;
  for (int32_t j = 0; j < count; j++) {
    int v = values[j];
    if (repeats > 0) {
      if (v != last) return false;
      repeats--;
      LowCodes[j] = LOW_CODE_REUSED;
      continue;
    }
    if (v == last && j + 16 <= count) {
      int32_t same = 1;
      while (same < 16 && values[j + same] == v) same++;
      if (same == 16) {
        LowCodes[j] = LOW_OFFSET_REPEAT;
        freq[LOW_OFFSET_REPEAT]++;
        repeats = 15;
        continue;
      }
    }
    LowCodes[j] = uint8_t(v);
    freq[v]++;
    last = v;
  }
  return true;
}

void LzEncoder::EmitBlock(int32_t n, ByteBuffer& out) {
  if (NextScheduled < Scheduled.Size) n = PlaceFilters(n);
  if (n == 0 && TablesValid) return;

  uint32_t freq[TABLE_SET_SIZE] = {};
  LowValues.Truncate(0);
  for (int32_t i = 0; i < n; i++) {
    const LzItem& item = Items[i];
    int s = item.Symbol;
    freq[s]++;
    if (s >= SYMBOL_RECENT_FIRST && s < SYMBOL_SHORT_FIRST) {
      freq[TABLE_REPEAT + LENGTH_SLOTS.Slot[item.Length - RECENT_LENGTH_MIN]]++;
    } else if (s >= SYMBOL_MATCH_FIRST) {
      int q = DistanceSlot(item.Distance - 1);
      freq[TABLE_DIST + q]++;
      if (q > LAST_PLAIN_DIST_SLOT) LowValues.Push(uint8_t((item.Distance - 1 - DIST_TABLES.Base[q]) & 15));
    }
  }
  freq[SYMBOL_BLOCK_END]++;  // every block ends with it, whichever pattern follows

  // Going on with the tables in force costs no header, if they can code
  // every symbol of the block.
  bool canKeep = false;
  uint64_t keepBits = 0;
  if (TablesValid) {
    uint32_t lowFreq[LOW_OFFSET_SYMBOLS] = {};
    canKeep = DecideLowOffsets(LastLowOffset, LowOffsetRepeats, lowFreq);
    for (int i = 0; i < TABLE_SET_SIZE && canKeep; i++) {
      uint32_t f = i >= TABLE_LOW_OFFSET && i < TABLE_REPEAT ? lowFreq[i - TABLE_LOW_OFFSET] : freq[i];
      if (f != 0 && Lengths[i] == 0) canKeep = false;
      keepBits += uint64_t(f) * Lengths[i];
    }
  }

  // New tables start with a reset low-offset state.
  DecideLowOffsets(0, 0, freq + TABLE_LOW_OFFSET);
  uint8_t lengths[TABLE_SET_SIZE];
  BuildTableSet(freq, lengths);
  HeaderPlan absolute, delta;
  PlanHeader(lengths, nullptr, absolute);
  PlanHeader(lengths, Lengths, delta);
  bool useDelta = delta.Bits < absolute.Bits;
  uint64_t newBits = useDelta ? delta.Bits : absolute.Bits;
  for (int i = 0; i < TABLE_SET_SIZE; i++) newBits += uint64_t(freq[i]) * lengths[i];
  if (TablesValid) newBits += uint64_t(Lengths[SYMBOL_BLOCK_END]) + 1 + 4;  // end symbol, "1", alignment

  if (canKeep && keepBits <= newBits) {
    uint32_t lowFreq[LOW_OFFSET_SYMBOLS] = {};
    DecideLowOffsets(LastLowOffset, LowOffsetRepeats, lowFreq);
    if (!BlockInEntry) Stats.TablesCarried++;
  } else {
    if (TablesValid) {
      Bits.Put(out, Codes[SYMBOL_BLOCK_END], Lengths[SYMBOL_BLOCK_END]);
      Bits.Put(out, 1, 1);
      Stats.BlockSplits++;
    }
    Bits.AlignToByte(out);
    WritePlan(Bits, out, useDelta ? delta : absolute, useDelta, Stats);
    if (useDelta) {
      Stats.DeltaHeaders++;
    } else {
      Stats.AbsoluteHeaders++;
    }
    memcpy(Lengths, lengths, sizeof(Lengths));
    AssignTableSetCodes(Lengths, Codes);
    LastLowOffset = 0;
    LowOffsetRepeats = 0;
    TablesValid = true;
  }
  WriteItems(n, out);
  if (NextScheduled > 0) {
    // Every placed filter lies among the items just written.
    int32_t rest = Scheduled.Size - NextScheduled;
    memmove(Scheduled.Items, Scheduled.Items + NextScheduled, sizeof(ScheduledFilter) * size_t(rest));
    Scheduled.Truncate(rest);
    NextScheduled = 0;
    RecordBytes.Truncate(0);
  }
  int32_t left = Items.Size - n;
  if (left > 0) memmove(Items.Items, Items.Items + n, sizeof(LzItem) * size_t(left));
  Items.Truncate(left);
  BlockInEntry = true;
}

void LzEncoder::WriteItems(int32_t n, ByteBuffer& out) {
  int32_t lowIndex = 0;
  for (int32_t i = 0; i < n; i++) {
    const LzItem& item = Items[i];
    int s = item.Symbol;
    Bits.Put(out, Codes[s], Lengths[s]);
    if (s == SYMBOL_FILTER) {
      const ScheduledFilter& f = Scheduled[item.Distance];
      for (int32_t k = 0; k < f.RecordSize; k++) Bits.Put(out, RecordBytes.Items[f.RecordAt + k], 8);
      Stats.FilterRecords++;
      continue;
    }
    if (s < SYMBOL_BLOCK_END) {
      Stats.Literals++;
      WrittenPos++;
      continue;
    }
    uint32_t d = item.Distance;
    int length = item.Length;
    if (s == SYMBOL_REPEAT_LAST) {
      Stats.RepeatLast++;
    } else if (s < SYMBOL_SHORT_FIRST) {
      Stats.Recent[s - SYMBOL_RECENT_FIRST]++;
      int value = length - RECENT_LENGTH_MIN;
      int slot = LENGTH_SLOTS.Slot[value];
      Bits.Put(out, Codes[TABLE_REPEAT + slot], Lengths[TABLE_REPEAT + slot]);
      if (LENGTH_BITS[slot] != 0) Bits.Put(out, uint32_t(value - LENGTH_BASE[slot]), LENGTH_BITS[slot]);
    } else if (s < SYMBOL_MATCH_FIRST) {
      Stats.ShortMatches++;
      int k = s - SYMBOL_SHORT_FIRST;
      Bits.Put(out, d - 1 - SHORT_DIST_BASE[k], SHORT_DIST_BITS[k]);
    } else {
      int slot = s - SYMBOL_MATCH_FIRST;
      int adjustment = LengthAdjustment(d);
      if (LENGTH_BITS[slot] != 0) {
        int value = length - MATCH_CODED_MIN - adjustment;
        Bits.Put(out, uint32_t(value - LENGTH_BASE[slot]), LENGTH_BITS[slot]);
      }
      int q = DistanceSlot(d - 1);
      Bits.Put(out, Codes[TABLE_DIST + q], Lengths[TABLE_DIST + q]);
      uint32_t extra = d - 1 - DIST_TABLES.Base[q];
      int extraBits = DIST_TABLES.Bits[q];
      if (q <= LAST_PLAIN_DIST_SLOT) {
        if (extraBits != 0) Bits.Put(out, extra, extraBits);
        Stats.PlainLongMatches++;
      } else {
        if (extraBits > 4) Bits.Put(out, extra >> 4, extraBits - 4);
        int code = LowCodes[lowIndex++];
        if (code == LOW_CODE_REUSED) {
          LowOffsetRepeats--;
          Stats.LowOffsetReused++;
        } else {
          Bits.Put(out, Codes[TABLE_LOW_OFFSET + code], Lengths[TABLE_LOW_OFFSET + code]);
          if (code == LOW_OFFSET_REPEAT) {
            LowOffsetRepeats = 15;
            Stats.LowOffsetRepeatCodes++;
          } else {
            LastLowOffset = code;
          }
        }
        Stats.LowOffsetMatches++;
      }
      Stats.DistSlots[q]++;
      if (adjustment == 1) Stats.LengthPlusOne++;
      if (adjustment == 2) Stats.LengthPlusTwo++;
    }
    if (length == LONGEST_MATCH) Stats.LongestMatches++;
    uint32_t target = uint32_t(WrittenPos) & WINDOW_MASK;
    uint32_t source = uint32_t(WrittenPos - d) & WINDOW_MASK;
    if (target + uint32_t(length) > WINDOW_SIZE || source + uint32_t(length) > WINDOW_SIZE) Stats.WrappedCopies++;
    WrittenPos += uint64_t(length);
  }
}
