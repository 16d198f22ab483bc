#include "platform/dispatch/bounded_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using tamberlo::dispatch::BoundedBuffer;
using namespace std::chrono_literals;

namespace {
const auto atMost = [](int limit) { return [limit](const int& value) { return value <= limit; }; };
}  // namespace

// As a decoder fills it and a clock empties it: the maker waits for room, the taker gets the
// newest value that is due and the older due ones are dropped.
TEST(BoundedBuffer, APutWaitsForRoomAndATakeHandsOutTheNewestDueValue) {
  BoundedBuffer<int> buffer(3);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(buffer.put(i * 10));
  auto fourth = std::async(std::launch::async, [&] { return buffer.put(40); });
  EXPECT_EQ(fourth.wait_for(20ms), std::future_status::timeout) << "full: the put waits";
  EXPECT_FALSE(buffer.frontMatches(atMost(5)));
  EXPECT_EQ(buffer.takeLastWhile(atMost(5)), std::nullopt) << "nothing due yet";
  EXPECT_TRUE(buffer.frontMatches(atMost(10)));
  EXPECT_EQ(buffer.takeLastWhile(atMost(25)), 20) << "10 is dropped, 20 is the newest due";
  ASSERT_EQ(fourth.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(fourth.get());
  EXPECT_EQ(buffer.size(), 2u);
  EXPECT_EQ(buffer.takeLastWhile(atMost(100)), 40);
  EXPECT_TRUE(buffer.isEmpty());
}

TEST(BoundedBuffer, CloseEndsAWaitingPutAndDropsWhatIsHeld) {
  BoundedBuffer<std::shared_ptr<int>> buffer(1);
  auto held = std::make_shared<int>(1);
  ASSERT_TRUE(buffer.put(held));
  auto waiting = std::async(std::launch::async, [&] { return buffer.put(std::make_shared<int>(2)); });
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  buffer.close();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(held.use_count(), 1) << "the buffer let its value go";
  EXPECT_TRUE(buffer.isClosed());
  EXPECT_FALSE(buffer.put(std::make_shared<int>(3)));
  EXPECT_TRUE(buffer.isEmpty());
}

// A maker and a taker at once, for the sanitizer build: values come out in order, none twice,
// and the last one always comes out.
TEST(BoundedBuffer, AMakerAndATakerAtOnceKeepTheOrder) {
  constexpr int kValues = 20000;
  BoundedBuffer<int> buffer(4);
  std::thread maker([&] {
    for (int i = 1; i <= kValues; ++i) ASSERT_TRUE(buffer.put(i));
  });
  int last = 0;
  int clock = 0;
  while (last < kValues) {
    clock += 3;  // a clock that runs on, a little ahead of some values and behind others
    if (const auto value = buffer.takeLastWhile(atMost(clock))) {
      ASSERT_GT(*value, last);
      ASSERT_LE(*value, clock);
      last = *value;
    } else {
      std::this_thread::yield();
    }
  }
  maker.join();
  EXPECT_EQ(last, kValues);
}
