// A bounded first-in first-out buffer from a thread that makes values ahead of need to a thread
// that takes them when their moment comes (decoded pictures ahead of a clock): the maker waits
// for room, the taker never waits. It is the other direction of a WorkQueue, where the taker is
// a worker of the queue's own; here the taker is someone else's thread (a timer on the main
// thread) that looks at the first value and decides whether it is due.
//
// Shutdown: close() refuses every later put, lets a put waiting for room return false, and drops
// what is held. The buffer owns no thread: an owner that must not wait for its maker shares the
// buffer with it (a shared_ptr), and the maker sees the close.
//
// Threads: every method may be called from any thread; put() is the only one that waits. The
// predicates run under the buffer's lock and must not call back into it. Values dropped or
// taken are destroyed outside the lock (a frame's last reference may give its buffer back to a
// pool).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace tamberlo::dispatch {

template <typename T>
class BoundedBuffer {
 public:
  explicit BoundedBuffer(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}
  BoundedBuffer(const BoundedBuffer&) = delete;
  BoundedBuffer& operator=(const BoundedBuffer&) = delete;

  // Adds `value` at the end once there is room. False when the buffer is closed, before or while
  // waiting: the value is not taken.
  bool put(T value) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return closed_ || values_.size() < capacity_; });
    if (closed_) return false;
    values_.push_back(std::move(value));
    return true;
  }

  // Whether there is a first value and `matches` says yes to it.
  template <typename Predicate>
  bool frontMatches(Predicate matches) const {
    std::lock_guard lock(mutex_);
    return !values_.empty() && matches(std::as_const(values_.front()));
  }

  // Takes the leading values `matches` says yes to and hands out the last of them (the ones
  // before it are dropped: a taker that fell behind gets the newest due value); absent when the
  // first value is not one.
  template <typename Predicate>
  std::optional<T> takeLastWhile(Predicate matches) {
    std::deque<T> taken;
    {
      std::lock_guard lock(mutex_);
      while (!values_.empty() && matches(std::as_const(values_.front()))) {
        taken.push_back(std::move(values_.front()));
        values_.pop_front();
      }
    }
    if (taken.empty()) return std::nullopt;
    room_.notify_all();
    return std::move(taken.back());
  }

  // Refuses later puts, ends a put waiting for room, and drops what is held.
  void close() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(values_);
    }
    room_.notify_all();
  }

  bool isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  bool isEmpty() const {
    std::lock_guard lock(mutex_);
    return values_.empty();
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }
  size_t capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;  // a waiting put: room, or the close
  // guarded by mutex_
  std::deque<T> values_;
  bool closed_ = false;
};

}  // namespace tamberlo::dispatch
