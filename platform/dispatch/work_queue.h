// A bounded queue of work items with worker threads of its own, named like the dispatch queues
// ("tamberlo.thumbs"): items are handled in the order they were pushed, each by one worker.
//
// Bound: `capacity` counts the items waiting and the ones being handled, so a full queue says
// that the workers are that far behind. What push() does when the queue is full is the queue's
// WhenFull policy, chosen once:
// - Refuse: push() returns false at once and the item is not taken (a real-time producer tries
//   again with a newer item, or reports that it is behind);
// - DropOldest: the oldest waiting item is dropped for the new one (counted in dropped());
// - Wait: push() blocks until there is room or the queue is closed;
// - NewestWins: for items that are whole states, each newer than the last (a document to store):
//   here `capacity` counts only the waiting items, so a push is never refused while the queue is
//   open, and a push beyond it takes the place of the newest waiting item, which is dropped
//   (counted in dropped()). Capacity 1 is a "latest state" slot with a worker behind it.
//
// Time: pushAt() gives an item a time before which it is not handled (a quiet period, a retry's
// back-off). Items keep their order: one that is due waits behind an earlier one that is not. A
// replacing item brings its own time. Once the queue is closed, waiting items are handled at
// once, whatever their time.
//
// Waiting for the work: drain() returns once every item pushed before the call has been handled,
// dropped or discarded; an item replaced under NewestWins counts as handled only once the item
// that took its place is (it carries the newer state of the same thing).
//
// Shutdown: close() refuses every later push and lets the workers handle what is waiting;
// closeThen() does the same and then runs a last act on the last worker, once every item is
// handled. The destructor closes, waits until every waiting item is handled (and the last act
// has run), and joins the workers. An owner that does not want what is still waiting calls
// discardWaiting() first.
//
// Threads: every method may be called from any thread, except that the handler must not destroy
// its queue, wait on it for room, nor drain() it (it would wait for its own item); it may push to
// its own queue under a policy other than Wait. The last act may destroy the queue (it may drop
// the last reference to the queue's owner): that worker is then let go rather than joined, and
// nothing of the queue is touched after the last act returns. The handler runs on a worker,
// outside the queue's lock, with the item still counted (and found by containsOrHandling) until
// it returns. Items that are dropped or discarded are destroyed outside the lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/named_thread.h"

namespace tamberlo::dispatch {

enum class WhenFull { Refuse, DropOldest, Wait, NewestWins };

template <typename T>
class WorkQueue {
 public:
  using Handler = std::function<void(T& item)>;
  using Clock = std::chrono::steady_clock;

  // `atWorkerStart` runs first on every worker (a lower scheduling priority, say).
  WorkQueue(std::string threadName, size_t capacity, WhenFull whenFull, Handler handler, int workers = 1,
            std::function<void()> atWorkerStart = {})
      : capacity_(std::max<size_t>(capacity, 1)), whenFull_(whenFull), handler_(std::move(handler)) {
    const int count = std::max(workers, 1);
    running_ = count;
    workers_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      workers_.push_back(startNamedThread(threadName, [this, atWorkerStart] {
        if (atWorkerStart) atWorkerStart();
        run();
      }));
    }
  }

  ~WorkQueue() {
    close();
    for (std::thread& worker : workers_) {
      if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();  // destroyed by the last act, which is that thread's last deed
      } else {
        worker.join();
      }
    }
  }

  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // False when the item was not taken: the queue is closed, or full under Refuse.
  bool push(T item) { return pushIf(std::move(item), false, Clock::time_point::min()); }

  // push(), and the item is not handled before `due` (unless the queue closes first).
  bool pushAt(T item, Clock::time_point due) { return pushIf(std::move(item), false, due); }

  // Pushes unless an equal item is waiting or being handled already; true when it is there now.
  bool pushUnlessPresent(T item) { return pushIf(std::move(item), true, Clock::time_point::min()); }

  // Waits until every item pushed before this call has been handled, dropped or discarded (see
  // above for a replaced one). Not from a handler of this queue.
  void drain() {
    std::unique_lock lock(mutex_);
    const uint64_t target = nextSeq_ - 1;
    room_.wait(lock, [&] { return lowestUnfinishedLocked() > target; });
  }

  // The waiting items become `items` (up to the capacity left beside the ones being handled),
  // less any equal to one being handled: for a consumer whose wishes change as a whole. Returns
  // the items that were waiting before, none of which will be handled now.
  std::deque<T> replaceWaiting(std::vector<T> items) {
    std::deque<T> released;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return released;
      for (Entry& entry : waiting_) released.push_back(std::move(entry.item));
      waiting_.clear();
      for (T& item : items) {
        if (boundedCountLocked() >= capacity_) break;
        if constexpr (std::equality_comparable<T>) {
          if (findLocked(active_, item) != active_.end()) continue;
        }
        waiting_.push_back(Entry{std::move(item), Clock::time_point::min(), nextSeq_++});
      }
    }
    wake_.notify_all();
    room_.notify_all();
    return released;
  }

  // Drops every waiting item (the ones being handled go on); returns how many.
  size_t discardWaiting() {
    std::deque<Entry> released;
    {
      std::lock_guard lock(mutex_);
      released.swap(waiting_);
    }
    room_.notify_all();
    return released.size();
  }

  // Refuses later pushes; the workers handle what is waiting, then end. Pushes waiting for room
  // return false.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    room_.notify_all();
  }

  // close(), and `last` runs on the last worker once every item is handled. Only the first last
  // act given is kept, and only while a worker is left to run it (not after a close() whose
  // items are all handled).
  void closeThen(std::function<void()> last) {
    {
      std::lock_guard lock(mutex_);
      if (!lastAct_ && !lastActTaken_) lastAct_ = std::move(last);
      closed_ = true;
    }
    wake_.notify_all();
    room_.notify_all();
  }

  bool containsOrHandling(const T& item) const {
    std::lock_guard lock(mutex_);
    return findLocked(waiting_, item) != waiting_.end() || findLocked(active_, item) != active_.end();
  }

  // Items waiting or being handled.
  size_t count() const {
    std::lock_guard lock(mutex_);
    return countLocked();
  }
  // Under NewestWins: whether the next push takes a waiting item's place.
  bool isFull() const {
    std::lock_guard lock(mutex_);
    return boundedCountLocked() >= capacity_;
  }
  size_t capacity() const {
    std::lock_guard lock(mutex_);
    return capacity_;
  }
  // A smaller capacity drops nothing: pushes are refused (or wait) until the workers catch up.
  void setCapacity(size_t capacity) {
    {
      std::lock_guard lock(mutex_);
      capacity_ = std::max<size_t>(capacity, 1);
    }
    room_.notify_all();
  }
  // Items dropped for newer ones under DropOldest or NewestWins.
  uint64_t dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

 private:
  struct Entry {
    T item;
    Clock::time_point due;
    // The push this entry answers for in drain(): its own, or that of the item it replaced.
    uint64_t seq;
  };

  size_t countLocked() const { return waiting_.size() + active_.size(); }
  // What the capacity bounds: under NewestWins the waiting items only.
  size_t boundedCountLocked() const { return whenFull_ == WhenFull::NewestWins ? waiting_.size() : countLocked(); }

  template <typename Entries>
  static auto findLocked(Entries& entries, const T& item) {
    return std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.item == item; });
  }

  // The oldest push not finished yet (waiting, or being handled); past every push when none.
  uint64_t lowestUnfinishedLocked() const {
    uint64_t lowest = nextSeq_;
    for (const Entry& entry : waiting_) lowest = std::min(lowest, entry.seq);
    for (const Entry& entry : active_) lowest = std::min(lowest, entry.seq);
    return lowest;
  }

  bool pushIf(T item, bool unlessPresent, Clock::time_point due) {
    std::deque<Entry> dropped;  // destroyed after the lock is let go
    bool finished = false;      // a dropped item ends a drain() that waited for it
    {
      std::unique_lock lock(mutex_);
      if constexpr (std::equality_comparable<T>) {
        if (unlessPresent && (findLocked(waiting_, item) != waiting_.end() || findLocked(active_, item) != active_.end())) {
          return true;
        }
      }
      if (whenFull_ == WhenFull::Wait) room_.wait(lock, [&] { return closed_ || countLocked() < capacity_; });
      if (closed_) return false;
      uint64_t seq = nextSeq_++;
      if (boundedCountLocked() >= capacity_) {
        if (whenFull_ == WhenFull::Refuse || waiting_.empty()) return false;
        if (whenFull_ == WhenFull::NewestWins) {
          seq = waiting_.back().seq;  // the new item answers for the one it replaces
          dropped.push_back(std::move(waiting_.back()));
          waiting_.pop_back();
        } else {
          dropped.push_back(std::move(waiting_.front()));
          waiting_.pop_front();
          finished = true;
        }
        ++dropped_;
      }
      waiting_.push_back(Entry{std::move(item), due, seq});
    }
    // A replaced item may have held the first place with a later time: every worker looks again.
    if (dropped.empty()) wake_.notify_one(); else wake_.notify_all();
    if (finished) room_.notify_all();
    return true;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!waiting_.empty() && !closed_ && waiting_.front().due > Clock::now()) {
        const Clock::time_point due = waiting_.front().due;
        wake_.wait_until(lock, due);
        continue;
      }
      if (!closed_ && waiting_.empty()) {
        wake_.wait(lock);
        continue;
      }
      if (waiting_.empty()) {  // closed, and nothing waits
        if (--running_ > 0 || !lastAct_) return;
        // The last worker out: every item is handled.
        std::function<void()> last = std::move(lastAct_);
        lastAct_ = nullptr;
        lastActTaken_ = true;
        lock.unlock();
        last();  // may destroy this queue: nothing of it after this
        return;
      }
      active_.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
      const auto mine = std::prev(active_.end());
      lock.unlock();
      handler_(mine->item);
      lock.lock();
      // The item goes outside the lock: a frame's last reference may wake a pool.
      std::list<Entry> done;
      done.splice(done.begin(), active_, mine);
      lock.unlock();
      room_.notify_all();
      done.clear();
      lock.lock();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the workers: an item, or the close
  std::condition_variable room_;  // Wait pushes and drain(): room, an item finished, or the close
  // guarded by mutex_
  size_t capacity_;
  std::deque<Entry> waiting_;
  std::list<Entry> active_;  // being handled; a list, so each worker's item stays put
  uint64_t nextSeq_ = 1;     // the number the next push gets
  uint64_t dropped_ = 0;
  bool closed_ = false;
  int running_ = 0;  // workers not yet ended
  std::function<void()> lastAct_;
  bool lastActTaken_ = false;

  const WhenFull whenFull_;
  const Handler handler_;
  std::vector<std::thread> workers_;
};

}  // namespace tamberlo::dispatch
