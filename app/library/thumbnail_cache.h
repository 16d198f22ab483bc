// Thumbnails of saved cards for the grid: made on worker threads only for the tiles the grid
// asks for, kept in memory up to a byte budget, least recently used first out.
//
// Threads: every public member is for the main thread. Worker threads (a small pool, run at a
// lower scheduling priority than the main thread) take jobs from the cache's work queue, render
// with renderTileThumbnail and post the picture back through the cache's main-thread inbox;
// `thumbnailReady` is emitted on the main thread. Destroying the cache drops queued jobs and
// waits for the ones being drawn.
// Memory: at most `budgetBytes` of pictures are held (their QImage byte size); one picture
// larger than the whole budget is handed out once and not kept.
// Failures: a thumbnail that could not be made is remembered as failed (the tile stays black)
// until forgetFailures(), so a broken card is not redrawn on every paint.
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <list>
#include <memory>

#include "app/render/card_content.h"
#include "platform/dispatch/main_thread_inbox.h"
#include "platform/dispatch/work_queue.h"

namespace tamberlo::library {

// One picture of a card's content at one tile size: `pixelSize` in device pixels on a screen of
// `devicePixelRatio` (the same pixels at another ratio have other corners).
struct ThumbnailKey {
  render::CardContent content;
  QSize pixelSize;
  qreal devicePixelRatio = 1.0;

  friend bool operator==(const ThumbnailKey&, const ThumbnailKey&) = default;
};

inline size_t qHash(const ThumbnailKey& key, size_t seed = 0) noexcept {
  return qHashMulti(seed, key.content, key.pixelSize.width(), key.pixelSize.height(), key.devicePixelRatio);
}

class ThumbnailCache : public QObject {
  Q_OBJECT

 public:
  // 64 MiB: about 1,500 tiles 140 points wide at 1×, or 150 of the largest (220 points at 2×),
  // which is more than any window shows at once at either size.
  static constexpr qsizetype kDefaultBudgetBytes = qsizetype{64} * 1024 * 1024;

  // `imagesDirectory`: the library's "Images" folder, which card pictures are read from.
  // `workers` 0 picks one per core beyond the first (at least one, at most four).
  explicit ThumbnailCache(QString imagesDirectory, qsizetype budgetBytes = kDefaultBudgetBytes, int workers = 0,
                          QObject* parent = nullptr);
  ~ThumbnailCache() override;

  // The thumbnail if it is held (it becomes the most recently used); null otherwise.
  QImage find(const ThumbnailKey& key);
  // Some held thumbnail of this content at any size, the newest one kept: what a tile shows while
  // its picture at a new size is still being drawn. Null when none is held.
  QImage findAnySize(const render::CardContent& content);
  // The jobs to do, most wanted first: the queue becomes exactly these, less the ones held, being
  // drawn or failed. Jobs for tiles that have scrolled away are thereby dropped.
  void want(const QList<ThumbnailKey>& keys);
  // Adds one job at the end of the queue unless it is held, queued, being drawn or failed.
  void request(const ThumbnailKey& key);
  // Lets failed thumbnails be tried again.
  void forgetFailures();

  // For tests and benchmarks.
  qint64 renderedCount() const { return rendered_; }
  qsizetype heldCount() const { return static_cast<qsizetype>(lru_.size()); }
  qsizetype heldBytes() const { return heldBytes_; }
  qsizetype budgetBytes() const { return budgetBytes_; }
  // Jobs queued or being drawn, or drawn and not yet taken in.
  int pendingCount() const;

 signals:
  void thumbnailReady(const tamberlo::library::ThumbnailKey& key);

 private:
  struct Entry {
    ThumbnailKey key;
    QImage image;
  };
  using EntryList = std::list<Entry>;

  void draw(const ThumbnailKey& key);
  void finish(const ThumbnailKey& key, const QImage& image);
  void insert(const ThumbnailKey& key, const QImage& image);
  void evictOver(qsizetype budget);
  QString imagePath(const render::CardContent& content) const;
  bool isKnown(const ThumbnailKey& key) const;  // held or failed; main thread

  const QString imagesDirectory_;
  const qsizetype budgetBytes_;

  // main thread only
  EntryList lru_;  // most recently used first
  QHash<ThumbnailKey, EntryList::iterator> entries_;
  QHash<render::CardContent, ThumbnailKey> newest_;  // the newest held entry of each content
  QSet<ThumbnailKey> failed_;
  qsizetype heldBytes_ = 0;
  qint64 rendered_ = 0;
  // Keys handed to the jobs queue whose picture has not come back yet: waiting, being drawn, or
  // drawn and on their way here. The queue never holds a key twice for that reason alone.
  QSet<ThumbnailKey> asked_;

  // The jobs waiting and being drawn; it only ever holds as many as the grid asked for.
  std::unique_ptr<dispatch::WorkQueue<ThumbnailKey>> jobs_;
  // Last, so it closes first: no finished picture reaches a cache being torn down.
  dispatch::MainThreadInbox inbox_;
};

}  // namespace tamberlo::library
