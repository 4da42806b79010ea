// Match finders over rows of recent positions (the greedy and lazy levels).
//
// Instead of chains, each hash of the next five bytes has a row of the
// newest positions, newest first, in one cache line half. An entry is
// (position + 1) << 8 | tag, where the tag is eight more bits of the hash,
// so most rows can be searched without touching the history of candidates
// that only share the row; 0 is empty. All candidates of a row can be
// loaded at once, where a chain walk waits for each link in turn.
//
// The rows are not cleared when the history is forgotten: clearing some
// megabytes of tables would cost more than a small entry takes to pack.
// The window restarts above its old data instead (MatchWindow::Restart),
// and a candidate below its Floor counts as absent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pack/match_finder.h"

constexpr int MATCH_ROW_BITS = 15;
constexpr int MATCH_ROW_WAYS = 8;
constexpr int MATCH_ROW_HASH_BYTES = 5;
constexpr int32_t ROW_INSERT_AHEAD = 4;

// The rows alone: what the greedy parse searches.
struct RowFinder {
  static constexpr size_t ROW_ENTRIES = (size_t(1) << MATCH_ROW_BITS) * MATCH_ROW_WAYS;

  uint32_t* Rows = nullptr;   // MATCH_ROW_WAYS entries per row, 64-byte aligned
  void* RowsBlock = nullptr;  // the allocation Rows lies in

  RowFinder() = default;
  RowFinder(const RowFinder&) = delete;
  RowFinder& operator=(const RowFinder&) = delete;
  ~RowFinder();

  // Running out of memory is fatal; a second call does nothing.
  void Allocate();
  void Slide();

  // The hash of the five bytes at p (eight readable): the row index in the
  // top bits, the tag in the next eight.
  static uint64_t Hash(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v >>= 64 - 8 * MATCH_ROW_HASH_BYTES;
#else
    v <<= 64 - 8 * MATCH_ROW_HASH_BYTES;
#endif
    return v * 0x9E3779B97F4A7C15ull;
  }
  uint32_t* RowOf(uint64_t hash) const { return Rows + (hash >> (64 - MATCH_ROW_BITS)) * MATCH_ROW_WAYS; }
  static uint32_t Tag(uint64_t hash) { return uint32_t(hash >> (56 - MATCH_ROW_BITS)) & 0xFF; }
  static int32_t Position(uint32_t entry) { return int32_t(entry >> 8) - 1; }
  // Puts pos at the front of its row; the oldest entry drops out.
  static void Push(uint32_t* row, int32_t pos, uint32_t tag) {
    uint32_t kept[MATCH_ROW_WAYS - 1];
    memcpy(kept, row, sizeof(kept));
    memcpy(row + 1, kept, sizeof(kept));
    row[0] = uint32_t(pos + 1) << 8 | tag;
  }
  // pos into its row; p is the window's byte at pos.
  void Insert(const uint8_t* p, int32_t pos) {
    uint64_t hash = Hash(p);
    Push(RowOf(hash), pos, Tag(hash));
  }
  void Prefetch(const uint8_t* p) const { __builtin_prefetch(RowOf(Hash(p))); }
};

// The rows hold the newest half million positions or so; farther back, the
// lazy levels find repeats through anchors: the positions whose hash has
// its three anchor bits clear (one in eight, chosen by content, so that a
// repeat has its anchors where the original had them) also go into one
// large table of the newest position per hash.
constexpr int MATCH_FAR_BITS = 19;

// The rows, the anchors and the short tables: what the lazy parses search.
struct AnchoredRowFinder {
  static constexpr size_t FAR_ENTRIES = size_t(1) << MATCH_FAR_BITS;

  RowFinder Near;
  uint32_t* Far = nullptr;  // the newest anchor per hash, entries as in rows
  ShortMatchTables Short;
  int32_t Inserted = 0;     // positions below this are in the tables (or left out for good)

  AnchoredRowFinder() = default;
  AnchoredRowFinder(const AnchoredRowFinder&) = delete;
  AnchoredRowFinder& operator=(const AnchoredRowFinder&) = delete;
  ~AnchoredRowFinder();

  void Allocate();
  // With the window's Restart: the data goes on at the window's end.
  void Restart(const MatchWindow& window) { Inserted = window.Avail; }
  void Slide();

  static bool IsAnchor(uint64_t hash) { return (hash >> 37 & 7) == 0; }
  uint32_t* FarOf(uint64_t hash) const { return Far + (hash >> (64 - MATCH_FAR_BITS)); }

  // pos into its row, its anchor entry and the two short tables; p is the
  // window's byte at pos.
  void Insert(const uint8_t* p, int32_t pos) {
    uint64_t hash = RowFinder::Hash(p);
    RowFinder::Push(Near.RowOf(hash), pos, RowFinder::Tag(hash));
    if (IsAnchor(hash)) *FarOf(hash) = uint32_t(pos + 1) << 8 | RowFinder::Tag(hash);
    Short.Insert(p, pos);
  }
  // Inserts Inserted .. end - 1 as far as their five bytes are available;
  // positions before Inserted are left out for good.
  void InsertUpTo(const MatchWindow& window, int32_t end) {
    if (end > window.Avail - MATCH_ROW_HASH_BYTES + 1) end = window.Avail - MATCH_ROW_HASH_BYTES + 1;
    const uint8_t* buffer = window.Buffer;
    for (; Inserted < end; Inserted++) {
      if (Inserted + ROW_INSERT_AHEAD < end) Near.Prefetch(buffer + Inserted + ROW_INSERT_AHEAD);
      Insert(buffer + Inserted, Inserted);
    }
  }
  void Prefetch(const uint8_t* p) const { Near.Prefetch(p); }
  // Starts loading the row a search at pos reads first.
  void PrefetchAt(const MatchWindow& window, int32_t pos) const {
    if (pos + 8 > window.Avail) return;
    Near.Prefetch(window.Buffer + pos);
  }
};
