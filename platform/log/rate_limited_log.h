// Lines that someone outside the process can cause as often as it likes (a client that breaks
// the protocol, a storm of connections, a writer that starts and stops in a loop). Each kind of
// line is written at most once per interval and all kinds together at most linesPerMinute times
// a minute; a written line ends with how many of its kind were held back since the last one, and
// flush() tells of those held back when no later line of their kind came to carry the count.
//
// Threads: safe to call from any thread (one mutex, not held while the line is written).
// Time comes from the clock given at construction (host nanoseconds), so tests can drive it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/log/log.h"

namespace tamberlo::log {

class RateLimitedLog {
 public:
  struct Limits {
    uint64_t intervalNs;  // between two lines of one kind
    int linesPerMinute;   // of all kinds together in any minute, flushed counts included
  };
  // For lines a peer causes: six a minute of each kind, and well under a hundred lines a minute
  // from any flood.
  static constexpr Limits kPeerLimits{10'000'000'000, 60};
  using Clock = std::function<uint64_t()>;

  // `clock` absent: CLOCK_MONOTONIC.
  explicit RateLimitedLog(const Logger& logger, Limits limits = kPeerLimits, Clock clock = nullptr);

  // Writes the line unless its kind or the budget is spent, in which case it is only counted
  // (and not even formatted). `kind` is a short phrase that names the line in the count of a
  // flush ("clients disconnected for breaking the protocol").
  void log(const std::string& kind, Level level, const char* format, ...) TAMBERLO_PRINTF_FORMAT(4, 5);
  // For every kind with lines held back whose interval has passed, one line with their number.
  void flush();
  // When flush() will next have something to tell; absent while nothing is held back.
  std::optional<uint64_t> nextFlushNs() const;
  // Lines written so far, and lines held back so far (for tests and benchmarks).
  uint64_t written() const;
  uint64_t heldBack() const;

 private:
  struct Kind {
    uint64_t nextNs = 0;
    uint64_t held = 0;
    Level level = Level::Default;
  };
  // With mutex_ held: whether a line may be written at `now`, taking it from the budget.
  bool takeFromBudget(uint64_t now);

  const Logger& logger_;
  const Limits limits_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Kind> kinds_;  // guarded by mutex_
  std::deque<uint64_t> recent_;        // guarded by mutex_: times of the last lines, oldest first
  uint64_t written_ = 0;               // guarded by mutex_
  uint64_t heldBack_ = 0;              // guarded by mutex_
};

}  // namespace tamberlo::log
