// Writes "library.json" on a thread of its own: the only thread that ever writes the document.
// The thread is a work queue (`tamberlo.save`) with one waiting place where the newest state wins:
// every state handed over takes the place of the one still waiting, with the time it is due.
//
// The library hands it whole states (cards and sessions: implicitly shared lists, so handing one
// over copies nothing). Each write encodes the newest state handed over and replaces the
// document all or nothing (files::replaceFile: every byte synced before the rename), so the
// document on disk is always one whole state, never a mix, and a failed write leaves it as it was.
//
// A state that could not be written is never dropped: it stays pending and is tried again with
// the next change, after a back-off (kFirstRetry, doubling up to kLongestRetry: the failed state
// goes back into the queue with that time), and by flush().
// problem() says why the last attempt failed until a write succeeds; `onProblemChanged` (called
// on the writer's thread) tells the library when that changes.
//
// A document that is a link is written through it (files::replaceFile), so the link stays; one that
// has other hard links is named once in the log, since the replace leaves them the old text.
//
// Two kinds of request:
// - writeSoon: returns at once. Changes that come in a burst (a caption typed key by key) are
//   folded into one write, made once no change has come for kQuiet, and in any case no later than
//   kLongestWait after the first change not yet written, so that a steady stream of changes is
//   still stored every half second.
// - writeNow: returns once the given state (with anything pending folded in) is on disk, or the
//   write failed; failures are logged as "library save failed: …" on the "library" channel.
// flush() writes whatever is pending at once and waits; the destructor flushes, then ends the
// thread (a retry still waiting for its back-off is not made: the flush was the last attempt).
//
// Threads: requests come from one thread (the library's, the main thread); the writes run on the
// writer's own thread.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/library/card.h"
#include "app/library/session.h"
#include "platform/base/error.h"
#include "platform/dispatch/work_queue.h"

namespace tamberlo::library {

class LibraryWriter {
 public:
  using Clock = std::chrono::steady_clock;  // the work queue's clock
  static constexpr std::chrono::milliseconds kQuiet{120};
  static constexpr std::chrono::milliseconds kLongestWait{500};
  static constexpr std::chrono::milliseconds kFirstRetry{1000};
  static constexpr std::chrono::milliseconds kLongestRetry{30000};

  // Why writing fails: the failing step's error (an errno, posix domain), and the log's words.
  struct Problem {
    Error cause;
    QString message;
  };

  struct State {
    QList<Card> cards;
    QMap<QString, Session> sessions;
  };

  // `firstRetry` is the first back-off after a failed write; tests give one longer than they run,
  // so that only a change or a flush can bring the next attempt.
  explicit LibraryWriter(QString documentPath, std::function<void()> onProblemChanged = {},
                         Clock::duration firstRetry = kFirstRetry);
  ~LibraryWriter();
  LibraryWriter(const LibraryWriter&) = delete;
  LibraryWriter& operator=(const LibraryWriter&) = delete;

  void writeSoon(State state);
  // True when the document now holds `state` (or a newer one).
  bool writeNow(State state);
  // Writes what is pending at once (also a state whose write failed) and waits; true when
  // nothing is left unwritten.
  bool flush();
  // The same without waiting: `done` runs on the writer's thread once that attempt has ended
  // (at once on it when nothing was pending), with whether nothing is left unwritten.
  void flushThen(std::function<void(bool stored)> done);

  // Documents written so far.
  int64_t writes() const;
  // Absent while the document holds every state handed over or the last write succeeded.
  std::optional<Problem> problem() const;
  // Whether a state handed over is not on disk yet.
  bool hasUnwritten() const;

 private:
  // One attempt: a whole state, and the generation it was handed over as.
  struct Save {
    State state;
    uint64_t generation = 0;
  };

  // On the writer's thread.
  void handle(Save& save);
  std::optional<Problem> write(const State& state);
  // Holding mutex_: hands the newest pending state over for an attempt now, unless one of it is
  // under way already (that one answers); a state whose write failed is tried again.
  void pushUrgentLocked();

  const QString documentPath_;
  const std::function<void()> onProblemChanged_;
  const Clock::duration firstRetry_;

  mutable std::mutex mutex_;
  // guarded by mutex_ (and every push to queue_ is made holding it, so that a retry never takes
  // the place of a newer state)
  std::optional<State> pending_;
  uint64_t handedOver_ = 0;  // generation of the newest state handed over
  uint64_t started_ = 0;     // generation of the newest attempt begun
  uint64_t tried_ = 0;       // generation of the newest state whose write has ended
  uint64_t urgent_ = 0;      // generation of the newest attempt asked for at once
  bool lastWriteOk_ = true;
  std::optional<Problem> problem_;
  struct Waiter {
    uint64_t generation;
    std::function<void(bool stored)> done;
  };
  std::vector<Waiter> waiters_;
  Clock::duration retryDelay_{0};
  Clock::time_point firstChange_;
  int64_t writes_ = 0;
  bool closing_ = false;  // no more retries: the destructor made the last attempt

  // writer thread only
  bool toldOfHardLinks_ = false;

  // Last: it ends before anything its handler touches.
  std::unique_ptr<dispatch::WorkQueue<Save>> queue_;
};

}  // namespace tamberlo::library
