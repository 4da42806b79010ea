// The model heap's allocator: region bounds, size classes, splits, merges
// and taking units from the text area. The model restarts when the heap
// runs out, so these decisions are part of the decoded result.
#include <gtest/gtest.h>

#include "unpack/model_heap.h"

namespace {

// A heap of mb MB, reset, with the free gap closed so that every
// allocation goes through the free lists (and the slow path).
struct Heap {
  ModelHeap H;
  explicit Heap(uint32_t mb = 1) {
    H.Start(mb);
    H.Reset();
  }
  void CloseGap() { H.ArrayFront = H.ContextFront; }
};

TEST(ModelHeap, OneMegabyteRegions) {
  Heap heap;
  ModelHeap& h = heap.H;
  EXPECT_EQ(h.HeapSize, 1u << 20);
  // 12 * ((2^20 / 8 / 12) * 7) bytes of units, the rest is text.
  EXPECT_EQ(h.UnitsBase, 131128u);
  EXPECT_EQ(h.ContextFront - h.UnitsBase, 917448u);
  EXPECT_EQ((h.ContextFront - h.UnitsBase) / UNIT_BYTES, 76454u);
  EXPECT_EQ(h.HeapLimit + UNIT_BYTES, 1048584u);  // the size of the block allocated
  EXPECT_EQ(h.TextPos, 0u);
}

#if defined(KIV_CHECKS)
// A block handed back must be one the heap can hold: a reference of none,
// or one whose units reach past the unit area, is caught where it is made.
TEST(ModelHeap, ABlockOutsideTheHeapIsCaught) {
  Heap heap;
  ModelHeap& h = heap.H;
  EXPECT_DEATH(h.ReleaseBlock(HEAP_NONE, 1), "check failed");
  EXPECT_DEATH(h.ReleaseBlock(h.UnitsEnd - UNIT_BYTES, 2), "check failed");
  EXPECT_DEATH(h.GrowBlock(h.UnitsBase, HEAP_MAX_UNITS), "check failed");
  h.ReleaseBlock(h.UnitsEnd - UNIT_BYTES, 1);  // the last unit: fine
}
#endif

TEST(ModelHeap, StartKeepsTheBlockOfTheSameSize) {
  ModelHeap h;
  h.Start(1);
  h.Reset();
  h.Base[100] = 0x5A;
  uint8_t* base = h.Base;
  h.Start(1);
  EXPECT_EQ(h.Base, base);
  EXPECT_EQ(h.Base[100], 0x5A);
  h.Start(2);
  EXPECT_EQ(h.HeapSize, 2u << 20);
  h.Stop();
  EXPECT_EQ(h.HeapSize, 0u);
  EXPECT_EQ(h.Base, nullptr);
}

TEST(ModelHeap, SizeClasses) {
  Heap heap;
  ModelHeap& h = heap.H;
  const uint8_t expected[HEAP_CLASSES] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,
                                          32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80,
                                          84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  for (int i = 0; i < HEAP_CLASSES; i++) EXPECT_EQ(h.ClassUnits[i], expected[i]) << "class " << i;
  // Five units take class 4 (six units): the array front moves by six.
  uint32_t front = h.ArrayFront;
  HeapRef b = h.TakeUnits(5);
  EXPECT_EQ(b, front);
  EXPECT_EQ(h.ArrayFront, front + 6 * UNIT_BYTES);
  // Shrinking six units to five stays in the class: the same block, no list touched.
  EXPECT_EQ(h.ShrinkBlock(b, 6, 5), b);
  for (int i = 0; i < HEAP_CLASSES; i++) EXPECT_EQ(h.FreeLists[i], HEAP_NONE);
  // Growing 4 to 5 units changes class: a new block, the old one on list 3.
  HeapRef four = h.TakeUnits(4);
  HeapRef grown = h.GrowBlock(four, 4);
  EXPECT_NE(grown, four);
  EXPECT_EQ(h.FreeLists[3], four);
  // ...and the next block of four units is that one (lists are LIFO).
  EXPECT_EQ(h.TakeUnits(4), four);
}

TEST(ModelHeap, SplittingA128UnitBlockForOneUnitLeaves124And3) {
  Heap heap;
  ModelHeap& h = heap.H;
  HeapRef big = h.TakeUnits(128);
  h.ReleaseBlock(big, 128);
  heap.CloseGap();
  h.MergeCountdown = 1;  // no merge on the way: straight to the split
  HeapRef one = h.TakeContextUnit();
  EXPECT_EQ(one, big);
  EXPECT_EQ(h.FreeLists[HEAP_CLASSES - 1], HEAP_NONE);
  EXPECT_EQ(h.FreeLists[36], big + UNIT_BYTES);                    // 124 units
  EXPECT_EQ(h.FreeLists[2], big + (1 + 124) * UNIT_BYTES);         // 3 units
  EXPECT_EQ(h.MergeCountdown, 1u);
}

TEST(ModelHeap, MergeJoinsAdjacentFreeBlocks) {
  Heap heap;
  ModelHeap& h = heap.H;
  HeapRef two = h.TakeUnits(2);
  HeapRef four = h.TakeUnits(4);
  ASSERT_EQ(four, two + 2 * UNIT_BYTES);
  HeapRef fence = h.TakeUnits(1);  // in use: not merged
  h.ReleaseBlock(four, 4);
  h.ReleaseBlock(two, 2);
  heap.CloseGap();
  // The slow path merges first (countdown 0): 2 + 4 = 6 units, class 4.
  HeapRef six = h.TakeUnits(6);
  EXPECT_EQ(six, two);
  EXPECT_EQ(h.MergeCountdown, 255u);
  for (int i = 0; i < HEAP_CLASSES; i++) EXPECT_EQ(h.FreeLists[i], HEAP_NONE) << "class " << i;
  (void)fence;
}

TEST(ModelHeap, MergedRunsAbove128UnitsAreHandedBackIn128UnitBlocks) {
  Heap heap;
  ModelHeap& h = heap.H;
  HeapRef a = h.TakeUnits(128);
  HeapRef b = h.TakeUnits(128);
  HeapRef c = h.TakeUnits(128);
  ASSERT_EQ(b, a + 128 * UNIT_BYTES);
  ASSERT_EQ(c, b + 128 * UNIT_BYTES);
  h.TakeUnits(1);  // a block in use behind them
  h.ReleaseBlock(b, 128);
  h.ReleaseBlock(a, 128);
  h.ReleaseBlock(c, 128);
  heap.CloseGap();
  // Unmerged, list 37 holds c, a, b. A request the lists cannot meet merges
  // them into one 384-unit run, handed back from its start (a, b, c, so c
  // is on top); the request then splits c.
  EXPECT_EQ(h.TakeContextUnit(), c);
  EXPECT_EQ(h.TakeUnits(128), b);
  EXPECT_EQ(h.TakeUnits(128), a);
}

TEST(ModelHeap, MergeWithARemainderOfOneToThreeUnits) {
  // 128 + 2 = 130 units: one block of 128 and one of 2.
  Heap heap;
  ModelHeap& h = heap.H;
  HeapRef a = h.TakeUnits(128);
  HeapRef b = h.TakeUnits(2);
  h.TakeUnits(1);
  h.ReleaseBlock(a, 128);
  h.ReleaseBlock(b, 2);
  heap.CloseGap();
  h.MergeCountdown = 0;
  EXPECT_EQ(h.TakeUnits(2), a + 128 * UNIT_BYTES);
  EXPECT_EQ(h.FreeLists[HEAP_CLASSES - 1], a);
  // 7 units: class 5 (8) does not fit, so 6 units and 1 unit.
  Heap other;
  ModelHeap& g = other.H;
  HeapRef x = g.TakeUnits(4);
  HeapRef y = g.TakeUnits(3);
  g.TakeUnits(1);
  g.ReleaseBlock(x, 4);
  g.ReleaseBlock(y, 3);
  other.CloseGap();
  EXPECT_EQ(g.TakeUnits(6), x);
  EXPECT_EQ(g.FreeLists[0], x + 6 * UNIT_BYTES);
}

TEST(ModelHeap, UnitsComeFromTheTopOfTheTextAreaUntilItMeetsTheText) {
  Heap heap;
  ModelHeap& h = heap.H;
  heap.CloseGap();
  h.TextPos = 100;
  uint32_t base = h.UnitsBase;
  HeapRef first = h.TakeUnits(128);
  EXPECT_EQ(first, base - 128 * UNIT_BYTES);
  EXPECT_EQ(h.UnitsBase, first);
  EXPECT_EQ(h.MergeCountdown, 254u);  // merged once (nothing to merge), then counted down
  uint64_t taken = 1;
  while (h.TakeUnits(128) != HEAP_NONE) taken++;
  // Everything above TextPos that whole blocks fill, and never TextPos itself.
  EXPECT_EQ(taken, (base - 100 - 1) / (128 * UNIT_BYTES));
  EXPECT_GT(h.UnitsBase, h.TextPos);
  EXPECT_LE(h.UnitsBase - h.TextPos, 128 * UNIT_BYTES);
  EXPECT_EQ(h.TextUnitsTaken, taken);
  // A smaller block still fits in what is left.
  EXPECT_NE(h.TakeContextUnit(), HEAP_NONE);
}

TEST(ModelHeap, CopyHoldsTheSameAllocations) {
  Heap heap;
  ModelHeap& h = heap.H;
  HeapRef a = h.TakeUnits(3);
  h.TakeContextUnit();
  h.ReleaseBlock(a, 3);
  ModelHeap copy;
  ASSERT_TRUE(h.CopyTo(copy));
  EXPECT_EQ(copy.TakeUnits(3), h.TakeUnits(3));
  EXPECT_EQ(copy.TakeContextUnit(), h.TakeContextUnit());
  EXPECT_EQ(copy.TakeUnits(100), h.TakeUnits(100));
}

}  // namespace
