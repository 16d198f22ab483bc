#include "app/library/library_writer.h"

#include <QFile>

#include <algorithm>

#include "app/app_log.h"
#include "app/library/library_document.h"
#include "platform/base/atomic_file.h"

namespace tamberlo::library {

LibraryWriter::LibraryWriter(QString documentPath, std::function<void()> onProblemChanged,
                             Clock::duration firstRetry)
    : documentPath_(std::move(documentPath)),
      onProblemChanged_(std::move(onProblemChanged)),
      firstRetry_(firstRetry) {
  queue_ = std::make_unique<dispatch::WorkQueue<Save>>("tamberlo.save", 1, dispatch::WhenFull::NewestWins,
                                                       [this](Save& save) { handle(save); });
}

LibraryWriter::~LibraryWriter() {
  flush();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  // Only a retry of the state flush() just tried can be waiting: going away, that was the last.
  queue_->discardWaiting();
  queue_.reset();
  // Anyone still waiting hears that the last attempt is over.
  for (Waiter& waiter : waiters_) waiter.done(!pending_);
}

void LibraryWriter::writeSoon(State state) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  if (!pending_) firstChange_ = now;
  pending_ = state;
  // A new change is worth a new attempt, whatever the back-off said: it takes the retry's place.
  // One that takes the place of an attempt asked for at once (flushThen) is made at once too.
  const bool urgentWaiting = urgent_ > started_;
  const Clock::time_point due = urgentWaiting ? now : std::min(now + kQuiet, firstChange_ + kLongestWait);
  queue_->pushAt({std::move(state), ++handedOver_}, due);
  if (urgentWaiting) urgent_ = handedOver_;
}

bool LibraryWriter::writeNow(State state) {
  {
    std::lock_guard lock(mutex_);
    if (!pending_) firstChange_ = Clock::now();
    pending_ = state;
    queue_->push({std::move(state), ++handedOver_});
    urgent_ = handedOver_;
  }
  queue_->drain();
  std::lock_guard lock(mutex_);
  return lastWriteOk_;
}

void LibraryWriter::pushUrgentLocked() {
  if (!pending_) return;
  // The newest state is being written right now: that attempt answers.
  if (started_ == handedOver_ && tried_ < handedOver_) return;
  // A state whose write failed was tried already: this asks for another attempt.
  if (tried_ >= handedOver_) ++handedOver_;
  queue_->push({*pending_, handedOver_});
  urgent_ = handedOver_;
}

bool LibraryWriter::flush() {
  {
    std::lock_guard lock(mutex_);
    pushUrgentLocked();
  }
  // Also waits for a write under way, so that the document holds the newest state on return.
  queue_->drain();
  std::lock_guard lock(mutex_);
  return !pending_;
}

void LibraryWriter::flushThen(std::function<void(bool stored)> done) {
  {
    std::lock_guard lock(mutex_);
    pushUrgentLocked();
    if (tried_ < handedOver_) {
      // Answered once the attempt at the newest state has ended.
      waiters_.push_back({handedOver_, std::move(done)});
      return;
    }
  }
  done(true);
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

void LibraryWriter::handle(Save& save) {
  {
    std::lock_guard lock(mutex_);
    started_ = std::max(started_, save.generation);
  }
  std::optional<Problem> failure = write(save.state);
  std::unique_lock lock(mutex_);
  tried_ = std::max(tried_, save.generation);
  lastWriteOk_ = !failure;
  if (!failure) {
    ++writes_;
    if (handedOver_ == save.generation) pending_.reset();
    retryDelay_ = Clock::duration::zero();
  } else {
    retryDelay_ = retryDelay_ == Clock::duration::zero()
                      ? firstRetry_
                      : std::min<Clock::duration>(retryDelay_ * 2, std::max<Clock::duration>(firstRetry_, kLongestRetry));
    // The state stays pending; nothing newer came meanwhile (that would be waiting already), so
    // it goes back into the queue for the back-off. A newer state or a flush takes its place.
    if (handedOver_ == save.generation && !closing_) {
      queue_->pushAt({std::move(save.state), save.generation}, Clock::now() + retryDelay_);
    }
  }
  const bool changed = problem_.has_value() != failure.has_value() ||
                       (failure && (problem_->cause != failure->cause || problem_->message != failure->message));
  problem_ = std::move(failure);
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
  lock.unlock();
  if (changed && onProblemChanged_) onProblemChanged_();
  for (Waiter& waiter : answered) waiter.done(stored);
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
