// The writer between a failed write and its retry: a flush does not wait out the back-off, and a
// retry never puts an older state over a newer one. The writes are real files; only the failures
// are made, and a write can be held at its first step so that a change comes while it runs.
#include <QDir>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/library/library_document.h"
#include "app/library/library_writer.h"
#include "platform/base/atomic_file.h"
#include "tests/library/library_test_support.h"

namespace tamberlo::library {
namespace {

using namespace std::chrono_literals;
using State = LibraryWriter::State;

// Upper bounds only: each is met at once unless the writer is broken.
constexpr auto kPatience = 20s;

// A back-off longer than any test runs: only a change or a flush can bring the next attempt.
constexpr LibraryWriter::Clock::duration kForever = 1h;

std::string captions(const QList<Card>& cards) {
  QStringList out;
  for (const Card& card : cards) out << card.content.caption;
  return out.join(QStringLiteral(", ")).toStdString();
}

State stateWith(const char* caption) {
  State state;
  state.cards.append(Card{QUuid::createUuid(), render::CardContent{std::nullopt, QString::fromUtf8(caption), std::nullopt}});
  return state;
}

// Decides attempt by attempt (at its first step) whether the document's write fails, and can
// hold the next attempt at that step until the test lets it go.
class Faults {
 public:
  Faults() {
    files::setWriteFaultForTesting([this](files::WriteStep step, const std::string&) { return atStep(step); });
  }
  ~Faults() { files::setWriteFaultForTesting(nullptr); }

  // Attempts begun from now on fail with `error` (0: succeed).
  void failWith(int error) {
    std::lock_guard lock(mutex_);
    error_ = error;
  }
  void holdNextAttempt() {
    std::lock_guard lock(mutex_);
    holdNext_ = true;
    released_ = false;
  }
  bool waitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return held_; });
  }
  // The held attempt goes on, and fails with `error` (0: succeeds).
  void release(int error) {
    {
      std::lock_guard lock(mutex_);
      attemptError_ = error;
      released_ = true;
      held_ = false;
    }
    changed_.notify_all();
  }
  int attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

 private:
  int atStep(files::WriteStep step) {
    std::unique_lock lock(mutex_);
    if (step == files::WriteStep::create) {
      ++attempts_;
      attemptError_ = error_;
      if (holdNext_) {
        holdNext_ = false;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
    }
    return step == files::WriteStep::write ? attemptError_ : 0;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int error_ = 0;
  int attemptError_ = 0;  // the current attempt's, on the writer's thread
  int attempts_ = 0;
  bool holdNext_ = false;
  bool held_ = false;
  bool released_ = false;
};

// Runs `call` and gives its result once it returns. A writer that waits out its back-off would
// keep it for an hour (its destructor flushes too): that ends the program with the failure named
// rather than hang the suite.
template <typename Call>
auto returnsSoon(const char* what, Call call) {
  std::packaged_task<decltype(call())()> task(std::move(call));
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  if (result.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return: it waits for the back-off";
    std::fflush(stdout);
    std::_Exit(1);
  }
  return result.get();
}

bool waitFor(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class LibraryWriterTest : public testing::LibraryFolderTest {
 protected:
  void SetUp() override {
    LibraryFolderTest::SetUp();
    ASSERT_TRUE(QDir().mkpath(directory_));
  }

  QString document() const { return path(QStringLiteral("library.json")); }

  // The captions of the document on disk ("none" when there is none), to be read in a failure.
  std::string captionsOnDisk() const {
    const auto stored = decodeLibraryDocument(readFile(QStringLiteral("library.json")));
    return stored ? captions(stored->cards) : "none";
  }
};

TEST_F(LibraryWriterTest, AFlushDuringABackOffWritesTheNewestStateAtOnce) {
  enum class Flush { writeNow, flush, flushThen };
  const struct {
    Flush how;
    const char* name;
  } cases[] = {{Flush::writeNow, "writeNow"}, {Flush::flush, "flush"}, {Flush::flushThen, "flushThen"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(document());
    Faults faults;
    auto owned = std::make_unique<LibraryWriter>(document(), std::function<void()>(), kForever);
    LibraryWriter& writer = *owned;
    const State first = stateWith("first");
    const State second = stateWith("second");
    faults.failWith(ENOSPC);
    ASSERT_FALSE(writer.writeNow(first));
    // The newer state fails too (itself handed over during a back-off), and now waits an hour
    // for its retry.
    ASSERT_FALSE(returnsSoon("writeNow", [&] { return writer.writeNow(second); }));
    ASSERT_TRUE(writer.problem());
    ASSERT_TRUE(writer.hasUnwritten());
    faults.failWith(0);

    State expected = second;
    switch (c.how) {
      case Flush::writeNow:
        expected = stateWith("third");
        EXPECT_TRUE(returnsSoon("writeNow", [&] { return writer.writeNow(expected); }));
        break;
      case Flush::flush:
        EXPECT_TRUE(returnsSoon("flush", [&] { return writer.flush(); }));
        break;
      case Flush::flushThen: {
        auto answer = std::make_shared<std::promise<bool>>();
        writer.flushThen([answer](bool stored) { answer->set_value(stored); });
        EXPECT_TRUE(returnsSoon("flushThen's answer", [future = answer->get_future()]() mutable { return future.get(); }));
        break;
      }
    }
    EXPECT_EQ(captionsOnDisk(), captions(expected.cards));
    EXPECT_FALSE(writer.problem());
    EXPECT_FALSE(writer.hasUnwritten());
    EXPECT_EQ(writer.writes(), 1);
    EXPECT_EQ(faults.attempts(), 3) << "one attempt for the flush, none left for the back-off";
    returnsSoon("the writer's end", [&] { owned.reset(); return true; });
  }
}

TEST_F(LibraryWriterTest, ARetryNeverPutsAnOlderStateOverANewerOne) {
  enum class When { whileTheFailedWriteRuns, duringTheBackOff };
  const struct {
    When when;
    bool writeNow;  // else writeSoon
    LibraryWriter::Clock::duration backOff;
    const char* name;
  } cases[] = {
      // With the usual back-off a wrongly made retry comes within a second and would show.
      {When::whileTheFailedWriteRuns, false, LibraryWriter::kFirstRetry, "handed over while the failed write runs"},
      {When::duringTheBackOff, false, kForever, "handed over (soon) while the retry waits"},
      {When::duringTheBackOff, true, kForever, "handed over (now) while the retry waits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(document());
    Faults faults;
    auto owned = std::make_unique<LibraryWriter>(document(), std::function<void()>(), c.backOff);
    LibraryWriter& writer = *owned;
    const State older = stateWith("older");
    const State newer = stateWith("newer");
    if (c.when == When::whileTheFailedWriteRuns) {
      faults.holdNextAttempt();
      writer.writeSoon(older);
      ASSERT_TRUE(faults.waitUntilHeld());
      writer.writeSoon(newer);
      faults.release(EIO);
    } else {
      faults.failWith(EIO);
      ASSERT_FALSE(writer.writeNow(older));
      ASSERT_TRUE(writer.hasUnwritten());
      faults.failWith(0);
      if (c.writeNow) {
        EXPECT_TRUE(returnsSoon("writeNow", [&] { return writer.writeNow(newer); }));
      } else {
        writer.writeSoon(newer);
      }
    }
    ASSERT_TRUE(waitFor([&] { return writer.writes() >= 1; })) << "nothing was stored";
    EXPECT_EQ(captionsOnDisk(), "newer");
    EXPECT_FALSE(writer.hasUnwritten());
    EXPECT_FALSE(writer.problem());
    // Nothing older is still waiting to come after it: a flush handles whatever waits.
    EXPECT_TRUE(returnsSoon("flush", [&] { return writer.flush(); }));
    EXPECT_EQ(captionsOnDisk(), "newer");
    EXPECT_EQ(writer.writes(), 1);
    EXPECT_EQ(faults.attempts(), 2);
    returnsSoon("the writer's end", [&] { owned.reset(); return true; });
  }
}

}  // namespace
}  // namespace tamberlo::library
