// The levels of the LZ encoder: one table, one row per level. A row names
// the match finder and the parser the level uses and gives their effort.
//
// Match finders (each a unit of its own that owns only its tables):
//   rows           rows of the newest positions per five-byte hash (pack/row_finder.h)
//   anchored rows  the rows, plus far anchors and the two- and three-byte tables
//   chains         hash chains over four bytes (pack/chain_finder.h)
//   trees          binary trees over four-byte hashes (pack/tree_finder.h)
// Parsers (pack/lz_encoder.cpp, pack/lz_optimal.cpp):
//   greedy         the first usable match is taken whole
//   lazy           a match is held back while the next position is searched too
//   priced lazy    the same, matches weighed by the prices of the block's
//                  statistics, blocks cut where that is cheaper
//   optimal        a shortest path over prices through all matches of a stretch
//
// The builder's methods are the levels by number (PackMethod), and the
// header's method byte is METHOD_STORED + level, so a level's number is
// stored with every entry it packed.
#pragma once
#include <cstdint>

enum LzFinder : uint8_t {
  FINDER_ROWS,
  FINDER_ANCHORED_ROWS,
  FINDER_CHAINS,
  FINDER_TREES,
};

enum LzParser : uint8_t {
  PARSER_GREEDY,
  PARSER_LAZY,
  PARSER_PRICED_LAZY,
  PARSER_OPTIMAL,
};

// Effort, as each parser reads it:
// - Depth: candidates examined per search: row entries that fit the tag
//   (greedy, lazy), chain links or tree nodes (optimal).
// - GoodLength (lazy): a match this long cuts the remaining search to a
//   quarter.
// - NiceLength: a match this long ends a search; the optimal parser takes
//   such a match whole, without a search inside it.
// - LazyLength (lazy): a shorter match is held back while the next position
//   is searched too (0 takes every match at once).
// - SkipShift (greedy, lazy): searches thin out in data without matches;
//   after each 2^SkipShift failed searches in a row, one more position is
//   passed over between searches.
// - Passes (optimal): the parse runs this often over each stretch, every
//   pass pricing the next by the statistics it produced.
// - Segment (priced lazy, optimal): the stretch priced at once, in bytes.
struct LzLevel {
  const char* Name;  // as the builder's methods and kivpack call it
  LzFinder Finder;
  LzParser Parser;
  int Depth;
  int GoodLength;
  int NiceLength;
  int LazyLength;
  int SkipShift;
  int Passes;
  int32_t Segment;
};

constexpr int LZ_LEVEL_MIN = 1;
constexpr int LZ_LEVEL_FASTEST = 1;
constexpr int LZ_LEVEL_FAST = 2;
constexpr int LZ_LEVEL_NORMAL = 3;
constexpr int LZ_LEVEL_GOOD = 4;
constexpr int LZ_LEVEL_BEST = 5;
constexpr int LZ_LEVEL_MAX = 5;
// The builder's normal method.
constexpr int LZ_LEVEL_DEFAULT = LZ_LEVEL_NORMAL;

// Indexed by level - LZ_LEVEL_MIN.
inline constexpr LzLevel LZ_LEVELS[LZ_LEVEL_MAX - LZ_LEVEL_MIN + 1] = {
    // name      finder                parser              depth good nice lazy skip passes segment
    {"fastest", FINDER_ROWS,          PARSER_GREEDY,      2,    0,   32,  0,   4,   0,     0},
    {"fast",    FINDER_ANCHORED_ROWS, PARSER_LAZY,        12,   16,  48,  16,  4,   0,     0},
    {"normal",  FINDER_ANCHORED_ROWS, PARSER_PRICED_LAZY, 12,   24,  64,  24,  5,   0,     0x8000},
    {"good",    FINDER_CHAINS,        PARSER_OPTIMAL,     8,    0,   48,  0,   0,   1,     0x8000},
    {"best",    FINDER_TREES,         PARSER_OPTIMAL,     64,   0,   128, 0,   0,   2,     0x8000},
};

// The row of a level; levels outside the table are taken as the nearest
// one in it.
constexpr const LzLevel& LzLevelAt(int level) {
  return LZ_LEVELS[(level < LZ_LEVEL_MIN ? LZ_LEVEL_MIN : level > LZ_LEVEL_MAX ? LZ_LEVEL_MAX : level) - LZ_LEVEL_MIN];
}

// Which finders each parser can search.
constexpr bool LzLevelIsSound(const LzLevel& level) {
  switch (level.Parser) {
    case PARSER_GREEDY:
      return level.Finder == FINDER_ROWS;
    case PARSER_LAZY:
    case PARSER_PRICED_LAZY:
      return level.Finder == FINDER_ANCHORED_ROWS;
    case PARSER_OPTIMAL:
      return level.Finder == FINDER_CHAINS || level.Finder == FINDER_TREES;
  }
  return false;
}
