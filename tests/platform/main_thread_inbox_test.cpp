#include "platform/dispatch/main_thread_inbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using tamberlo::dispatch::MainThreadInbox;

namespace {

class MainThreadInboxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "main_thread_inbox_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }

  // Runs the event loop until `done` or a short time-out; whether `done` became true.
  template <typename Done>
  static bool runUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }
};

}  // namespace

TEST_F(MainThreadInboxTest, RunsPostsFromOtherThreadsOnTheMainThreadInOrder) {
  MainThreadInbox inbox;
  std::vector<int> order;
  bool allOnMain = true;
  std::thread poster([address = inbox.address(), &order, &allOnMain] {
    for (int i = 0; i < 100; ++i) {
      EXPECT_TRUE(address.post([&order, &allOnMain, i] {
        allOnMain = allOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
        order.push_back(i);
      }));
    }
  });
  poster.join();
  ASSERT_TRUE(runUntil([&] { return order.size() == 100; }));
  EXPECT_TRUE(allOnMain);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[size_t(i)], i);
}

TEST_F(MainThreadInboxTest, APostFromTheMainThreadRunsInALaterTurn) {
  MainThreadInbox inbox;
  bool ran = false;
  inbox.post([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(runUntil([&] { return ran; }));
}

TEST_F(MainThreadInboxTest, NothingRunsOnceTheInboxIsGone) {
  int ran = 0;
  MainThreadInbox::Address address;
  EXPECT_FALSE(address.post([&] { ++ran; }));  // never given an inbox
  {
    MainThreadInbox inbox;
    address = inbox.address();
    EXPECT_TRUE(address.isOpen());
    EXPECT_TRUE(address.post([&] { ++ran; }));  // posted, never run: the inbox goes first
  }
  EXPECT_FALSE(address.isOpen());
  EXPECT_FALSE(address.post([&] { ++ran; }));
  bool later = false;
  MainThreadInbox other;
  other.post([&] { later = true; });
  ASSERT_TRUE(runUntil([&] { return later; }));
  EXPECT_EQ(ran, 0);
}

// Posters keep posting while the receiver goes away on the main thread, for the sanitizer build:
// no post touches what is gone, and no work runs for the receiver once it is gone (the work
// touches the receiver, so the address sanitizer sees any that does).
TEST_F(MainThreadInboxTest, PostsRacingTheReceiversEndAreSafe) {
  struct Receiver {
    int handled = 0;
    MainThreadInbox inbox;  // last: goes first
  };
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    auto receiver = std::make_unique<Receiver>();
    Receiver* raw = receiver.get();
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
      posters.emplace_back([address = receiver->inbox.address(), raw, &stop, &refused] {
        while (!stop) {
          if (!address.post([raw] { ++raw->handled; })) ++refused;
        }
      });
    }
    runUntil([&] { return raw->handled > 50; });
    receiver.reset();
    QCoreApplication::processEvents();
    stop = true;
    for (std::thread& poster : posters) poster.join();
    QCoreApplication::processEvents();
    EXPECT_GT(refused.load(), 0);
  }
}
