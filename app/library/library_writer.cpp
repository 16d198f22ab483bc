#include "app/library/library_writer.h"

#include <QSaveFile>

#include <pthread.h>

#include <algorithm>

#include "app/app_log.h"
#include "app/library/library_document.h"

namespace tamberlo::library {

LibraryWriter::LibraryWriter(QString documentPath) : documentPath_(std::move(documentPath)) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tamberlo.library");
    run();
  });
}

LibraryWriter::~LibraryWriter() {
  flush();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void LibraryWriter::writeSoon(State state) {
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (!pending_) firstChange_ = now;
    lastChange_ = now;
    pending_ = std::move(state);
    ++handedOver_;
  }
  wake_.notify_one();
}

bool LibraryWriter::writeNow(State state) {
  std::unique_lock lock(mutex_);
  if (!pending_) firstChange_ = lastChange_ = Clock::now();
  pending_ = std::move(state);
  urgent_ = true;
  const uint64_t generation = ++handedOver_;
  wake_.notify_one();
  waitFor(lock, generation);
  return lastWriteOk_;
}

void LibraryWriter::flush() {
  std::unique_lock lock(mutex_);
  if (pending_) {
    urgent_ = true;
    wake_.notify_one();
  }
  // Also waits for a write under way, so that the document holds the newest state on return.
  waitFor(lock, handedOver_);
}

void LibraryWriter::waitFor(std::unique_lock<std::mutex>& lock, uint64_t generation) {
  done_.wait(lock, [&] { return tried_ >= generation; });
}

int64_t LibraryWriter::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void LibraryWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!pending_) {
      if (stopping_) return;
      wake_.wait(lock);
      continue;
    }
    if (!urgent_ && !stopping_) {
      const Clock::time_point due = std::min(lastChange_ + kQuiet, firstChange_ + kLongestWait);
      if (Clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
    }
    const State state = std::move(*pending_);
    pending_.reset();
    urgent_ = false;
    const uint64_t generation = handedOver_;
    lock.unlock();
    const bool ok = write(state);
    lock.lock();
    tried_ = generation;
    lastWriteOk_ = ok;
    if (ok) ++writes_;
    done_.notify_all();
  }
}

bool LibraryWriter::write(const State& state) {
  const QByteArray bytes = encodeLibraryDocument(state.cards, state.sessions);
  QSaveFile file(documentPath_);
  // QSaveFile writes a temporary file beside the document, syncs it and renames it over the
  // document, so a crash at any moment leaves the old or the new text in full.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    app::appLogger("library").error("library save failed: %s", file.errorString().toUtf8().constData());
    return false;
  }
  return true;
}

}  // namespace tamberlo::library
