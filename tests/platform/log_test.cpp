/*
 * Checks which log lines get written, by catching them in a capture hook instead of reading real
 * output. The first tests send lines through a Logger and compare the records and the least level;
 * the rest put a RateLimitedLog in front of a Logger and move a hand-driven clock to see lines
 * held back, counted and flushed. The hook is shared by the whole process, so each test that sets
 * it in this process also takes it off.
 */
#include "platform/log/log.h"
#include "platform/log/rate_limited_log.h"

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
  // The hook refers to the local vector, so it comes off before the assertion below can return
  // early.
  setCaptureHook(nullptr);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].subsystem, "org.example.Test");
  EXPECT_EQ(seen[0].category, "feeder");
  EXPECT_EQ(seen[0].message, "status: Feeding camera");
  // notice() records its line at Level::Default.
  EXPECT_EQ(seen[0].level, Level::Default);
  EXPECT_EQ(seen[1].message, "enqueue failed: -12");
  EXPECT_EQ(seen[1].level, Level::Error);
  EXPECT_EQ(seen[2].level, Level::Info);
}

// The least level comes from TAMBERLO_LOG_LEVEL once per process, so each case runs in a fresh
// process of its own.
TEST(LogDeathTest, TheLeastLevelFromTheEnvironmentDecidesWhatIsWritten) {
  // This style starts the test program afresh for each death test, so the level is read again from
  // the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Null leaves the variable unset. An unknown word such as "loud" gives the same result as unset,
  // info and above, and "WARNING" shows that capitals are accepted.
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "i n w e "}, {"debug", "d i n w e "}, {"notice", "n w e "},
      {"WARNING", "w e "},   {"error", "e "},         {"loud", "i n w e "},
  };
  for (const auto& [setting, expected] : cases) {
    SCOPED_TRACE(setting ? setting : "(unset)");
    // The block runs in the child, so the parent's environment stays as it was. The exit code
    // carries the verdict, and the empty pattern accepts whatever was printed to stderr.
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

// Lines a peer causes: one of each kind per interval, the count of those held back carried by the
// next line of the kind or told by a flush, and never more than the minute's budget in all.
class RateLimitedLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setCaptureHook([this](const Record& r) { lines.push_back(r.message); });
  }
  // The hook holds this fixture's address and must not outlive it.
  void TearDown() override { setCaptureHook(nullptr); }

  // The clock in nanoseconds. The limiter reads it through a lambda, so time passes only when a
  // test adds to it.
  uint64_t now = 1'000'000'000;
  std::vector<std::string> lines;
  Logger logger{"org.example.Test", "camera"};
  static constexpr uint64_t kSecond = 1'000'000'000;
};

TEST_F(RateLimitedLogTest, OneLineOfAKindPerIntervalWithTheCountOfTheRest) {
  RateLimitedLog log(logger, {10 * kSecond, 60}, [this] { return now; });
  for (int i = 0; i < 500; ++i) log.log("breaches", Level::Error, "disconnecting client %d", i);
  log.log("refusals", Level::Error, "refusing a connection");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "disconnecting client 0");
  EXPECT_EQ(lines[1], "refusing a connection") << "one kind's flood held back another's line";
  now += 10 * kSecond;
  log.log("breaches", Level::Error, "disconnecting client %d", 500);
  ASSERT_EQ(lines.size(), 3u);
  // Of the 500 calls numbered 0 to 499 the first was written, which leaves 499 to report.
  EXPECT_EQ(lines[2], "disconnecting client 500 (499 more like this since the last report)");
  // Reporting the count does not reset this total.
  EXPECT_EQ(log.heldBack(), 499u);
}

TEST_F(RateLimitedLogTest, AFlushTellsOfLinesNoLaterLineCarried) {
  RateLimitedLog log(logger, {10 * kSecond, 60}, [this] { return now; });
  EXPECT_FALSE(log.nextFlushNs());
  for (int i = 0; i < 5; ++i) log.log("clients that left", Level::Info, "client %d went away", i);
  ASSERT_TRUE(log.nextFlushNs());
  // The flush is due one interval after the line that was written, here at 11 s on the test's
  // clock.
  EXPECT_EQ(*log.nextFlushNs(), now + 10 * kSecond);
  log.flush();
  EXPECT_EQ(lines.size(), 1u) << "a flush came before the interval was over";
  now += 10 * kSecond;
  log.flush();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "clients that left: 4 more in the last 10 s");
  EXPECT_FALSE(log.nextFlushNs());
}

TEST_F(RateLimitedLogTest, KindsTogetherKeepToTheBudgetOfAMinute) {
  RateLimitedLog log(logger, {10 * kSecond, 5}, [this] { return now; });
  const char* kinds[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (int second = 0; second < 60; ++second, now += kSecond)
    for (const char* kind : kinds) log.log(kind, Level::Error, "%s", kind);
  // Eight kinds at one line per 10 s could write 48 lines in this minute; the budget of 5 cuts in
  // first.
  EXPECT_EQ(lines.size(), 5u);
  now += kSecond;
  log.flush();
  // Flushed counts use up the budget too: all eight kinds have lines held back, but only five
  // counts go out.
  EXPECT_EQ(lines.size(), 10u) << "the next minute's budget was not used for the counts";
}
