// KIV_ASSERT in the builds that run the tests: a failed check stops the
// program where it failed and names the condition; a check that holds does
// nothing.
#include <gtest/gtest.h>

#include "common/checks.h"

namespace {

#if defined(KIV_CHECKS)
TEST(Checks, AFailedCheckStopsAndNamesTheCondition) {
  int evaluated = 0;
  KIV_ASSERT(++evaluated == 1);
  EXPECT_EQ(evaluated, 1);
  EXPECT_DEATH(KIV_ASSERT(evaluated == 2), "check failed: evaluated == 2");
}
#endif

}  // namespace
