/*
 * Checks the rational media time: its conversion to nanoseconds, and comparison and sums across
 * different scales.
 */
#include "platform/media/media_time.h"

#include <gtest/gtest.h>

using namespace tamberlo::media;

// 2/3 s is 666666666.67 ns and gives 666666666, not 667 at the end. Negative and invalid times
// give 0, as the result is unsigned.
TEST(MediaTime, NanosecondsTruncateTowardZero) {
  struct Case {
    MediaTime time;
    uint64_t nanoseconds;
  };
  const Case cases[] = {
      {MediaTime::make(1, 30), 33333333},
      {MediaTime::make(2, 3), 666666666},
      {MediaTime::make(5, 1), 5000000000ULL},
      {MediaTime::make(-1, 30), 0},
      {MediaTime::invalid(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time.value);
    EXPECT_EQ(hostTimeNanoseconds(c.time), c.nanoseconds);
  }
}

TEST(MediaTime, HostClockRisesAndComparesAcrossScales) {
  const MediaTime a = hostTimeNow();
  const MediaTime b = hostTimeNow();
  EXPECT_TRUE(a.isValid());
  // Two readings may be equal, so only a step backwards fails.
  EXPECT_FALSE(b < a);
  EXPECT_EQ(MediaTime::make(1, 30), MediaTime::make(2, 60));
  EXPECT_TRUE(MediaTime::make(1, 30) < MediaTime::make(1, 10));
  // 1/10 is 3/30, and 1/30 + 3/30 = 4/30.
  EXPECT_EQ(MediaTime::make(1, 30) + MediaTime::make(1, 10), MediaTime::make(4, 30));
  EXPECT_EQ(MediaTime::make(1, 2).convertScale(600).value, 300);
  EXPECT_FALSE(MediaTime::invalid().isValid());
}
