/*
 * Decides under one mutex whether a line may go out, from the time its kind is next due and from a
 * sliding window of recent write times. A refused line only raises its kind's count, which the
 * next accepted line or flush() reports and resets. Text is formatted and written after the mutex
 * is released. The owner has to call flush(), and nextFlushNs() tells when.
 */
#include "platform/log/rate_limited_log.h"

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <vector>

namespace tamberlo::log {
namespace {

constexpr uint64_t kMinuteNs = 60'000'000'000;

uint64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

// The logger is kept by reference and must outlive this object.
RateLimitedLog::RateLimitedLog(const Logger& logger, Limits limits, Clock clock)
    : logger_(logger), limits_(limits), clock_(clock ? std::move(clock) : Clock(monotonicNs)) {}

bool RateLimitedLog::takeFromBudget(uint64_t now) {
  // The times of the last linesPerMinute lines: any minute, not only whole ones from some start,
  // holds at most that many.
  if (limits_.linesPerMinute <= 0) return false;
  if (recent_.size() >= static_cast<size_t>(limits_.linesPerMinute)) {
    // With a limit of 60, the next line must wait until the oldest of the last 60 is a full minute
    // old, then takes its place. The subtraction is unsigned, so the clock must not run backwards.
    if (now - recent_.front() < kMinuteNs) return false;
    recent_.pop_front();
  }
  recent_.push_back(now);
  ++written_;
  return true;
}

void RateLimitedLog::log(const std::string& kind, Level level, const char* format, ...) {
  if (!enabled(level)) return;
  uint64_t held = 0;
  {
    std::lock_guard lock(mutex_);
    const uint64_t now = clock_();
    Kind& k = kinds_[kind];
    // Set for held lines too, so flush() reports at the level of the latest call.
    k.level = level;
    // The interval is tested first, so a line its own kind refuses takes nothing from the shared
    // budget. With a 10 s interval, lines at 0, 3, 7 and 12 s give one line, two held, then one
    // that reports 2 more.
    if (now < k.nextNs || !takeFromBudget(now)) {
      ++k.held;
      ++heldBack_;
      return;
    }
    k.nextNs = now + limits_.intervalNs;
    held = k.held;
    k.held = 0;
  }
  va_list args;
  va_start(args, format);
  const std::string text = formatted(format, args);
  va_end(args);
  if (held == 0)
    logger_.log(level, "%s", text.c_str());
  else
    logger_.log(level, "%s (%llu more like this since the last report)", text.c_str(),
                static_cast<unsigned long long>(held));
}

void RateLimitedLog::flush() {
  struct Report {
    std::string kind;
    uint64_t held;
    Level level;
  };
  std::vector<Report> reports;
  {
    std::lock_guard lock(mutex_);
    const uint64_t now = clock_();
    for (auto& [name, k] : kinds_) {
      // The budget comes last because asking takes from it. Once it is spent, the remaining kinds
      // keep their counts for a later flush.
      if (k.held == 0 || now < k.nextNs || !takeFromBudget(now)) continue;
      reports.push_back({name, k.held, k.level});
      k.held = 0;
      k.nextNs = now + limits_.intervalNs;
    }
  }
  for (const auto& r : reports)
    logger_.log(r.level, "%s: %llu more in the last %llu s", r.kind.c_str(), static_cast<unsigned long long>(r.held),
                static_cast<unsigned long long>(limits_.intervalNs / 1'000'000'000));
}

std::optional<uint64_t> RateLimitedLog::nextFlushNs() const {
  std::lock_guard lock(mutex_);
  std::optional<uint64_t> next;
  for (const auto& [name, k] : kinds_) {
    if (k.held == 0) continue;
    // A kind whose own interval has passed may still wait for the minute's budget.
    uint64_t due = k.nextNs;
    // With the budget full and its oldest line written at 5 s, a kind due at 12 s has to wait
    // until 65 s.
    if (recent_.size() >= static_cast<size_t>(std::max(limits_.linesPerMinute, 0)) && !recent_.empty())
      due = std::max(due, recent_.front() + kMinuteNs);
    next = std::min(next.value_or(due), due);
  }
  return next;
}

uint64_t RateLimitedLog::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

uint64_t RateLimitedLog::heldBack() const {
  std::lock_guard lock(mutex_);
  return heldBack_;
}

}  // namespace tamberlo::log
