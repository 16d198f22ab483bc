/*
 * Checks what the logger records and which levels it lets through, reading the records in the
 * process itself through the capture hook. The hook is shared by the whole process.
 */
#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace tamberlo::log;

TEST(Log, CaptureSeesSubsystemCategoryLevelAndText) {
  std::vector<Record> seen;
  setCaptureHook([&](const Record& r) { seen.push_back(r); });
  Logger logger("org.example.Test", "feeder");
  logger.notice("status: %s", "Feeding camera");
  logger.error("enqueue failed: %d", -12);
  logger.info("pushed %ld frames", 100L);
  // The hook refers to the local vector, so it has to come off before the vector goes away.
  setCaptureHook(nullptr);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].subsystem, "org.example.Test");
  EXPECT_EQ(seen[0].category, "feeder");
  EXPECT_EQ(seen[0].message, "status: Feeding camera");
  // A notice is recorded under the level called Default.
  EXPECT_EQ(seen[0].level, Level::Default);
  EXPECT_EQ(seen[1].message, "enqueue failed: -12");
  EXPECT_EQ(seen[1].level, Level::Error);
  EXPECT_EQ(seen[2].level, Level::Info);
}

// The least level comes from TAMBERLO_LOG_LEVEL once per process, so each case runs in a fresh
// process of its own.
TEST(LogDeathTest, TheLeastLevelFromTheEnvironmentDecidesWhatIsWritten) {
  // This style starts the test program anew for each case. A plain fork would inherit a level that
  // an earlier test had already made the logger read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Case does not matter in the setting, and an unknown word such as "loud" acts like no setting:
  // info and above.
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "i n w e "}, {"debug", "d i n w e "}, {"notice", "n w e "},
      {"WARNING", "w e "},   {"error", "e "},         {"loud", "i n w e "},
  };
  for (const auto& [setting, expected] : cases) {
    SCOPED_TRACE(setting ? setting : "(unset)");
    // The verdict travels in the exit code; the empty pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
          if (setting) setenv("TAMBERLO_LOG_LEVEL", setting, 1); else unsetenv("TAMBERLO_LOG_LEVEL");
          std::string written;
          setCaptureHook([&](const Record& r) { written += r.message + " "; });
          Logger logger("org.example.Test", "levels");
          logger.debug("d");
          logger.info("i");
          logger.notice("n");
          logger.warning("w");
          logger.error("e");
          std::fprintf(stderr, "written: %s\n", written.c_str());
          std::exit(written == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}
