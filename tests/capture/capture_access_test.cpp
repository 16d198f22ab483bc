/*
 * Checks how camera access is decided and how the answer reaches the caller. accessFromOpenResults
 * turns one errno per camera, 0 for a successful open, into granted or refused. requestAccess
 * calls its completion on another thread and returns an AccessRequest, whose destruction waits for
 * that call unless the completion itself is what ends it.
 */
#include "platform/capture/capture_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "tests/media/movie_fixtures.h"

namespace tamberlo::capture {
namespace {

// Refusal takes at least one camera and nothing but permission errors. {EACCES, EBUSY} is granted,
// because a busy camera has not refused the user.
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
  // Kept in a variable because a discarded result would be destroyed at once, and the caller would
  // wait right here.
  const AccessRequest request =
      requestAccess([&](bool granted) { answer.set_value({granted, std::this_thread::get_id()}); }, dir.path());
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [granted, thread] = future.get();
  EXPECT_TRUE(granted) << "nothing to refuse";
  EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(CaptureAccessTest, EndingTheRequestWaitsForItsAnswer) {
  tamberlo::testing::TempFolder dir;
  std::atomic<bool> answered{false};
  {
    const AccessRequest request = requestAccess(
        [&](bool) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          answered = true;
        },
        dir.path());
  }
  EXPECT_TRUE(answered);
}

// A completion that lets go of its own request must not wait for itself (which would never end).
TEST(CaptureAccessTest, ACompletionMayEndItsOwnRequest) {
  tamberlo::testing::TempFolder dir;
  std::optional<AccessRequest> request;
  std::promise<void> stored;
  std::promise<void> ended;
  std::shared_future<void> storedFuture = stored.get_future().share();
  request = requestAccess(
      [&](bool) {
        // The completion may run before the assignment to request has finished. Waiting for stored
        // makes sure there is a complete request to reset.
        storedFuture.wait();
        request.reset();
        ended.set_value();
      },
      dir.path());
  stored.set_value();
  EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace tamberlo::capture
