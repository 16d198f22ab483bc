#include "platform/dispatch/work_queue.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using tamberlo::dispatch::WhenFull;
using tamberlo::dispatch::WorkQueue;
using namespace std::chrono_literals;

namespace {

// Holds the workers inside the handler until opened, so a test can fill the queue.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    arrived_.notify_all();
    opened_.wait(lock, [&] { return open_; });
  }
  // Until `count` workers are held in the handler.
  void awaitHeld(int count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_, opened_;
  int waiting_ = 0;
  bool open_ = false;
};

struct Log {
  std::mutex mutex;
  std::vector<int> handled;
  void add(int value) {
    std::lock_guard lock(mutex);
    handled.push_back(value);
  }
  std::vector<int> values() {
    std::lock_guard lock(mutex);
    return handled;
  }
};

// A handler that logs each item it handles and holds the worker on item 1 until the gate opens:
// with one item being handled, a test can fill the queue behind it.
auto holdFirstThenLog(Gate& gate, Log& log) {
  return [&gate, &log](int& item) {
    if (item == 1) gate.wait();
    log.add(item);
  };
}

}  // namespace

TEST(WorkQueue, HandlesItemsInOrderOnItsNamedThreadAndDrainsOnDestruction) {
  Log log;
  std::string name;
  {
    WorkQueue<int> queue("tamberlo.wqtest", 100, WhenFull::Refuse, [&](int& item) {
      if (item == 0) {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
      }
      log.add(item);
    });
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(queue.push(i));
  }
  EXPECT_EQ(name, "tamberlo.wqtest");
  std::vector<int> expected(50);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(log.values(), expected);
}

// Capacity 3 with one item held in the handler: two more fit, then the policy decides.
TEST(WorkQueue, AFullQueueFollowsItsPolicy) {
  const struct {
    WhenFull policy;
    bool fourthTaken;
    std::vector<int> handled;
    uint64_t dropped;
  } cases[] = {
      {WhenFull::Refuse, false, {1, 2, 3}, 0},
      {WhenFull::DropOldest, true, {1, 3, 4}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy == WhenFull::Refuse ? "refuse" : "drop oldest");
    Log log;
    Gate gate;
    {
      WorkQueue<int> queue("tamberlo.wqtest", 3, c.policy, holdFirstThenLog(gate, log));
      ASSERT_TRUE(queue.push(1));
      gate.awaitHeld(1);
      EXPECT_TRUE(queue.push(2));
      EXPECT_TRUE(queue.push(3));
      EXPECT_TRUE(queue.isFull());
      EXPECT_EQ(queue.push(4), c.fourthTaken);
      EXPECT_EQ(queue.count(), 3u);  // the one being handled counts
      EXPECT_EQ(queue.dropped(), c.dropped);
      gate.open();
    }
    EXPECT_EQ(log.values(), c.handled);
  }
}

TEST(WorkQueue, AWaitingPushGoesOnOnceThereIsRoomAndFailsOnClose) {
  Log log;
  Gate gate;
  WorkQueue<int> queue("tamberlo.wqtest", 1, WhenFull::Wait, holdFirstThenLog(gate, log));
  ASSERT_TRUE(queue.push(1));
  gate.awaitHeld(1);
  auto second = std::async(std::launch::async, [&] { return queue.push(2); });
  EXPECT_EQ(second.wait_for(20ms), std::future_status::timeout);  // held back while the queue is full
  gate.open();
  EXPECT_TRUE(second.get());

  Gate again;
  WorkQueue<int> closing("tamberlo.wqtest", 1, WhenFull::Wait, [&](int&) { again.wait(); });
  ASSERT_TRUE(closing.push(1));
  again.awaitHeld(1);
  auto blocked = std::async(std::launch::async, [&] { return closing.push(2); });
  closing.close();
  EXPECT_FALSE(blocked.get());
  EXPECT_FALSE(closing.push(3));
  again.open();
}

TEST(WorkQueue, DiscardWaitingDropsWhatHasNotStarted) {
  Log log;
  Gate gate;
  {
    WorkQueue<int> queue("tamberlo.wqtest", 10, WhenFull::Refuse, holdFirstThenLog(gate, log));
    queue.push(1);
    gate.awaitHeld(1);
    for (int i = 2; i <= 5; ++i) queue.push(i);
    EXPECT_EQ(queue.discardWaiting(), 4u);
    gate.open();
  }
  EXPECT_EQ(log.values(), std::vector<int>{1});
}

TEST(WorkQueue, ReplaceWaitingAndPushUnlessPresentSkipTheItemBeingHandled) {
  Log log;
  Gate gate;
  {
    WorkQueue<int> queue("tamberlo.wqtest", 10, WhenFull::Refuse, holdFirstThenLog(gate, log));
    queue.push(1);
    gate.awaitHeld(1);
    queue.push(9);
    queue.replaceWaiting({1, 2, 3});  // 9 goes, 1 is being handled already
    EXPECT_TRUE(queue.containsOrHandling(2));
    EXPECT_FALSE(queue.containsOrHandling(9));
    EXPECT_TRUE(queue.pushUnlessPresent(3));
    EXPECT_TRUE(queue.pushUnlessPresent(1));
    EXPECT_TRUE(queue.pushUnlessPresent(4));
    EXPECT_EQ(queue.count(), 4u);
    gate.open();
  }
  EXPECT_EQ(log.values(), (std::vector<int>{1, 2, 3, 4}));
}

// Several producers and workers at once, for the sanitizer build: nothing is lost or handled
// twice, and what is dropped is counted.
TEST(WorkQueue, ManyProducersAndWorkersAccountForEveryItem) {
  constexpr int kProducers = 4, kPerProducer = 5000;
  for (const WhenFull policy : {WhenFull::Wait, WhenFull::DropOldest}) {
    SCOPED_TRACE(policy == WhenFull::Wait ? "wait" : "drop oldest");
    std::atomic<int64_t> sum{0};
    std::atomic<int64_t> handled{0};
    uint64_t dropped = 0;
    {
      WorkQueue<std::unique_ptr<int>> queue("tamberlo.wqtest", 8, policy, [&](std::unique_ptr<int>& item) {
        sum += *item;
        ++handled;
      }, 3);
      std::vector<std::thread> producers;
      for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&] {
          for (int i = 1; i <= kPerProducer; ++i) EXPECT_TRUE(queue.push(std::make_unique<int>(i)));
        });
      }
      for (std::thread& producer : producers) producer.join();
      queue.close();
      EXPECT_FALSE(queue.push(std::make_unique<int>(1)));
      // The destructor waits for the workers to handle what is left.
      dropped = queue.dropped();
    }
    EXPECT_EQ(handled.load() + static_cast<int64_t>(dropped), int64_t{kProducers} * kPerProducer);
    if (policy == WhenFull::Wait) {
      EXPECT_EQ(dropped, 0u);
      EXPECT_EQ(sum.load(), int64_t{kProducers} * kPerProducer * (kPerProducer + 1) / 2);
    }
  }
}

TEST(WorkQueue, TheLastActRunsOnceEverythingIsHandledAndMayDestroyTheQueue) {
  Log log;
  std::promise<std::vector<int>> seenAtEnd;
  auto queue = std::make_shared<WorkQueue<int>>("tamberlo.wqtest", 10, WhenFull::Refuse, [&](int& item) { log.add(item); }, 2);
  for (int i = 1; i <= 5; ++i) queue->push(i);
  WorkQueue<int>* raw = queue.get();
  // The last act holds the only reference: it ends the queue from its own worker.
  raw->closeThen([&, held = std::move(queue)]() mutable {
    seenAtEnd.set_value(log.values());
    held.reset();
  });
  EXPECT_FALSE(raw->push(6));
  std::vector<int> atEnd = seenAtEnd.get_future().get();
  std::sort(atEnd.begin(), atEnd.end());  // two workers: any order
  EXPECT_EQ(atEnd, (std::vector<int>{1, 2, 3, 4, 5}));
}

// Newest wins: the bound counts the waiting items only, so a push is never refused, and a push
// beyond it takes the newest waiting item's place.
TEST(WorkQueue, UnderNewestWinsANewerItemTakesTheWaitingOnesPlace) {
  Log log;
  Gate gate;
  {
    WorkQueue<int> queue("tamberlo.wqtest", 1, WhenFull::NewestWins, holdFirstThenLog(gate, log));
    ASSERT_TRUE(queue.push(1));
    gate.awaitHeld(1);
    EXPECT_FALSE(queue.isFull()) << "the item being handled is not bounded";
    EXPECT_TRUE(queue.push(2));
    EXPECT_TRUE(queue.isFull());
    EXPECT_TRUE(queue.push(3));
    EXPECT_TRUE(queue.push(4));
    EXPECT_EQ(queue.count(), 2u);
    EXPECT_EQ(queue.dropped(), 2u);
    gate.open();
  }
  EXPECT_EQ(log.values(), (std::vector<int>{1, 4}));
}

// drain() waits for what was pushed before it, also for an item that took the place of one it
// waited for.
TEST(WorkQueue, DrainWaitsForTheItemThatReplacedTheOneItWaitedFor) {
  Log log;
  Gate first, replacing;
  WorkQueue<int> queue("tamberlo.wqtest", 1, WhenFull::NewestWins, [&](int& item) {
    if (item == 1) first.wait();
    if (item == 3) replacing.wait();
    log.add(item);
  });
  ASSERT_TRUE(queue.push(1));
  first.awaitHeld(1);
  ASSERT_TRUE(queue.push(2));
  auto drained = std::async(std::launch::async, [&] { queue.drain(); });
  ASSERT_TRUE(queue.push(3));  // 2 is dropped: 3 carries it
  first.open();
  replacing.awaitHeld(1);
  EXPECT_EQ(drained.wait_for(20ms), std::future_status::timeout) << "3 stands for 2, and is not handled yet";
  replacing.open();
  ASSERT_EQ(drained.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(log.values(), (std::vector<int>{1, 3}));
  queue.drain();  // nothing pushed since: at once
}

// A time: an item is not handled before it, a replacing item brings its own, and a close hands
// out every waiting item at once.
TEST(WorkQueue, AnItemWaitsForItsTimeUnlessReplacedOrClosed) {
  const auto later = WorkQueue<int>::Clock::now() + std::chrono::hours(1);
  {
    SCOPED_TRACE("due soon");
    Log log;
    WorkQueue<int> queue("tamberlo.wqtest", 4, WhenFull::Refuse, [&](int& item) { log.add(item); });
    ASSERT_TRUE(queue.pushAt(1, WorkQueue<int>::Clock::now() + 30ms));
    auto drained = std::async(std::launch::async, [&] { queue.drain(); });
    ASSERT_EQ(drained.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(log.values(), std::vector<int>{1});
  }
  {
    SCOPED_TRACE("replaced by one due now");
    Log log;
    WorkQueue<int> queue("tamberlo.wqtest", 1, WhenFull::NewestWins, [&](int& item) { log.add(item); });
    ASSERT_TRUE(queue.pushAt(1, later));
    ASSERT_TRUE(queue.push(2));
    auto drained = std::async(std::launch::async, [&] { queue.drain(); });
    ASSERT_EQ(drained.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(log.values(), std::vector<int>{2});
    ASSERT_TRUE(queue.pushAt(3, later));
    EXPECT_EQ(queue.count(), 1u) << "not due for an hour";
  }
  {
    SCOPED_TRACE("closed");
    Log log;
    auto queue = std::make_unique<WorkQueue<int>>("tamberlo.wqtest", 4, WhenFull::Refuse, [&](int& item) { log.add(item); });
    ASSERT_TRUE(queue->pushAt(1, later));
    ASSERT_TRUE(queue->push(2));  // behind 1, though due
    auto closed = std::async(std::launch::async, [&] { queue.reset(); });
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(log.values(), (std::vector<int>{1, 2}));
  }
}
