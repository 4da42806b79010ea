// What the lazy and the greedy parsers share: the widest step between
// searches, adding an item to the block being collected (which mirrors the
// decoder's recent distances and repeat match as the item is added), the
// literal and the step after a failed search, and putting the positions a
// match covers into a row finder.
//
// Included only by the parsers' own files: the steps are inline because
// they run once per item.
#pragma once
#include "pack/lz_encoder.h"

// The widest step between searches in data without matches. Passed-over
// positions still enter the chains, so later data can match them.
constexpr int32_t MAX_SEARCH_STEP = 32;

inline void LzEncoder::AddLiteral(uint8_t value, ByteBuffer& out) {
  Items.Push(LzItem{0, 0, value});
  if (Level.Parser != PARSER_PRICED_LAZY && Items.Size >= BlockItems) EmitBlock(Items.Size, out);
}

// A search found nothing at Pos: its byte goes out as a literal, and the
// positions after it are passed over, the more the longer searches fail.
inline void LzEncoder::AddMiss(ByteBuffer& out) {
  int32_t step = 1 + (Misses >> Level.SkipShift);
  if (step > MAX_SEARCH_STEP) step = MAX_SEARCH_STEP;
  Misses++;
  AddLiteral(Window.Buffer[Pos], out);
  Pos++;
  StepLeft = step - 1;
}

inline void LzEncoder::AddMatch(const Candidate& match, ByteBuffer& out) {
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

// Rows: puts the positions first .. end - 1 that a match covers into the
// finder. Of a long match only the first and the last ends positions go in:
// a later match is most often found at the start of a repeat or where the
// repeat ends, and every insertion costs a row that is seldom in the cache.
template <class Finder>
inline void LzEncoder::InsertCovered(Finder& finder, int32_t first, int32_t end, int32_t ends) {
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
