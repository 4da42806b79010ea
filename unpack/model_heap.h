// The memory of the PPM context model: one block of 1..256 MB holding a text
// area that grows from the bottom, state arrays that grow upwards from the
// middle and contexts that grow downwards from the top, with 38 free lists
// of blocks counted in 12-byte units.
//
// When an allocation fails the model starts again from scratch, so the
// moment memory runs out is part of the decoded result: encoder and decoder
// must run this allocator step for step alike (unit size, region bounds,
// size classes, free-list order, splits and merges). Addresses themselves
// do not matter, only their order.
//
// References are 32-bit offsets from the start of the block. They compare in
// address order, and 0 stands for "none": offset 0 is the first text byte,
// which no reference ever names (a text reference points behind a written
// byte, so it is at least 1; units lie above the text area, which keeps at
// least one byte below them). "None" thus compares below every reference,
// and the model's "at or below TextPos" tests treat it as a text reference.
#pragma once
#include <cstdint>
#include <cstring>

#include "common/checks.h"

constexpr uint32_t UNIT_BYTES = 12;
constexpr int HEAP_CLASSES = 38;
// The largest block of a size class, in units.
constexpr uint32_t HEAP_MAX_UNITS = 128;

using HeapRef = uint32_t;
constexpr HeapRef HEAP_NONE = 0;

struct ModelHeap {
  ModelHeap();
  ~ModelHeap();
  ModelHeap(const ModelHeap&) = delete;
  ModelHeap& operator=(const ModelHeap&) = delete;

  // Allocates mb MB (keeps the block when it has that size already). The
  // block is not cleared: only what the model writes is ever read. Running
  // out of memory is fatal.
  void Start(uint32_t mb);
  void Stop();
  // Empties the heap: all text and units free.
  void Reset();

  HeapRef TakeContextUnit();
  HeapRef TakeUnits(uint32_t n);
  // A block of n units that must hold n + 1: the same block while the size
  // class allows, otherwise a new one with the content copied (none when
  // memory is out; the old block is kept then).
  HeapRef GrowBlock(HeapRef block, uint32_t n);
  HeapRef ShrinkBlock(HeapRef block, uint32_t oldN, uint32_t newN);
  void ReleaseBlock(HeapRef block, uint32_t n) {
    KIV_ASSERT(HoldsBlock(block, n));
    Push(block, UnitsClass[n - 1]);
  }

  // A copy of everything (tables, positions and the used parts of the
  // block) into other, which gets a block of the same size. For trying a
  // stretch of data and going back; false when other's block cannot be had.
  bool CopyTo(ModelHeap& other) const;

  uint8_t* At(HeapRef r) const { return Base + r; }

  uint8_t* Base = nullptr;
  uint32_t HeapSize = 0;   // bytes requested; 0 without a block
  uint32_t HeapLimit = 0;  // (HeapSize / 12) * 12: the highest offset a unit may start at
  uint32_t TextPos = 0;
  uint32_t UnitsBase = 0;
  uint32_t ArrayFront = 0;
  uint32_t ContextFront = 0;
  uint32_t UnitsEnd = 0;   // upper end of the unit area (HeapSize)
  HeapRef FreeLists[HEAP_CLASSES];
  uint32_t MergeCountdown = 0;
  uint8_t ClassUnits[HEAP_CLASSES];
  uint8_t UnitsClass[HEAP_MAX_UNITS];

  // Test hook: how many blocks were taken from the top of the text area.
  uint64_t TextUnitsTaken = 0;

 private:
  void Push(HeapRef block, uint32_t cls) {
    memcpy(Base + block, &FreeLists[cls], 4);
    FreeLists[cls] = block;
  }
  HeapRef Pop(uint32_t cls) {
    HeapRef block = FreeLists[cls];
    memcpy(&FreeLists[cls], Base + block, 4);
    // The next pop of this class reads the new head's link (and its
    // taker writes there): its load starts now, long before.
    __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(Base) + FreeLists[cls]));
    return block;
  }
  // A block of n units (1 <= n <= HEAP_MAX_UNITS) that lies in the heap.
  bool HoldsBlock(HeapRef block, uint32_t n) const {
    return block != HEAP_NONE && n >= 1 && n <= HEAP_MAX_UNITS && block < UnitsEnd &&
           n * UNIT_BYTES <= UnitsEnd - block;
  }
  HeapRef AllocSlow(uint32_t cls);
  void SplitTail(HeapRef block, uint32_t oldClass, uint32_t newClass);
  void MergeFree();
  void FillTables();
};
