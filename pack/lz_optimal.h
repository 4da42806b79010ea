// Price-based parsing for the stronger LZ levels.
//
// The matches of a stretch of input are found first (binary trees or hash
// chains over the whole window, as the level says) and kept; the parse then runs over them once or more with
// bit prices taken from the statistics of the block being collected. Within
// the stretch it is a shortest-path search: every position is a node, every
// literal, match and repeated distance an edge priced in sixteenths of a
// bit, and the state the decoder would have (recent distances, the repeat
// match) travels along the cheapest path into each node.
#pragma once
#include <cstdint>

#include "pack/lz_codes.h"
#include "pack/match_finder.h"
#include "platform/memory.h"

// One parsed item. Symbol is the main-table symbol; Length is the copied
// length of a match (0 for a literal); Distance is the match distance.
struct LzItem {
  uint32_t Distance;
  uint16_t Length;
  uint16_t Symbol;
};

constexpr int PRICE_BITS = 4;  // prices count 1/16 bits
constexpr uint32_t PRICE_ONE_BIT = 1u << PRICE_BITS;

// Symbol counts in table-set order (main, distance, low offset, repeat
// length), as the block's tables will see them.
struct LzFrequencies {
  uint32_t Count[TABLE_SET_SIZE];
  void Clear();
  void Add(const LzFrequencies& other);
  void AddItems(const LzItem* items, int32_t n);
  uint64_t Total(int first, int count) const;
};

// Prices of everything the parser chooses between, in 1/16 bits, code and
// extra bits together.
struct LzPrices {
  uint32_t Literal[256];
  uint32_t RepeatLast;
  uint32_t Recent[4];
  uint32_t RecentLength[256];  // by length - RECENT_LENGTH_MIN
  uint32_t ShortMatch[256];    // by distance - 1
  uint32_t MatchLength[256];   // by coded length value (length - MATCH_CODED_MIN - adjustment)
  uint32_t DistSlot[DIST_SYMBOLS];  // slot code and the extra bits written as they are
  uint32_t LowOffset[16];

  // From the symbol counts of a block; symbols not seen yet are priced as
  // rare rather than impossible. Without counts: rough typical prices.
  void Build(const LzFrequencies* freq);

  uint32_t Distance(uint32_t distance) const {
    int q = DistanceSlot(distance - 1);
    uint32_t price = DistSlot[q];
    if (q > LAST_PLAIN_DIST_SLOT) price += LowOffset[(distance - 1 - DIST_TABLES.Base[q]) & 15];
    return price;
  }
};

// The decoder state the parse steers by.
struct LzParseState {
  uint32_t RecentDistances[4];
  uint32_t RepeatLength;  // the repeat match's distance is always RecentDistances[0]
};

// Applies one item to the state as the decoder does.
void ApplyItem(LzParseState& state, const LzItem& item);

class OptimalParser {
 public:
  OptimalParser() = default;
  OptimalParser(const OptimalParser&) = delete;
  OptimalParser& operator=(const OptimalParser&) = delete;
  ~OptimalParser();

  // Inserts the positions from the finder's insert cursor up to to and
  // keeps the matches of those in [from, to). Within a match of niceLength
  // bytes or more, positions are inserted without a search: the parse takes
  // such matches whole. Finder is a ChainFinder or a TreeFinder.
  template <class Finder>
  void FindMatches(const MatchWindow& window, Finder& finder, int32_t from, int32_t to, int niceLength, int depth);

  // Parses the positions [from, to) of the last FindMatches (from may lie
  // beyond its start after a match that crossed into the stretch). Items go
  // to out and state follows them. Returns the position after the last
  // item, at least to.
  int32_t Parse(const MatchWindow& window, int32_t from, int32_t to, const LzPrices& prices, int niceLength,
                LzParseState& state, GrowableArray<LzItem>& out);

 private:
  struct Node {
    uint32_t Price;
    int32_t From;  // node the item into this one starts at
    LzItem Item;
    LzParseState State;  // valid once the node is reached by the walk
  };

  int32_t Base = 0;               // window position of the first kept position
  GrowableArray<uint32_t> First;  // per kept position: its first pair; one more entry closes the list
  GrowableArray<MatchPair> Pairs;
  Node* Nodes = nullptr;
};
