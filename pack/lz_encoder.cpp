// The LZ encoder's driver: levels, entries, the window and its finder, the
// filter schedule, and handing the fed data to the level's parser
// (pack/lz_parse_*.cpp). Blocks and tables are written by
// pack/lz_block_writer.cpp.
#include "pack/lz_encoder.h"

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
