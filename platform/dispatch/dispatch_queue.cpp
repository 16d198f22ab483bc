/*
 * Runs posted blocks on one worker thread per queue and builds timers from delayed blocks. Every
 * post ends in asyncAt, which files the block under its deadline and wakes the worker; the worker
 * sleeps until the earliest deadline, takes that block out and runs it with the mutex released.
 * For a timer, arm posts a call to fire, and fire arms the next tick before it runs the handler.
 * schedule and cancel raise a generation number, so ticks posted under an older one do nothing.
 */
#include "platform/dispatch/dispatch_queue.h"
#include "platform/base/named_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <future>
#include <map>
#include <utility>

namespace tamberlo::dispatch {
namespace {

// Set by each worker to its own queue and null on other threads, so isCurrent needs no lock.
thread_local const DispatchQueue* currentQueue = nullptr;

// Lower nice values get more processor time, so the urgent classes are the negative ones.
int niceFor(QoS qos) {
  switch (qos) {
    case QoS::UserInteractive: return -10;
    case QoS::UserInitiated: return -5;
    case QoS::Default: return 0;
    case QoS::Utility: return 5;
    case QoS::Background: return 10;
  }
  return 0;
}

}  // namespace

struct DispatchQueue::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  // Ordered by deadline, then by posting order, so blocks due at once run first-in first-out.
  std::map<std::pair<Clock::time_point, uint64_t>, Block> pending;
  // Breaks ties between equal deadlines and keeps every key unique; with a repeated key, emplace
  // would discard the block.
  uint64_t nextSequence = 0;
  bool stopping = false;
  std::thread thread;
};

DispatchQueue::DispatchQueue(std::string label, QoS qos)
    : label_(std::move(label)), qos_(qos), impl_(std::make_unique<Impl>()) {
  // Started in the body, not the initializer list, because the worker uses impl_ at once.
  impl_->thread = startNamedThread(label_, [this] {
    currentQueue = this;
    // Raising priority needs privileges; lowering always works. Either way it is only a hint.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), niceFor(qos_));
    std::unique_lock lock(impl_->mutex);
    while (true) {
      if (impl_->stopping) break;
      if (impl_->pending.empty()) {
        impl_->wake.wait(lock);
        continue;
      }
      auto first = impl_->pending.begin();
      const Clock::time_point due = first->first.first;
      if (Clock::now() < due) {
        // A post wakes this wait early and the loop looks at the front again: a block due in 10 ms
        // overtakes one due in 100 ms.
        impl_->wake.wait_until(lock, due);
        continue;
      }
      Block block = std::move(first->second);
      impl_->pending.erase(first);
      // Blocks run unlocked so that they can post to this same queue; the mutex is not recursive.
      lock.unlock();
      block();
      block = nullptr;  // release captures outside the lock, before waiting again
      lock.lock();
    }
  });
}

DispatchQueue::~DispatchQueue() {
  // Declared outside the locked scope, so captures are destroyed without the mutex held and their
  // destructors may still call asyncAt, which then returns at once.
  std::map<std::pair<Clock::time_point, uint64_t>, Block> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    dropped.swap(impl_->pending);
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Blocks that never ran are released here, after the worker is gone.
}

void DispatchQueue::async(Block block) { asyncAt(Clock::now(), std::move(block)); }

void DispatchQueue::asyncAfter(Clock::duration delay, Block block) { asyncAt(Clock::now() + delay, std::move(block)); }

void DispatchQueue::asyncAt(Clock::time_point deadline, Block block) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->pending.emplace(std::make_pair(deadline, impl_->nextSequence++), std::move(block));
  }
  impl_->wake.notify_one();
}

// The block and the promise can be captured by reference because this frame waits for the block to
// finish. It takes its turn behind blocks already due.
void DispatchQueue::sync(Block block) {
  std::promise<void> done;
  async([&] {
    block();
    done.set_value();
  });
  done.get_future().wait();
}

bool DispatchQueue::isCurrent() const { return currentQueue == this; }

std::shared_ptr<TimerSource> TimerSource::create(DispatchQueue& queue) {
  return std::shared_ptr<TimerSource>(new TimerSource(queue));
}

TimerSource::TimerSource(DispatchQueue& queue) : queue_(queue) {}

TimerSource::~TimerSource() = default;

void TimerSource::setEventHandler(Block handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// Replaces any earlier schedule. Before resume it only records the times, and resume arms the
// first tick from them.
void TimerSource::schedule(Clock::time_point start, double periodSeconds) {
  uint64_t generation;
  bool armNow;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    start_ = start;
    period_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(periodSeconds));
    scheduled_ = true;
    generation = ++generation_;
    armNow = resumed_;
  }
  // Armed after the timer's mutex is released, so it is never held while the queue's mutex is
  // taken.
  if (armNow) arm(generation, start);
}

void TimerSource::resume() {
  uint64_t generation;
  Clock::time_point start;
  {
    std::lock_guard lock(mutex_);
    // A second resume must stop here, or two chains of ticks would run under the same generation.
    if (cancelled_ || resumed_) return;
    resumed_ = true;
    if (!scheduled_) return;
    generation = generation_;
    start = start_;
  }
  arm(generation, start);
}

// Final: schedule and resume return early from now on. Clearing the handler drops this object's
// captures even while a posted tick keeps the source alive.
void TimerSource::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  ++generation_;
  handler_ = nullptr;
}

bool TimerSource::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void TimerSource::arm(uint64_t generation, Clock::time_point deadline) {
  // The pending block keeps the source alive; cancel() makes it a no-op through the generation.
  auto self = shared_from_this();
  queue_.asyncAt(deadline, [self, generation, deadline] { self->fire(generation, deadline); });
}

void TimerSource::fire(uint64_t generation, Clock::time_point deadline) {
  Block handler;
  Clock::time_point next;
  bool repeating;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || generation != generation_) return;
    handler = handler_;
    repeating = period_ > Clock::duration::zero();
    if (!repeating) {
      scheduled_ = false;
    } else {
      // Next deadline on the absolute grid start + n × period, strictly after now: late ticks
      // are coalesced, never run back to back, and the grid never drifts.
      const auto now = Clock::now();
      const auto elapsed = (now > start_ ? now - start_ : Clock::duration::zero());
      // Whole periods passed, plus one. With a 10 ms period, a tick due at 20 ms that runs at 47
      // gives 47 / 10 + 1 = 5, so the next is at 50 and those at 30 and 40 are skipped.
      const auto n = elapsed / period_ + 1;
      next = start_ + n * period_;
      if (next <= deadline) next = deadline + period_;
    }
  }
  // Armed before the handler runs, so a handler that calls cancel or schedule also voids this new
  // tick.
  if (repeating) arm(generation, next);
  if (handler) handler();
}

}  // namespace tamberlo::dispatch
