/*
 * Allocates and slides the finders' tables. Entries hold window positions, so when the window
 * slides by WINDOW_SIZE, every entry and the anchored finder's Inserted mark move down with it.
 */
#include "pack/row_finder.h"

#include "platform/memory.h"

namespace {

// Row entries ((position + 1) << 8 | tag, 0 empty) lose one window with
// the slide; those that fall out of the buffer become empty.
void SlideEntries(uint32_t* entries, size_t n) {
  const uint32_t shift = WINDOW_SIZE << 8;
  for (size_t i = 0; i < n; i++) {
    uint32_t v = entries[i];
    // An entry above shift + 0xFF has position + 1 above WINDOW_SIZE, so its position is still at
    // least 0 after the shift. Entries with lower positions become 0.
    entries[i] = v > shift + 0xFF ? v - shift : 0;
  }
}

}  // namespace

RowFinder::~RowFinder() { Free(RowsBlock); }

void RowFinder::Allocate() {
  if (RowsBlock != nullptr) return;
  RowsBlock = match_tables::AllocOrFail(ROW_ENTRIES * sizeof(uint32_t) + 63);
  // The 63 spare bytes let Rows round up to a 64-byte boundary.
  Rows = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(RowsBlock) + 63) & ~uintptr_t(63));
  memset(Rows, 0, ROW_ENTRIES * sizeof(uint32_t));
}

void RowFinder::Slide() { SlideEntries(Rows, ROW_ENTRIES); }

AnchoredRowFinder::~AnchoredRowFinder() { Free(Far); }

void AnchoredRowFinder::Allocate() {
  if (Far != nullptr) return;
  Near.Allocate();
  Far = static_cast<uint32_t*>(match_tables::AllocOrFail(FAR_ENTRIES * sizeof(uint32_t)));
  memset(Far, 0, FAR_ENTRIES * sizeof(uint32_t));
  Short.Allocate();
  Inserted = 0;
}

void AnchoredRowFinder::Slide() {
  Near.Slide();
  SlideEntries(Far, FAR_ENTRIES);
  Short.Slide();
  Inserted -= int32_t(WINDOW_SIZE);
}
