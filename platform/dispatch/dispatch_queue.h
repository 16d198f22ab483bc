// Serial queues and timer sources: how work crosses from one thread to another here. State that
// several threads need belongs to one queue, and the others post blocks to it instead of sharing
// the state under a lock.
//
// A DispatchQueue owns one worker thread that runs its blocks one at a time, in the order they
// become due. Blocks may be posted from any thread; the queue owns a block until it has run.
// Destroying a queue drops the blocks that have not started, waits for the running block, and
// joins the thread; do not destroy a queue from one of its own blocks.
//
// A TimerSource fires its handler on a queue on a strict schedule of absolute deadlines
// (start + n × period), so ticks never drift. A tick that is missed because the queue was busy
// is coalesced into the next one (the handler never runs twice back to back to catch up).
// Every method may be called from any thread; after cancel() returns the handler is never started
// again. A scheduled tick holds a reference to its source, and a source refers to its queue: do not
// schedule or resume a source once its queue is gone.
//
// Failures: none; posting to a queue that is being destroyed drops the block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tamberlo::dispatch {

enum class QoS { UserInteractive, UserInitiated, Default, Utility, Background };

using Clock = std::chrono::steady_clock;
using Block = std::function<void()>;

class DispatchQueue {
 public:
  DispatchQueue(std::string label, QoS qos = QoS::Default);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }
  QoS qos() const { return qos_; }

  void async(Block block);
  void asyncAfter(Clock::duration delay, Block block);
  void asyncAt(Clock::time_point deadline, Block block);
  // Runs the block on the queue and waits for it. Never call from the queue itself.
  void sync(Block block);
  // True when called from one of this queue's blocks.
  bool isCurrent() const;

 private:
  struct Impl;
  std::string label_;
  QoS qos_;
  std::unique_ptr<Impl> impl_;
};

class TimerSource : public std::enable_shared_from_this<TimerSource> {
 public:
  static std::shared_ptr<TimerSource> create(DispatchQueue& queue);
  ~TimerSource();

  void setEventHandler(Block handler);
  // First deadline `start`, then every `periodSeconds` (zero: that one tick only).
  void schedule(Clock::time_point start, double periodSeconds);
  // Starts firing (a timer is created suspended).
  void resume();
  void cancel();
  bool isCancelled() const;

 private:
  explicit TimerSource(DispatchQueue& queue);
  void arm(uint64_t generation, Clock::time_point deadline);
  void fire(uint64_t generation, Clock::time_point deadline);

  DispatchQueue& queue_;
  mutable std::mutex mutex_;
  Block handler_;
  Clock::time_point start_{};
  Clock::duration period_{};
  bool scheduled_ = false;
  bool resumed_ = false;
  bool cancelled_ = false;
  uint64_t generation_ = 0;
};

}  // namespace tamberlo::dispatch
