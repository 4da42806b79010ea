/*
 * Carves the model's block into size-classed units. Reset puts text in roughly the lowest eighth
 * and the unit area above it, where arrays grow up from ArrayFront and context units grow down
 * from ContextFront. An allocation tries its class's free list, then the gap between the two
 * fronts, then AllocSlow. AllocSlow merges all free blocks once its countdown has run out,
 * otherwise splits a larger free block, otherwise takes units from the top of the text area. Start
 * must be followed by Reset before any allocation.
 */
#include "unpack/model_heap.h"

#include "common/endian.h"
#include "platform/memory.h"

namespace {

// A free block during a merge: stamp, units, and its neighbours in the list
// of blocks being merged.
constexpr uint16_t MERGE_STAMP = 0xFFFF;

}  // namespace

// The size-class tables are filled once here and never change; CopyTo relies on that and does not
// copy them.
ModelHeap::ModelHeap() {
  memset(FreeLists, 0, sizeof(FreeLists));
  FillTables();
}

ModelHeap::~ModelHeap() { Stop(); }

void ModelHeap::FillTables() {
  // 1, 2, 3, 4, then 6..12 by 2, 15..24 by 3, 28..128 by 4.
  uint32_t units = 1;
  int i = 0;
  for (; i < 4; i++, units += 1) ClassUnits[i] = uint8_t(units);
  // Each loop leaves units one step past its last class, and the increment moves it to the next
  // series' start: after 4 it is 5, so the next series starts at 6. The last series ends exactly
  // at 128, with index 37.
  for (units++; i < 8; i++, units += 2) ClassUnits[i] = uint8_t(units);
  for (units++; i < 12; i++, units += 3) ClassUnits[i] = uint8_t(units);
  for (units++; i < HEAP_CLASSES; i++, units += 4) ClassUnits[i] = uint8_t(units);
  int cls = 0;
  // UnitsClass[n - 1] is the smallest class holding n units. The class sizes only grow, so one
  // step of cls per n suffices; n = 5 maps to class 4, which holds 6 units.
  for (uint32_t n = 1; n <= HEAP_MAX_UNITS; n++) {
    if (ClassUnits[cls] < n) cls++;
    UnitsClass[n - 1] = uint8_t(cls);
  }
}

namespace {

// One unit more than the unit area needs: the merge looks at the stamp just
// behind the last unit.
size_t BlockBytes(uint32_t heapSize) { return size_t(heapSize / UNIT_BYTES) * UNIT_BYTES + UNIT_BYTES; }

}  // namespace

void ModelHeap::Start(uint32_t mb) {
  uint32_t n = mb << 20;
  if (n == HeapSize) return;
  Stop();
  Base = static_cast<uint8_t*>(AllocLarge(BlockBytes(n)));
  if (Base == nullptr) FailOutOfMemory();
  HeapLimit = (n / UNIT_BYTES) * UNIT_BYTES;
  HeapSize = n;
}

void ModelHeap::Stop() {
  if (HeapSize != 0) {
    FreeLarge(Base, BlockBytes(HeapSize));
    HeapSize = 0;
    Base = nullptr;
  }
}

void ModelHeap::Reset() {
  memset(FreeLists, 0, sizeof(FreeLists));
  TextPos = 0;
  // With 1 MB: 1048576 / 8 / 12 = 10922, times 7 is 76454 units or 917448 bytes for units, leaving
  // 131128 bytes for text.
  uint32_t size2 = UNIT_BYTES * ((HeapSize / 8 / UNIT_BYTES) * 7);
  uint32_t size1 = HeapSize - size2;
  UnitsBase = ArrayFront = size1;
  ContextFront = UnitsEnd = ArrayFront + size2;
  // Never a merge stamp behind the last unit (the block is not cleared).
  StoreLe16(Base + UnitsEnd, 0);
  // A countdown of zero makes the first slow allocation merge.
  MergeCountdown = 0;
}

HeapRef ModelHeap::TakeContextUnit() {
  if (ContextFront != ArrayFront) {
    ContextFront -= UNIT_BYTES;
    return ContextFront;
  }
  if (FreeLists[0] != HEAP_NONE) return Pop(0);
  return AllocSlow(0);
}

HeapRef ModelHeap::TakeUnits(uint32_t n) {
  uint32_t cls = UnitsClass[n - 1];
  if (FreeLists[cls] != HEAP_NONE) return Pop(cls);
  uint32_t bytes = ClassUnits[cls] * UNIT_BYTES;
  if (ContextFront - ArrayFront >= bytes) {
    HeapRef block = ArrayFront;
    ArrayFront += bytes;
    return block;
  }
  return AllocSlow(cls);
}

HeapRef ModelHeap::AllocSlow(uint32_t cls) {
  // The countdown restarts at 255 after a merge. It is at least 1 when the decrement below is
  // reached, so it never wraps.
  if (MergeCountdown == 0) {
    MergeCountdown = 255;
    MergeFree();
    if (FreeLists[cls] != HEAP_NONE) return Pop(cls);
  }
  for (uint32_t j = cls + 1; j < HEAP_CLASSES; j++) {
    if (FreeLists[j] != HEAP_NONE) {
      HeapRef block = Pop(j);
      SplitTail(block, j, cls);
      return block;
    }
  }
  MergeCountdown--;
  uint32_t bytes = ClassUnits[cls] * UNIT_BYTES;
  // The strict comparison keeps at least one text byte below the units.
  if (UnitsBase - TextPos > bytes) {
    UnitsBase -= bytes;
    TextUnitsTaken++;
    return UnitsBase;
  }
  return HEAP_NONE;
}

void ModelHeap::SplitTail(HeapRef block, uint32_t oldClass, uint32_t newClass) {
  // d is at least 1 since the old class is larger. Example: old 28 units, new 15, so d = 13. Class
  // 8 holds 15 rather than 13, so 12 units go to class 7 and the last unit to class 0.
  uint32_t d = ClassUnits[oldClass] - ClassUnits[newClass];
  HeapRef p = block + ClassUnits[newClass] * UNIT_BYTES;
  uint32_t c = UnitsClass[d - 1];
  if (ClassUnits[c] != d) {
    c--;
    Push(p, c);
    p += ClassUnits[c] * UNIT_BYTES;
    d -= ClassUnits[c];
  }
  Push(p, UnitsClass[d - 1]);
}

HeapRef ModelHeap::GrowBlock(HeapRef block, uint32_t n) {
  KIV_ASSERT(HoldsBlock(block, n) && n < HEAP_MAX_UNITS);
  uint32_t i0 = UnitsClass[n - 1];
  uint32_t i1 = UnitsClass[n];
  if (i0 == i1) return block;
  HeapRef grown = TakeUnits(n + 1);
  if (grown != HEAP_NONE) {
    memcpy(Base + grown, Base + block, n * UNIT_BYTES);
    Push(block, i0);
  }
  return grown;
}

HeapRef ModelHeap::ShrinkBlock(HeapRef block, uint32_t oldN, uint32_t newN) {
  KIV_ASSERT(HoldsBlock(block, oldN) && newN >= 1 && newN <= oldN);
  uint32_t i0 = UnitsClass[oldN - 1];
  uint32_t i1 = UnitsClass[newN - 1];
  if (i0 == i1) return block;
  // A shrink moves only into a free block of the smaller class; otherwise the tail is split off in
  // place.
  if (FreeLists[i1] != HEAP_NONE) {
    HeapRef shrunk = Pop(i1);
    memcpy(Base + shrunk, Base + block, newN * UNIT_BYTES);
    Push(block, i0);
    return shrunk;
  }
  SplitTail(block, i0, i1);
  return block;
}

// Free blocks become merge records: stamp (u16) at 0, units (u16) at 2,
// next at 4, previous at 8. The list is circular through a sentinel that
// lives outside the heap (HEAP_NONE stands for it).
void ModelHeap::MergeFree() {
  // Zeroing the stamp's low byte at ArrayFront stops a free block ending there from absorbing the
  // gap.
  if (ArrayFront != ContextFront) Base[ArrayFront] = 0;

  // The sentinel's links live in these two locals, and the lambdas route HEAP_NONE to them.
  HeapRef headNext = HEAP_NONE, headPrev = HEAP_NONE;
  auto next = [&](HeapRef r) { return r == HEAP_NONE ? headNext : LoadLe32(Base + r + 4); };
  auto setNext = [&](HeapRef r, HeapRef v) {
    if (r == HEAP_NONE)
      headNext = v;
    else
      StoreLe32(Base + r + 4, v);
  };
  auto setPrev = [&](HeapRef r, HeapRef v) {
    if (r == HEAP_NONE)
      headPrev = v;
    else
      StoreLe32(Base + r + 8, v);
  };
  auto prev = [&](HeapRef r) { return r == HEAP_NONE ? headPrev : LoadLe32(Base + r + 8); };
  auto unlink = [&](HeapRef r) {
    HeapRef n = next(r), p = prev(r);
    setNext(p, n);
    setPrev(n, p);
  };

  for (uint32_t i = 0; i < HEAP_CLASSES; i++) {
    while (FreeLists[i] != HEAP_NONE) {
      // Front insertion reverses the popping order; this fixes the merge order both sides must
      // share.
      HeapRef b = Pop(i);
      // Insert right after the sentinel.
      HeapRef first = headNext;
      StoreLe32(Base + b + 4, first);
      StoreLe32(Base + b + 8, HEAP_NONE);
      setPrev(first, b);
      headNext = b;
      StoreLe16(Base + b, MERGE_STAMP);
      StoreLe16(Base + b + 2, ClassUnits[i]);
    }
  }

  for (HeapRef p = headNext; p != HEAP_NONE; p = next(p)) {
    for (;;) {
      uint32_t units = LoadLe16(Base + p + 2);
      HeapRef after = p + units * UNIT_BYTES;
      // A neighbour starting with the stamp is a free record. It is absorbed only while the total
      // still fits the 16-bit count.
      if (LoadLe16(Base + after) != MERGE_STAMP) break;
      uint32_t more = LoadLe16(Base + after + 2);
      if (units + more >= 0x10000) break;
      unlink(after);
      StoreLe16(Base + p + 2, uint16_t(units + more));
    }
  }

  while (headNext != HEAP_NONE) {
    HeapRef p = headNext;
    unlink(p);
    uint32_t s = LoadLe16(Base + p + 2);
    // 300 units give two 128-unit blocks and 44, an exact class.
    while (s > HEAP_MAX_UNITS) {
      Push(p, HEAP_CLASSES - 1);
      s -= HEAP_MAX_UNITS;
      p += HEAP_MAX_UNITS * UNIT_BYTES;
    }
    uint32_t i = UnitsClass[s - 1];
    // An in-between size becomes the largest class below it plus a tail of at most 4 units, whose
    // class index is its size minus one; 13 units give 12 at p and 1 at the end.
    if (ClassUnits[i] != s) {
      i--;
      uint32_t k = s - ClassUnits[i];
      Push(p + (s - k) * UNIT_BYTES, k - 1);
    }
    Push(p, i);
  }
}

bool ModelHeap::CopyTo(ModelHeap& other) const {
  // If the allocation fails, other is left stopped with HeapSize 0.
  if (other.HeapSize != HeapSize) {
    other.Stop();
    if (HeapSize == 0) return true;
    other.Base = static_cast<uint8_t*>(AllocLarge(BlockBytes(HeapSize)));
    if (other.Base == nullptr) return false;
    other.HeapSize = HeapSize;
    other.HeapLimit = HeapLimit;
  }
  if (HeapSize == 0) return true;
  // Every block ever handed out lies in these three ranges, including units taken from the text
  // top below the old UnitsBase. So the free-list links travel with them.
  memcpy(other.Base, Base, TextPos);
  memcpy(other.Base + UnitsBase, Base + UnitsBase, ArrayFront - UnitsBase);
  // The stamp behind the last array: the merge zeroes it when it needs it.
  memcpy(other.Base + ContextFront, Base + ContextFront, UnitsEnd - ContextFront + 2);
  other.TextPos = TextPos;
  other.UnitsBase = UnitsBase;
  other.ArrayFront = ArrayFront;
  other.ContextFront = ContextFront;
  other.UnitsEnd = UnitsEnd;
  memcpy(other.FreeLists, FreeLists, sizeof(FreeLists));
  other.MergeCountdown = MergeCountdown;
  other.TextUnitsTaken = TextUnitsTaken;
  return true;
}
