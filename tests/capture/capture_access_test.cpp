#include "platform/capture/capture_access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "tests/media/movie_fixtures.h"

namespace tamberlo::capture {
namespace {

TEST(CaptureAccessTest, DeniedOnlyWhenEveryCameraRefusesTheUser) {
  struct Case {
    const char* name;
    std::vector<int> errors;
    bool granted;
  } cases[] = {
      {"no cameras", {}, true},
      {"one opens", {0}, true},
      {"all refuse", {EACCES, EPERM}, false},
      {"one refuses, one opens", {EACCES, 0}, true},
      {"one refuses, one busy", {EACCES, EBUSY}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accessFromOpenResults(c.errors), c.granted);
  }
}

TEST(CaptureAccessTest, AnswersLaterOnAnotherThread) {
  tamberlo::testing::TempFolder dir;
  std::promise<std::pair<bool, std::thread::id>> answer;
  requestAccess([&](bool granted) { answer.set_value({granted, std::this_thread::get_id()}); }, dir.path());
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [granted, thread] = future.get();
  EXPECT_TRUE(granted) << "nothing to refuse";
  EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace tamberlo::capture
