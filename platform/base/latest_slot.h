// One "latest value" slot between a producer and a consumer: the producer replaces what is there,
// the consumer takes what is there. A value replaced before anyone took it is dropped and counted,
// so a consumer that falls behind sees the newest picture, never a backlog, and a reader of
// dropped() can tell how many were lost.
//
// Threads: every method may be called from any thread; put() and take() each lock the slot for
// a move only. A dropped value, and the value a take() returns, are destroyed outside the lock
// (a frame's last reference may give its buffer back to a pool).
// Typical use: a capture or decoding thread put()s each new frame, and the thread that draws
// take()s the newest one when it is ready for it, together with a post (MainThreadInbox) or a
// timer that tells it to look.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace tamberlo {

template <typename T>
class LatestSlot {
 public:
  LatestSlot() = default;
  LatestSlot(const LatestSlot&) = delete;
  LatestSlot& operator=(const LatestSlot&) = delete;

  // Replaces the value held. True when the slot was empty (the consumer has to be told of it);
  // false when an untaken value was dropped in its favour.
  bool put(T value) {
    std::optional<T> replaced;
    {
      std::lock_guard lock(mutex_);
      replaced = std::exchange(value_, std::move(value));
      if (replaced) ++dropped_;
    }
    return !replaced;
  }

  // The value held, which leaves the slot empty; absent when nothing new came since the last take.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

  // Empties the slot without counting a drop: for a consumer that stops caring (a source closed).
  void clear() {
    std::optional<T> released;
    std::lock_guard lock(mutex_);
    released = std::exchange(value_, std::nullopt);
    // `released` goes after the lock is let go: declared before the guard.
  }

  bool isEmpty() const {
    std::lock_guard lock(mutex_);
    return !value_.has_value();
  }

  // Values replaced before they were taken, since the slot was made.
  uint64_t dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;  // guarded by mutex_
  uint64_t dropped_ = 0;    // guarded by mutex_
};

}  // namespace tamberlo
