// The store of saved cards and pictures: one folder holding "library.json", "Images" and "Loops".
//
// Main thread only: construction, every operation and the `cardsChanged` signal. Operations
// block while they read and write files. Nothing throws and nothing is shown to the user: an
// operation that cannot produce its result returns an absent value (a null QImage for
// pictures) and logs its failures on the "library" channel at error level.
//
// Every change rewrites the whole document atomically (temporary file, then rename), always on
// the library's writer thread, the only one that writes it (LibraryWriter). A change of `cards`
// is on disk when the operation returns. A change of a session (Up Next and On Air, which change
// with every key typed into the caption) returns at once: it is on disk within a fraction of a
// second, several changes in a burst sharing one write; flush() (run when the application quits
// and when the library goes) stores what is pending at once.
// Media files, once written, are never rewritten; only start-up pruning deletes them.
//
// One process owns a folder (LibraryLock). A library whose folder another process owns reads it
// but never writes there: no pruning, no set-aside document, no starters, no saves.
//
// File names in the document come from a file that anyone may hand the user. A name that is
// not a bare file name ("", ".", "..", anything with "/" or a NUL) is kept in the document as
// it is but never joined to a folder: imageNamed, thumbnail and loopFile treat it as missing.
#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/library/card.h"
#include "app/library/card_content.h"
#include "app/library/session.h"
#include "app/library/starter.h"
#include "shared/camera_identity.h"

namespace tamberlo::library {

class LibraryLock;
class LibraryWriter;

class CardLibrary : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<tamberlo::library::Card> cards READ cards NOTIFY cardsChanged)

 public:
  // Resolves the folder, creates "Images" and "Loops", reads "library.json" (setting an
  // unreadable one aside), prunes unreferenced media, and adds `starters` when the folder had
  // no "library.json" before. Cannot fail; file-system failures are logged or ignored.
  explicit CardLibrary(const QList<Starter>& starters, QObject* parent = nullptr);
  ~CardLibrary() override;

  // $TAMBERLO_LIBRARY_DIR (relative to the current directory; set but empty counts as unset),
  // else $XDG_DATA_HOME/Tamberlo (XDG default ~/.local/share). Always absolute.
  static QString resolveDirectory();

  // A name that may be joined to a library folder: non-empty, not "." or "..", no "/" or NUL.
  static bool isBareFileName(const QString& name);

  const QList<Card>& cards() const { return cards_; }
  const QMap<QString, Session>& sessions() const { return sessions_; }
  const QString& directory() const { return directory_; }
  // False when another process owned the folder at construction: nothing is written then.
  bool ownsFolder() const { return lock_ != nullptr; }
  QString imagesDirectory() const;
  QString loopsDirectory() const;

  // Card list edits; each announces `cardsChanged` when `cards` changed.
  // Appends a card with a fresh id. Always writes.
  void addCard(const CardContent& content);
  // Whether any card shows exactly this content.
  bool containsContent(const CardContent& content) const;
  // New content for the first card with that id. Writes only when such a card exists.
  void replaceContent(const QUuid& id, const CardContent& content);
  // Removes every card with that id. Always writes, also when none matched.
  void removeCard(const QUuid& id);
  // Swaps the first card with that id and the one `offset` places away. Writes only when the
  // swap happened (nothing past either end).
  void moveCard(const QUuid& id, int offset);

  std::optional<Session> session(const QString& key) const;
  // Stores Session(draft, live) under `key`. Writes only when it differs from the stored one, and
  // then soon rather than now (see above).
  void setSession(const QString& key, const CardContent& draft, const std::optional<CardContent>& live);

  // Copies the file byte for byte into "Images" under a fresh name; returns that name.
  std::optional<QString> importImage(const QString& sourcePath);
  // Writes the picture as a PNG into "Images" under a fresh name; returns that name.
  std::optional<QString> savePoster(const QImage& picture);

  // Pictures are decoded no larger than they are shown: a card draws its picture fitted into the
  // frame, so a 12-megapixel photo is kept at 960 × 720, not at 48 MB. Both caches are bounded by
  // the bytes they hold and let the least recently used entries go; a picture or thumbnail that
  // has gone is simply made again when asked for. Files are never rewritten, so nothing in a
  // cache is ever stale.
  static constexpr qsizetype kImageCacheBytes = qsizetype(96) << 20;
  static constexpr qsizetype kThumbnailCacheBytes = qsizetype(128) << 20;

  // The picture of a file in "Images", decoded to fit within `bound` (1280 × 720 unless a larger
  // frame needs more; a smaller picture keeps its size), cached once it decodes; null when the
  // name is absent, unsafe, missing or does not decode (not remembered: the next call tries again).
  QImage imageNamed(const std::optional<QString>& name, QSize bound = QSize(camera::kFrameWidth, camera::kFrameHeight));
  // 440 × 248 thumbnail of the content's picture and caption, cached per whole content; null
  // when none can be made. Its picture is decoded at thumbnail size unless the picture cache
  // already holds it.
  QImage thumbnail(const CardContent& content);
  // Bytes of decoded pixels the two caches hold now.
  qsizetype imageCacheBytes() const { return imageCache_.totalCost(); }
  qsizetype thumbnailCacheBytes() const { return thumbnailCache_.totalCost(); }
  // Absolute path of a loop movie in "Loops"; absent when the name is absent, unsafe or no file
  // of that name exists.
  std::optional<QString> loopFile(const std::optional<QString>& videoFile) const;

  // Writes the whole document and returns once it is on disk; "library save failed: ..." is
  // logged when it cannot be.
  void save();
  // Writes a pending session change at once and waits for it.
  void flush();
  // Documents written so far (the writer folds bursts of session changes into one).
  int64_t documentWrites() const;
  // Deletes entries of "Images" and "Loops" that nothing refers to and that are over a day old.
  void pruneUnusedFiles();

 signals:
  void cardsChanged();

 private:
  QString documentPath() const;
  bool mayWrite() const;
  void saveSoon();
  bool load();
  void setAsideUnreadable(const QString& reason);
  void addStarters(const QList<Starter>& starters);
  qsizetype indexOf(const QUuid& id) const;

  QList<Card> cards_;
  QMap<QString, Session> sessions_;
  QString directory_;
  // Held for the library's life; null when another process owns the folder.
  std::shared_ptr<LibraryLock> lock_;
  // The only writer of the document; absent when another process owns the folder.
  std::unique_ptr<LibraryWriter> writer_;
  struct DecodedPicture {
    QImage image;
    QSize bound;  // what it was decoded to fit
    bool whole;   // decoded at the file's own size: it serves any bound
  };
  QCache<QString, DecodedPicture> imageCache_{kImageCacheBytes};
  QCache<CardContent, QImage> thumbnailCache_{kThumbnailCacheBytes};
  // Set when an unreadable "library.json" could not be renamed aside: it is then left alone
  // rather than overwritten by the next change, so its contents can still be rescued.
  bool protectUnreadableDocument_ = false;
};

}  // namespace tamberlo::library
