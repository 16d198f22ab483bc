#include "app/library/library_writer.h"

#include <QFile>


#include <algorithm>

#include "app/app_log.h"
#include "app/library/library_document.h"
#include "platform/base/atomic_file.h"
#include "platform/base/named_thread.h"

namespace tamberlo::library {

LibraryWriter::LibraryWriter(QString documentPath, std::function<void()> onProblemChanged)
    : documentPath_(std::move(documentPath)), onProblemChanged_(std::move(onProblemChanged)) {
  thread_ = startNamedThread("tamberlo.save", [this] { run(); });
}

LibraryWriter::~LibraryWriter() {
  flush();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  // Anyone still waiting hears that the last attempt is over.
  for (Waiter& waiter : waiters_) waiter.done(!pending_);
}

void LibraryWriter::writeSoon(State state) {
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (!pending_) firstChange_ = now;
    lastChange_ = now;
    pending_ = std::move(state);
    // A new change is worth a new attempt, whatever the back-off said.
    retryAt_ = {};
    ++handedOver_;
  }
  wake_.notify_one();
}

bool LibraryWriter::writeNow(State state) {
  std::unique_lock lock(mutex_);
  if (!pending_) firstChange_ = lastChange_ = Clock::now();
  pending_ = std::move(state);
  urgent_ = true;
  retryAt_ = {};
  const uint64_t generation = ++handedOver_;
  wake_.notify_one();
  waitFor(lock, generation);
  return lastWriteOk_;
}

bool LibraryWriter::flush() {
  std::unique_lock lock(mutex_);
  if (pending_) {
    urgent_ = true;
    retryAt_ = {};
    // A state whose write failed was tried already: this asks for another attempt.
    if (tried_ >= handedOver_) ++handedOver_;
    wake_.notify_one();
  }
  // Also waits for a write under way, so that the document holds the newest state on return.
  waitFor(lock, handedOver_);
  return !pending_;
}

void LibraryWriter::flushThen(std::function<void(bool stored)> done) {
  {
    std::lock_guard lock(mutex_);
    if (pending_) {
      urgent_ = true;
      retryAt_ = {};
      if (tried_ >= handedOver_) ++handedOver_;
      waiters_.push_back({handedOver_, std::move(done)});
      wake_.notify_one();
      return;
    }
    if (tried_ < handedOver_) {
      // A write is under way: answer once it has ended.
      waiters_.push_back({handedOver_, std::move(done)});
      return;
    }
  }
  done(true);
}

void LibraryWriter::waitFor(std::unique_lock<std::mutex>& lock, uint64_t generation) {
  done_.wait(lock, [&] { return tried_ >= generation; });
}

int64_t LibraryWriter::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::optional<LibraryWriter::Problem> LibraryWriter::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

bool LibraryWriter::hasUnwritten() const {
  std::lock_guard lock(mutex_);
  return pending_.has_value();
}

void LibraryWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Going away with a state that failed and nothing new: flush() made the last attempt.
    if (stopping_ && (!pending_ || tried_ >= handedOver_)) return;
    if (!pending_) {
      wake_.wait(lock);
      continue;
    }
    if (!urgent_ && !stopping_) {
      const Clock::time_point due = std::max(std::min(lastChange_ + kQuiet, firstChange_ + kLongestWait), retryAt_);
      if (Clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
    }
    // The state stays pending until it is on disk; a newer one may replace it meanwhile.
    const State state = *pending_;
    urgent_ = false;
    const uint64_t generation = handedOver_;
    lock.unlock();
    std::optional<Problem> failure = write(state);
    lock.lock();
    tried_ = generation;
    lastWriteOk_ = !failure;
    if (!failure) {
      ++writes_;
      if (handedOver_ == generation) pending_.reset();
      retryDelay_ = Clock::duration::zero();
      retryAt_ = {};
    } else {
      retryDelay_ = retryDelay_ == Clock::duration::zero()
                        ? Clock::duration(kFirstRetry)
                        : std::min<Clock::duration>(retryDelay_ * 2, kLongestRetry);
      retryAt_ = Clock::now() + retryDelay_;
    }
    const bool changed = problem_.has_value() != failure.has_value() ||
                         (failure && (problem_->cause != failure->cause || problem_->message != failure->message));
    problem_ = std::move(failure);
    done_.notify_all();
    std::vector<Waiter> answered;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->generation <= tried_) {
        answered.push_back(std::move(*it));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
    const bool stored = !pending_;
    if ((changed && onProblemChanged_) || !answered.empty()) {
      lock.unlock();
      if (changed && onProblemChanged_) onProblemChanged_();
      for (Waiter& waiter : answered) waiter.done(stored);
      lock.lock();
    }
  }
}

std::optional<LibraryWriter::Problem> LibraryWriter::write(const State& state) {
  const QByteArray bytes = encodeLibraryDocument(state.cards, state.sessions);
  files::Replaced replaced;
  const Result<void> written = files::replaceFile(QFile::encodeName(documentPath_).toStdString(),
                                                  std::string_view(bytes.constData(), size_t(bytes.size())), 0644, &replaced);
  // A second name of the document is someone's (a backup made with ln, say): no rename can keep it
  // up to date, so it is named once rather than left to go stale in silence.
  if (replaced.otherLinks > 0 && !toldOfHardLinks_) {
    toldOfHardLinks_ = true;
    app::appLogger("library").error(
        "library.json (%s) has %lu other hard link(s): each save replaces it with a new file, so they keep the old text",
        replaced.target.c_str(), replaced.otherLinks);
  }
  if (!written) {
    const QString message = QString::fromStdString(written.error().message);
    app::appLogger("library").error("library save failed: %s", message.toUtf8().constData());
    return Problem{written.error(), message};
  }
  return std::nullopt;
}

}  // namespace tamberlo::library
