/*
 * Turns requested keys into pictures on worker threads and keeps the results in a list ordered by
 * last use. A key moves from queue_ to inFlight_ in a worker, and the picture returns through the
 * event loop to finish(), which stores it or marks it failed and then announces it. The queue and
 * the in-flight set are shared under mutex_; the list, its indexes and the failures belong to the
 * main thread and need no lock.
 */
#include "app/library/thumbnail_cache.h"

#include <QMetaObject>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "app/library/card_library.h"
#include "app/library/thumbnail_renderer.h"
#include "app/stage/system_font.h"
#include "platform/base/named_thread.h"

namespace tamberlo::library {
namespace {

// Thumbnails are background work: on a two-core machine the main thread must win the core
// whenever the user scrolls, so the workers run a few steps nicer than it.
constexpr int kWorkerNiceness = 5;

// Eight cores give four workers and two give one. hardware_concurrency() may return 0 when the
// count is unknown, which the clamp also turns into one.
int workerCountFor(int requested) {
  if (requested > 0) return requested;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores - 1, 1, 4);
}

}  // namespace

ThumbnailCache::ThumbnailCache(QString imagesDirectory, qsizetype budgetBytes, int workers, QObject* parent)
    : QObject(parent), imagesDirectory_(std::move(imagesDirectory)), budgetBytes_(std::max<qsizetype>(0, budgetBytes)) {
  // The caption font registers its files on first use; that happens here, on the main thread,
  // rather than in whichever worker draws first.
  stage::systemUIFontIsInter();
  const int count = workerCountFor(workers);
  workers_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) workers_.push_back(startNamedThread("tamberlo.thumbs", [this] { workerLoop(); }));
}

ThumbnailCache::~ThumbnailCache() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Queued jobs are dropped, so the joins below wait only for pictures already being drawn.
    queue_.clear();
  }
  wake_.notify_all();
  // After the joins no worker touches this object; results they posted are discarded with it.
  for (std::thread& worker : workers_) worker.join();
}

QString ThumbnailCache::imagePath(const CardContent& content) const {
  // A card without a picture, or with a name that isn't a bare file name, yields an empty path;
  // the renderer still gets its caption.
  if (!content.imageFile || !CardLibrary::isBareFileName(*content.imageFile)) return QString();
  return imagesDirectory_ + QLatin1Char('/') + *content.imageFile;
}

void ThumbnailCache::workerLoop() {
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kWorkerNiceness);
  for (;;) {
    ThumbnailKey key;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      key = std::move(queue_.front());
      queue_.pop_front();
      // Done under the same lock as the pop, so the main thread sees a job as queued or in flight,
      // with no gap in which it could be queued twice.
      inFlight_.insert(key);
    }
    QImage image =
        renderTileThumbnail(imagePath(key.content), key.content.caption, key.pixelSize, key.devicePixelRatio);
    // Queued to the cache's own thread, so finish() may change the main-thread members. Until it
    // runs, the key stays in inFlight_ and isn't drawn again.
    QMetaObject::invokeMethod(
        this, [this, key, image = std::move(image)] { finish(key, image); }, Qt::QueuedConnection);
  }
}

void ThumbnailCache::finish(const ThumbnailKey& key, const QImage& image) {
  {
    std::lock_guard lock(mutex_);
    inFlight_.remove(key);
  }
  ++rendered_;
  if (image.isNull()) {
    failed_.insert(key);
  } else {
    insert(key, image);
  }
  emit thumbnailReady(key);
}

void ThumbnailCache::insert(const ThumbnailKey& key, const QImage& image) {
  // Removes an older picture under the same key first, so its bytes aren't counted twice.
  if (const auto it = entries_.constFind(key); it != entries_.cend()) {
    heldBytes_ -= (*it)->image.sizeInBytes();
    lru_.erase(*it);
    entries_.erase(it);
  }
  const qsizetype bytes = image.sizeInBytes();
  // Returns before evicting, so a picture that can't fit doesn't empty the cache for nothing.
  if (bytes > budgetBytes_) return;
  // Makes room beforehand: with a budget of 64 MiB and a new picture of 1 MiB, the held ones are
  // cut to 63.
  evictOver(budgetBytes_ - bytes);
  lru_.push_front(Entry{key, image});
  entries_.insert(key, lru_.begin());
  newest_.insert(key.content, key);
  heldBytes_ += bytes;
}

void ThumbnailCache::evictOver(qsizetype budget) {
  while (heldBytes_ > budget && !lru_.empty()) {
    const Entry& oldest = lru_.back();
    heldBytes_ -= oldest.image.sizeInBytes();
    entries_.remove(oldest.key);
    const auto newest = newest_.constFind(oldest.key.content);
    // A newer size of the same content may have taken this place, and its record must survive the
    // eviction of the older one.
    if (newest != newest_.cend() && *newest == oldest.key) newest_.erase(newest);
    lru_.pop_back();
  }
}

QImage ThumbnailCache::find(const ThumbnailKey& key) {
  const auto it = entries_.constFind(key);
  if (it == entries_.cend()) return QImage();
  // splice moves the node without copying it, so the iterators stored in entries_ stay valid.
  lru_.splice(lru_.begin(), lru_, *it);
  return lru_.front().image;
}

QImage ThumbnailCache::findAnySize(const CardContent& content) {
  const auto newest = newest_.constFind(content);
  if (newest == newest_.cend()) return QImage();
  return find(*newest);
}

bool ThumbnailCache::isKnown(const ThumbnailKey& key) const { return entries_.contains(key) || failed_.contains(key); }

// Held and failed keys and duplicates are filtered without the lock, as only the main thread
// touches those sets. The in-flight check needs it, together with the swap of the queue.
void ThumbnailCache::want(const QList<ThumbnailKey>& keys) {
  std::deque<ThumbnailKey> jobs;
  QSet<ThumbnailKey> seen;
  for (const ThumbnailKey& key : keys) {
    if (isKnown(key) || seen.contains(key)) continue;
    seen.insert(key);
    jobs.push_back(key);
  }
  {
    std::lock_guard lock(mutex_);
    std::erase_if(jobs, [this](const ThumbnailKey& key) { return inFlight_.contains(key); });
    queue_ = std::move(jobs);
  }
  wake_.notify_all();
}

void ThumbnailCache::request(const ThumbnailKey& key) {
  if (isKnown(key)) return;
  {
    std::lock_guard lock(mutex_);
    if (inFlight_.contains(key) || std::find(queue_.cbegin(), queue_.cend(), key) != queue_.cend()) return;
    queue_.push_back(key);
  }
  wake_.notify_one();
}

void ThumbnailCache::forgetFailures() { failed_.clear(); }

int ThumbnailCache::pendingCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size()) + static_cast<int>(inFlight_.size());
}

}  // namespace tamberlo::library
