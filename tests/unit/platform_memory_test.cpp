/*
 * Checks GrowableArray's growth rule and that growing, copying, assigning, truncating and
 * resetting give the expected sizes and contents. It also checks that Realloc keeps old bytes and
 * takes a null pointer like an allocation.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory.h"

namespace {

TEST(GrowableArray, GrowthRule) {
  GrowableArray<uint32_t> a;
  // Add takes a count of new elements; capacity grows only when the new size passes it, to old
  // capacity plus a quarter plus 32, or to the needed size if that is larger.
  a.Add(1);
  EXPECT_EQ(a.Size, 1);
  EXPECT_EQ(a.Capacity, 32);
  a.Add(31);
  EXPECT_EQ(a.Capacity, 32);  // exactly full: no growth yet
  a.Add(1);
  EXPECT_EQ(a.Size, 33);
  EXPECT_EQ(a.Capacity, 72);  // 32 + 32 / 4 + 32

  GrowableArray<uint8_t> b;
  b.Add(500);
  EXPECT_EQ(b.Capacity, 500);  // the size needed wins over 0 + 0 + 32
  // Growing from 500 gives 500 + 500 / 4 + 32 = 657.
  b.Add(1);
  EXPECT_EQ(b.Capacity, 500 + 125 + 32);
}

TEST(GrowableArray, GrowingKeepsContents) {
  GrowableArray<uint32_t> a;
  for (uint32_t i = 0; i < 1000; i++) a.Push(i * 7);
  ASSERT_EQ(a.Size, 1000);
  for (uint32_t i = 0; i < 1000; i++) ASSERT_EQ(a[i], i * 7);
}

TEST(GrowableArray, ConstructAssignAndReset) {
  GrowableArray<uint16_t> sized(5);
  EXPECT_EQ(sized.Size, 5);
  EXPECT_EQ(sized.Capacity, 5);
  for (int i = 0; i < 5; i++) sized[i] = uint16_t(100 + i);

  GrowableArray<uint16_t> copy;
  copy.Add(40);  // its old contents go away
  copy = sized;
  EXPECT_EQ(copy.Size, 5);
  EXPECT_EQ(copy.Capacity, 5);
  // Assignment gives the copy its own storage, sized to the source.
  EXPECT_NE(copy.Items, sized.Items);
  for (int i = 0; i < 5; i++) EXPECT_EQ(copy[i], 100 + i);

  GrowableArray<uint16_t> constructed(copy);
  EXPECT_EQ(constructed.Size, 5);
  EXPECT_EQ(constructed[4], 104);

  copy = copy;  // self-assignment keeps the elements
  EXPECT_EQ(copy.Size, 5);
  EXPECT_EQ(copy[0], 100);

  GrowableArray<uint16_t> empty;
  copy = empty;
  EXPECT_EQ(copy.Size, 0);
  EXPECT_EQ(copy.Items, nullptr);

  // Truncate lowers the size but keeps the storage; Reset frees it.
  sized.Truncate(2);
  EXPECT_EQ(sized.Size, 2);
  EXPECT_EQ(sized.Capacity, 5);
  sized.Reset();
  EXPECT_EQ(sized.Items, nullptr);
  EXPECT_EQ(sized.Size, 0);
  EXPECT_EQ(sized.Capacity, 0);
  sized.Add(0);  // adding nothing to an empty array allocates nothing
  EXPECT_EQ(sized.Items, nullptr);
}

TEST(Heap, ReallocKeepsContentsAndNullActsAsAlloc) {
  uint8_t* p = static_cast<uint8_t*>(Realloc(nullptr, 16));
  ASSERT_NE(p, nullptr);
  memset(p, 0x5A, 16);
  p = static_cast<uint8_t*>(Realloc(p, 4096));
  ASSERT_NE(p, nullptr);
  // Only the first 16 bytes were written, so only they are checked after growing to 4096.
  for (int i = 0; i < 16; i++) EXPECT_EQ(p[i], 0x5A);
  Free(p);
  Free(nullptr);
}

}  // namespace
