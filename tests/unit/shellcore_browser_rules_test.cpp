#include <gtest/gtest.h>

#include <cstdint>

#include "shell/core/browser_rules.h"

namespace {

TEST(BrowserRules, WhichSystemsTryTheBrowserAndUtf8) {
  struct Case {
    int NtMajor;
    uint32_t Build;
    bool Browser, Utf8;
  } cases[] = {
      {0, 950, true, false},                // Windows 95
      {0, 0x04000000 | 1111, true, false},  // 95 OSR2: version in the high bits
      {0, 0x040A0000 | 1998, true, true},   // Windows 98
      {0, 3000, true, true},                // Me
      {3, 1057, false, true},               // NT 3.51
      {4, 1381, false, true},               // NT 4
      {5, 2195, true, true},                // 2000
      {10, 19045, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "NT " << c.NtMajor << " build " << c.Build);
    EXPECT_EQ(BrowserHostUsable(c.NtMajor), c.Browser);
    EXPECT_EQ(DocumentInUtf8(c.NtMajor, c.Build), c.Utf8);
  }
}

// A clock that moves by Step at every reading, and a document that appears
// after ReadyAfter questions (never when negative).
struct FakeWait {
  uint32_t Now;
  uint32_t Step;
  int ReadyAfter;
  int Questions = 0, Pumps = 0;

  bool Run() {
    return WaitWithin(
        DOCUMENT_WAIT_MS, [&] { return Now += Step; },
        [&] { return ReadyAfter >= 0 && ++Questions > ReadyAfter; }, [&] { Pumps++; });
  }
};

TEST(BrowserRules, DocumentWaitEndsWhenReadyOrAtTheLimit) {
  // Ready at the first question: no message is dispatched.
  FakeWait first{0, 1, 0};
  EXPECT_TRUE(first.Run());
  EXPECT_EQ(first.Pumps, 0);

  // Ready after three questions: one message between two questions.
  FakeWait third{0, 100, 3};
  EXPECT_TRUE(third.Run());
  EXPECT_EQ(third.Pumps, 3);

  // Never ready, 1000 ms a reading: gives up once 10 s have passed, having
  // pumped in between.
  FakeWait never{5000, 1000, -1};
  EXPECT_FALSE(never.Run());
  EXPECT_EQ(never.Pumps, 9);
  EXPECT_EQ(never.Now, 5000u + 11 * 1000);

  // The tick count wraps during the wait: the whole limit is still waited
  // (a start + limit compared with the clock would end at the first look
  // here) and the wait still ends.
  FakeWait wrap{0xFFFFF000u, 1000, -1};
  EXPECT_FALSE(wrap.Run());
  EXPECT_EQ(wrap.Pumps, 9);
}

}  // namespace
