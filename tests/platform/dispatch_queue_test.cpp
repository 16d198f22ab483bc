#include "platform/dispatch/dispatch_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace tamberlo::dispatch;
using namespace std::chrono_literals;

TEST(DispatchQueue, RunsBlocksInOrderOnItsOwnThread) {
  DispatchQueue queue("test.serial", QoS::UserInteractive);
  std::vector<int> order;
  std::promise<void> done;
  for (int i = 0; i < 50; ++i) queue.async([&order, i] { order.push_back(i); });
  queue.async([&] {
    EXPECT_TRUE(queue.isCurrent());
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_FALSE(queue.isCurrent());
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(DispatchQueue, AsyncAfterWaitsAndDestructionDropsPendingWork) {
  std::atomic<bool> ranLate{false};
  auto start = Clock::now();
  Clock::time_point ranAt;
  {
    DispatchQueue queue("test.after");
    std::promise<void> done;
    queue.asyncAfter(20ms, [&] {
      ranAt = Clock::now();
      done.set_value();
    });
    queue.asyncAfter(10s, [&] { ranLate = true; });
    done.get_future().wait();
  }
  EXPECT_GE(ranAt - start, 20ms);
  EXPECT_FALSE(ranLate);
}

// Records when each tick ran and lets the test wait for a number of them.
struct TickLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> ticks;

  void record() {
    std::lock_guard lock(mutex);
    ticks.push_back(Clock::now());
    changed.notify_all();
  }
  std::vector<Clock::time_point> waitFor(size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 30s, [&] { return ticks.size() >= count; });
    return ticks;
  }
};

// The queue is kept busy past the first deadlines, then runs freely. Nothing here depends on how
// promptly the machine wakes threads: a late machine can only make ticks later, and every check
// holds for any lateness, except the one that needs a single tick to be less late than the one
// before it, which ten chances make certain.
TEST(TimerSource, TicksOnAnAbsoluteGridMergeMissedDeadlinesAndStopWhenCancelled) {
  constexpr auto period = 100ms;
  DispatchQueue queue("test.timer", QoS::UserInteractive);
  auto timer = TimerSource::create(queue);
  TickLog log;
  timer->setEventHandler([&] { log.record(); });
  // The first deadline a little ahead, so that the busy block, queued before it, runs first and
  // keeps the queue busy until 3.6 periods in: the deadlines at 0, 1, 2 and 3 periods pass.
  const auto start = Clock::now() + 10ms;
  queue.async([&] { std::this_thread::sleep_until(start + 36 * period / 10); });
  timer->schedule(start, std::chrono::duration<double>(period).count());
  timer->resume();
  const auto ticks = log.waitFor(12);
  timer->cancel();
  ASSERT_GE(ticks.size(), 12u);

  // The four missed deadlines make one tick, not a burst: within half a period of it there is at
  // most the tick of the one grid point that half period can hold.
  EXPECT_GE(ticks[0] - start, 36 * period / 10);
  const auto burst = std::count_if(ticks.begin(), ticks.end(), [&](auto t) { return t - ticks[0] < period / 2; });
  EXPECT_LE(burst, 2) << "missed deadlines were not merged";
  // Never early: tick i serves the deadline at (3 + i) periods or a later one.
  for (size_t i = 1; i < ticks.size(); ++i)
    EXPECT_GE(ticks[i] - start, (3 + static_cast<int>(i)) * period) << "tick " << i << " came early";
  // On the grid from the start, not a period after the last late tick: after a late tick the
  // next one comes sooner than a period. A timer that re-arms from when it ran never does.
  auto shortestGap = Clock::duration::max();
  for (size_t i = 1; i < ticks.size(); ++i) shortestGap = std::min(shortestGap, ticks[i] - ticks[i - 1]);
  EXPECT_LT(shortestGap, 3 * period / 4) << "the ticks keep a period after each late one: the grid drifts";

  const size_t count = log.waitFor(0).size();
  std::this_thread::sleep_for(3 * period);
  EXPECT_EQ(log.waitFor(0).size(), count) << "no tick after cancel";
}

TEST(TimerSource, BusyQueueCoalescesMissedTicks) {
  constexpr auto period = 10ms;
  DispatchQueue queue("test.busy");
  auto timer = TimerSource::create(queue);
  TickLog log;
  timer->setEventHandler([&] { log.record(); });
  const auto start = Clock::now() + 5ms;
  queue.async([&] { std::this_thread::sleep_until(start + 200ms); });
  timer->schedule(start, std::chrono::duration<double>(period).count());
  timer->resume();
  const auto ticks = log.waitFor(3);
  timer->cancel();
  ASSERT_GE(ticks.size(), 3u);
  // Twenty deadlines passed during the stall; they are made up by one tick, not twenty. Within one
  // period of it there can be at most one more grid point, so at most one more tick.
  EXPECT_GE(ticks[0] - start, 200ms);
  const auto burst = std::count_if(ticks.begin(), ticks.end(), [&](auto t) { return t - ticks[0] < period; });
  EXPECT_LE(burst, 2);
}
