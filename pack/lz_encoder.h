// Method-29 LZ encoder: turns the data of archive entries into LZ blocks
// with Huffman tables, in the exact stream form the unpacker reads.
//
// One LzEncoder serves a chain of entries. A non-solid entry starts from
// scratch, like the decoder's non-solid reset; a solid entry continues the
// window, the recent distances, the repeat match, the low-offset state and
// the table set of the previous one, which the encoder mirrors item by item
// so that both sides stay in step.
//
// Every entry's packed data is a whole number of bytes: its last block ends
// with the end-of-block symbol and one of two end patterns, "00" (a following
// solid entry goes on with the current tables) or "01" (it starts with a
// table header).
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/bit_writer.h"
#include "pack/chain_finder.h"
#include "pack/filter_record.h"
#include "pack/lz_codes.h"
#include "pack/lz_levels.h"
#include "pack/lz_optimal.h"
#include "pack/match_finder.h"
#include "pack/row_finder.h"
#include "pack/tree_finder.h"
#include "platform/memory.h"

enum EntryEnd : uint8_t {
  END_KEEP_TABLES,  // pattern 00
  END_NEW_TABLES,   // pattern 01
};

// What the encoder has written, counted as it is written (cumulative until
// the caller clears it).
struct LzStats {
  uint64_t Literals = 0;
  uint64_t RepeatLast = 0;           // symbol 258
  uint64_t Recent[4] = {};           // symbols 259..262
  uint64_t ShortMatches = 0;         // symbols 263..270
  uint64_t PlainLongMatches = 0;     // match symbols with distance slots 0..9
  uint64_t LowOffsetMatches = 0;     // match symbols with slots above 9
  uint64_t LowOffsetRepeatCodes = 0; // low-offset symbol 16
  uint64_t LowOffsetReused = 0;      // low bits taken from a running repeat
  uint64_t LengthPlusOne = 0;        // LONG_DISTANCE_1 <= distance < LONG_DISTANCE_2
  uint64_t LengthPlusTwo = 0;        // distance >= LONG_DISTANCE_2
  uint64_t LongestMatches = 0;       // matches of LONGEST_MATCH bytes
  uint64_t DistSlots[DIST_SYMBOLS] = {};
  uint64_t WrappedCopies = 0;        // copies whose source or target crosses the window end
  uint64_t AbsoluteHeaders = 0;
  uint64_t DeltaHeaders = 0;
  uint64_t HeaderRunCodes[4] = {};   // length codes 16..19 in table headers
  uint64_t HeaderZeroRuns = 0;       // zero runs among the 20 length-code lengths
  uint64_t BlockSplits = 0;          // end-of-block with pattern 1
  uint64_t TablesCarried = 0;        // blocks of a solid entry coded with the previous entry's tables
  uint64_t EndsKeep = 0;             // end pattern 00
  uint64_t EndsNew = 0;              // end pattern 01
  uint64_t FilterRecords = 0;        // symbol 257 with its record
};

// Items per block before the encoder considers new tables (the lazy
// levels), the most items of one block (the price-based levels, which
// otherwise start a block where the statistics change).
constexpr int32_t DEFAULT_BLOCK_ITEMS = 0x20000;

class LzEncoder {
 public:
  // A level of the table (pack/lz_levels.h); outside it the nearest one.
  explicit LzEncoder(int level = LZ_LEVEL_DEFAULT);
  // A row of one's own (tuning); one the encoder cannot run (a parser that
  // cannot search the finder, a stretch missing or beyond the window's
  // margin) is replaced by the default level.
  explicit LzEncoder(const LzLevel& level);
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;
  ~LzEncoder() = default;

  // One whole entry: BeginEntry, Feed, FinishEntry. The packed bytes are
  // appended to out.
  void EncodeEntry(const uint8_t* data, size_t n, bool solid, EntryEnd end, ByteBuffer& out);

  // The same in pieces, for data that arrives in parts. Feed appends the
  // packed bytes completed so far; the caller may take them out of out
  // between calls.
  void BeginEntry(bool solid);
  void Feed(const uint8_t* data, size_t n, ByteBuffer& out);
  void FinishEntry(EntryEnd end, ByteBuffer& out);

  // Schedules a filter over the block that starts startAhead bytes after
  // the data fed so far (and lies within the entry); the caller then feeds
  // the block in its forward-transformed form. The record goes out just
  // before the item that covers the block's first byte, so the decoder
  // meets it less than one match ahead of the block. Filters are scheduled
  // in the order of their blocks, which do not overlap. False for a type
  // without standard code: the block must then be fed as it is.
  bool ScheduleFilter(const FilterRequest& request, uint32_t startAhead = 0);
  // The program catalog to plan records with, shared with the PPM blocks
  // of the same stream (the decoder has one catalog for both); null: the
  // encoder's own.
  void UseRecordWriter(FilterRecordWriter* shared) { Records = shared != nullptr ? shared : &OwnRecords; }
  // For streams that mix LZ with PPM blocks (pack/stream_encoder.h):
  // Writes everything fed so far and ends the LZ block with the pattern
  // "a new block header follows" (nothing when no LZ block is open); the
  // output is then at a byte boundary, where a PPM block header may start.
  // The next LZ data starts with a table header.
  void EndBlockForSwitch(ByteBuffer& out);
  // Bytes the decoder's window gets from a PPM block: they enter the window
  // and the match finder, so that later matches may refer to them, without
  // being coded. Call with nothing fed and not yet written (at the start of
  // an entry or after EndBlockForSwitch). The recent distances and the
  // repeat match stay as they are, as in the decoder.
  void AddUncoded(const uint8_t* data, size_t n);

  LzStats Stats;
  // Items per block; tests lower it to force table changes inside an entry.
  int32_t BlockItems = DEFAULT_BLOCK_ITEMS;

 private:
  struct Candidate {
    int32_t Length;     // 0: none
    uint32_t Distance;
    int32_t Symbol;     // SYMBOL_REPEAT_LAST, a recent-distance symbol, or -1 for a new distance
    int32_t Gain;       // estimated saving against literals: bits, 1/16 bits in priced levels
  };

  void AllocateFinder();
  void ResetChain();
  void SlideWindow();
  void ParseAll(ByteBuffer& out);
  void Parse(int32_t limit, ByteBuffer& out);
  void ParseGreedy(int32_t limit, ByteBuffer& out);
  template <class Finder>
  void InsertCovered(Finder& finder, int32_t first, int32_t end, int32_t ends);
  void ParseOptimal(int32_t limit, bool final, ByteBuffer& out);
  template <class Finder>
  void ParseOptimalWith(Finder& finder, int32_t limit, bool final, ByteBuffer& out);
  void CloseSegment(int32_t first, ByteBuffer& out);
  void UpdatePrices();
  Candidate FindBest(int32_t pos, int depth);
  void AddLiteral(uint8_t value, ByteBuffer& out);
  void AddMiss(ByteBuffer& out);
  void AddMatch(const Candidate& match, ByteBuffer& out);
  // Writes the first n collected items as a block and keeps the rest.
  void EmitBlock(int32_t n, ByteBuffer& out);
  bool DecideLowOffsets(int last, int repeats, uint32_t* freq);
  void WriteItems(int32_t n, ByteBuffer& out);
  int32_t PlaceFilters(int32_t n);

  struct ScheduledFilter {
    uint64_t Start;  // stream offset since the reset
    FilterRecordPlan Plan;
    int32_t RecordAt;  // in RecordBytes, once placed
    int32_t RecordSize;
  };

  LzLevel Level;
  MatchWindow Window;
  // The finder the level names; the others stay unallocated.
  RowFinder Rows;
  AnchoredRowFinder Anchored;
  ChainFinder Chains;
  TreeFinder Trees;
  int32_t Pos = 0;           // next position to parse
  bool HavePending = false;  // lazy evaluation found Pending at Pos
  int32_t Misses = 0;        // failed searches since the last match
  int32_t StepLeft = 0;      // positions still to pass over after a failed search
  Candidate Pending{};
  bool BlockInEntry = false;  // a block of this entry has been written

  // The decoder's state as of the items parsed so far.
  uint32_t RecentDistances[4] = {};
  uint32_t RepeatLength = 0;
  uint32_t RepeatDistance = 0;
  // The decoder's state as of the items written so far.
  int LastLowOffset = 0;
  int LowOffsetRepeats = 0;
  bool TablesValid = false;
  uint8_t Lengths[TABLE_SET_SIZE] = {};  // the table set in force (the decoder's PrevLengths)
  uint16_t Codes[TABLE_SET_SIZE] = {};
  uint64_t WrittenPos = 0;  // stream offset of the next written item since the reset

  GrowableArray<LzItem> Items;     // the block being collected (price-based levels: and the last stretch)
  // Price-based levels: the parser, the counts of the block being collected
  // (its first PendingItems items) and those the prices come from.
  OptimalParser Parser;
  LzFrequencies PendingFreq;
  int32_t PendingItems = 0;
  LzFrequencies PriceFreq;
  bool HavePriceFreq = false;
  GrowableArray<LzItem> Trial;  // items of a pass whose result only sets prices
  // Priced lazy levels: the stretch being parsed and the prices in force.
  int32_t SegmentFirst = 0;  // its first item
  uint64_t SegmentEnd = 0;   // stream offset where it ends
  LzPrices Prices;
  int LiteralPrice = 0;
  GrowableArray<uint8_t> LowCodes; // per low-offset match of the block: 0..15, 16, or LOW_CODE_REUSED
  GrowableArray<uint8_t> LowValues;
  BitWriter Bits;

  // Filters: those scheduled, the first not yet placed among the items,
  // the record bytes of the placed ones, the decoder's program catalog.
  uint64_t FedPos = 0;  // stream offset of the next byte fed since the reset
  GrowableArray<ScheduledFilter> Scheduled;
  int32_t NextScheduled = 0;
  ByteBuffer RecordBytes;
  FilterRecordWriter OwnRecords;
  // The decoder's catalog as of the filters scheduled so far: the
  // encoder's own, or one it shares with the coder of other blocks.
  FilterRecordWriter* Records = &OwnRecords;
};
