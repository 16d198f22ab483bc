#include "platform/dispatch/dispatch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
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

TEST(TimerSource, TicksOnAnAbsoluteGridAndStopsWhenCancelled) {
  DispatchQueue queue("test.timer", QoS::UserInteractive);
  auto timer = TimerSource::create(queue, true);
  std::mutex mutex;
  std::vector<Clock::time_point> ticks;
  timer->setEventHandler([&] {
    std::lock_guard lock(mutex);
    ticks.push_back(Clock::now());
  });
  const auto start = Clock::now();
  timer->schedule(start, 1.0 / 30, 0.002);
  timer->resume();
  std::this_thread::sleep_for(1s);
  timer->cancel();
  std::size_t count;
  {
    std::lock_guard lock(mutex);
    count = ticks.size();
    ASSERT_GE(count, 28u);
    EXPECT_LE(count, 32u);
    // No drift: tick n happens close to start + n/30 s, not at an accumulating offset.
    const auto last = ticks.back() - start;
    const auto expected = std::chrono::duration<double>((count - 1) / 30.0);
    EXPECT_LT(std::abs(std::chrono::duration<double>(last).count() - expected.count()), 0.03);
  }
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ticks.size(), count) << "no tick after cancel";
}

TEST(TimerSource, BusyQueueCoalescesMissedTicks) {
  DispatchQueue queue("test.busy");
  auto timer = TimerSource::create(queue, true);
  std::atomic<int> ticks{0};
  timer->setEventHandler([&] { ++ticks; });
  timer->schedule(Clock::now(), 0.01, 0.001);
  timer->resume();
  queue.async([] { std::this_thread::sleep_for(200ms); });
  std::this_thread::sleep_for(250ms);
  timer->cancel();
  // 25 deadlines passed, but the 200 ms stall is made up by one tick, not twenty.
  EXPECT_LT(ticks.load(), 15);
  EXPECT_GE(ticks.load(), 3);
}
