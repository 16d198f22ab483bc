#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tamberlo::log;

TEST(Log, CaptureSeesSubsystemCategoryLevelAndText) {
  std::vector<Record> seen;
  setCaptureHook([&](const Record& r) { seen.push_back(r); });
  Logger logger("org.example.Test", "feeder");
  logger.notice("status: %s", "Feeding camera");
  logger.error("enqueue failed: %d", -12);
  logger.info("pushed %ld frames", 100L);
  setCaptureHook(nullptr);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].subsystem, "org.example.Test");
  EXPECT_EQ(seen[0].category, "feeder");
  EXPECT_EQ(seen[0].message, "status: Feeding camera");
  EXPECT_EQ(seen[0].level, Level::Default);
  EXPECT_EQ(seen[1].message, "enqueue failed: -12");
  EXPECT_EQ(seen[1].level, Level::Error);
  EXPECT_EQ(seen[2].level, Level::Info);
}
