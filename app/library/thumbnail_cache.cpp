#include "app/library/thumbnail_cache.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "app/library/card_library.h"
#include "app/library/thumbnail_renderer.h"
#include "app/render/system_font.h"

namespace tamberlo::library {
namespace {

// Thumbnails are background work: on a two-core machine the main thread must win the core
// whenever the user scrolls, so the workers run a few steps nicer than it.
constexpr int kWorkerNiceness = 5;
// Far more tiles than any window shows at once (see kDefaultBudgetBytes).
constexpr size_t kMostJobs = 4096;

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
  render::systemUIFontIsInter();
  // The grid asks for the tiles it shows, never more than a few screens of them: the bound is
  // there so that a runaway caller cannot grow the queue, and refuses rather than forgets.
  jobs_ = std::make_unique<dispatch::WorkQueue<ThumbnailKey>>(
      "tamberlo.thumbs", kMostJobs, dispatch::WhenFull::Refuse, [this](ThumbnailKey& key) { draw(key); },
      workerCountFor(workers),
      [] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kWorkerNiceness); });
}

ThumbnailCache::~ThumbnailCache() {
  jobs_->discardWaiting();
  // After this no worker touches this object; results they posted are discarded with the inbox.
  jobs_.reset();
}

QString ThumbnailCache::imagePath(const render::CardContent& content) const {
  if (!content.imageFile || !CardLibrary::isBareFileName(*content.imageFile)) return QString();
  return imagesDirectory_ + QLatin1Char('/') + *content.imageFile;
}

void ThumbnailCache::draw(const ThumbnailKey& key) {
  QImage image = renderTileThumbnail(imagePath(key.content), key.content.caption, key.pixelSize, key.devicePixelRatio);
  inbox_.post([this, key, image = std::move(image)] { finish(key, image); });
}

void ThumbnailCache::finish(const ThumbnailKey& key, const QImage& image) {
  asked_.remove(key);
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

QImage ThumbnailCache::findAnySize(const render::CardContent& content) {
  const auto newest = newest_.constFind(content);
  if (newest == newest_.cend()) return QImage();
  return find(*newest);
}

bool ThumbnailCache::isKnown(const ThumbnailKey& key) const { return entries_.contains(key) || failed_.contains(key); }

void ThumbnailCache::want(const QList<ThumbnailKey>& keys) {
  std::vector<ThumbnailKey> jobs;
  QSet<ThumbnailKey> seen;
  for (const ThumbnailKey& key : keys) {
    if (isKnown(key) || seen.contains(key)) continue;
    seen.insert(key);
    jobs.push_back(key);
  }
  // Jobs that were waiting and are no longer wanted are not on their way any more.
  for (const ThumbnailKey& dropped : jobs_->replaceWaiting({})) asked_.remove(dropped);
  // What is left in asked_ is being drawn or on its way back.
  for (const ThumbnailKey& key : jobs) {
    if (!asked_.contains(key) && jobs_->push(key)) asked_.insert(key);
  }
}

void ThumbnailCache::request(const ThumbnailKey& key) {
  if (isKnown(key) || asked_.contains(key)) return;
  if (jobs_->push(key)) asked_.insert(key);
}

void ThumbnailCache::forgetFailures() { failed_.clear(); }

int ThumbnailCache::pendingCount() const { return static_cast<int>(asked_.size()); }

}  // namespace tamberlo::library
