// The LZ encoder's block writer: where a block ends, its Huffman tables and
// their header (absolute or delta form, or none when the tables in force
// serve), the filter records placed among its items, the low-offset codes,
// and the items' bits.
//
// The tables written and the low-offset state mirror the decoder's after
// each block, so that a solid entry or the next block may go on with them.
#include "pack/lz_encoder.h"

#include "pack/huffman_builder.h"

namespace {

// Low-offset decision of a match whose low bits come from a running repeat
// (no symbol is written).
constexpr uint8_t LOW_CODE_REUSED = 17;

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
