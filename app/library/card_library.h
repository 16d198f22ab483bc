// The store of saved cards and pictures: one folder holding "library.json", "Images" and "Loops".
//
// Main thread only: construction, every operation and the `cardsChanged` signal. Operations
// block while they read and write files. Nothing throws and nothing is shown to the user: an
// operation that cannot produce its result returns an absent value (a null QImage for
// pictures) and logs its failures on the "library" channel at error level.
//
// Every change rewrites the whole document all or nothing (every byte synced before it replaces
// the old one), always on the library's writer thread, the only one that writes it
// (LibraryWriter). A change of `cards` is on disk when the operation returns. A change of a
// session (Up Next and On Air, which change with every key typed into the caption) returns at
// once: it is on disk within a fraction of a second, several changes in a burst sharing one write;
// flush() (run when the application quits and when the library goes) stores what is pending at
// once. A state that cannot be written (a full disk) stays in memory and pending, is tried again
// with the next change, on a timer and on quit, and `saveProblem` tells the person meanwhile.
// Media files, once written, are never rewritten; only start-up pruning deletes them.
//
// A "library.json" that is there but cannot be read (no permission, not a regular file, too
// large) is left exactly as it is: the library then works in memory, writes nothing into the
// folder and says why in `readProblem`. Only a document that was read whole and does not parse is
// set aside as "library.unreadable-<seconds>.json"; while any such file is in the folder, pruning
// deletes nothing.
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
#include <QSet>
#include <QSize>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/library/card.h"
#include "app/render/card_content.h"
#include "app/library/session.h"
#include "app/library/starter.h"
#include "platform/base/error.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_thread_inbox.h"
#include "platform/ui/translations.h"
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
  // Appends a card with a fresh id. Always writes. The live camera is no card: refused.
  void addCard(const render::CardContent& content);
  // Whether any card shows exactly this content.
  bool containsContent(const render::CardContent& content) const;
  // The place of the first card that shows exactly this content; -1 when none does.
  qsizetype indexOfContent(const render::CardContent& content) const;
  // New content for the first card with that id. Writes only when such a card exists (and the
  // content is not the live camera, which no card can hold).
  void replaceContent(const QUuid& id, const render::CardContent& content);
  // Removes every card with that id. Always writes, also when none matched.
  void removeCard(const QUuid& id);
  // Swaps the first card with that id and the one `offset` places away. Writes only when the
  // swap happened (nothing past either end).
  void moveCard(const QUuid& id, int offset);

  std::optional<Session> session(const QString& key) const;
  // Stores Session(draft, live) under `key`, the live camera as its caption alone. Writes only when it differs from the stored one, and
  // then soon rather than now (see above).
  void setSession(const QString& key, const render::CardContent& draft, const std::optional<render::CardContent>& live);

  // Largest document read at start-up: anything larger is no library of ours.
  static constexpr qint64 kLargestDocumentBytes = qint64(64) << 20;
  // What a picture file may be to be imported.
  static constexpr qint64 kLargestPictureFileBytes = qint64(200) * 1000 * 1000;
  static constexpr int kLargestPictureSide = 16384;
  static constexpr qint64 kLargestPicturePixels = qint64(100) * 1000 * 1000;

  // The whole of a file that must be a regular file of at most `largest` bytes; opening never
  // waits (a FIFO or device in its place is refused, not read). Absent with the reason in words
  // otherwise. Any thread.
  static std::optional<QByteArray> readRegularFile(const QString& path, qint64 largest, ui::Message* problem);

  // A picture file checked and decoded: the file's bytes, the name to store it under and the
  // picture decoded to fit `bound`.
  struct CheckedPicture {
    QByteArray bytes;
    QString extension;
    QImage picture;
    bool whole = true;  // decoded at the file's own size
  };
  // Checks with the image reader that the file is a picture (regular file, a format Qt reads,
  // within the size bounds above) and decodes it; absent with a one-line reason otherwise. Any
  // thread.
  static std::optional<CheckedPicture> checkPictureFile(const QString& path, QSize bound, ui::Message* problem);

  // Checks the file is a picture and copies it byte for byte into "Images" under a fresh name;
  // returns that name. Blocks: for the starter cards.
  std::optional<QString> importImage(const QString& sourcePath);
  // The same off the main thread: `done` runs later on the main thread with the stored name (its
  // picture, decoded to fit `bound`, already in the picture cache) or with the reason the file was
  // refused. Nothing is left in "Images" for a refused file. Never calls `done` once the library
  // is gone.
  struct ImportResult {
    std::optional<QString> name;
    ui::Message problem;  // one line, when `name` is absent
  };
  void importImageInBackground(const QString& sourcePath, QSize bound, std::function<void(const ImportResult&)> done);
  // Writes the picture as a PNG into "Images" under a fresh name; returns that name.
  std::optional<QString> savePoster(const QImage& picture);
  // The same with the encoding and writing off the main thread: `done` runs later on the main
  // thread with the stored name, or absent when it could not be stored (why is `saveProblem`).
  // Never calls `done` once the library is gone.
  void savePosterInBackground(const QImage& picture, std::function<void(std::optional<QString> name)> done);
  // A media file written elsewhere (a movie converted into Loops) could not be stored: the person
  // is told through `saveProblem`, as when a picture cannot be.
  void noteMediaFailure(const Error& error);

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
  // A 440 × 248 thumbnail of the content's picture and caption, drawn as the grid's tiles are
  // (thumbnail_renderer.h), cached per whole content; null when none can be made. The window's
  // grid keeps its own cache at each tile's size; this one fills only when asked.
  static constexpr int kThumbnailWidth = 440;
  static constexpr int kThumbnailHeight = 248;
  QImage thumbnail(const render::CardContent& content);
  // Bytes of decoded pixels the two caches hold now.
  qsizetype imageCacheBytes() const { return imageCache_.totalCost(); }
  qsizetype thumbnailCacheBytes() const { return thumbnailCache_.totalCost(); }
  // Absolute path of a loop movie in "Loops"; absent when the name is absent, unsafe or no file
  // of that name exists.
  std::optional<QString> loopFile(const std::optional<QString>& videoFile) const;

  // Writes the whole document and returns once it is on disk (true) or the write failed;
  // "library save failed: ..." is logged and `saveProblem` set when it cannot be.
  bool save();
  // Writes a pending change at once (also one whose write failed) and waits for it; true when
  // every change is on disk.
  bool flush();
  // flush() without waiting: `done` runs later on the main thread, once the attempt is over and
  // `saveProblem` says how it went. Never runs once the library is gone.
  void flushThen(std::function<void()> done);
  // "Tamberlo cannot save your cards: <reason in words> (<folder>)" while changes are not on disk
  // because writing failed or is not allowed; empty once a write succeeds. These texts are kept
  // as data: english() for remote control and the terminal, shown() for the window.
  const ui::Message& saveProblem() const { return saveProblem_; }
  // Why "library.json" could not be read at start-up (it is then left alone); empty when it could.
  const ui::Message& readProblem() const { return readProblem_; }
  // Said once, at the start that set a damaged document aside: where it went.
  const ui::Message& setAsideNotice() const { return setAsideNotice_; }
  // Documents written so far (the writer folds bursts of session changes into one).
  int64_t documentWrites() const;
  // Deletes files of "Images" and "Loops" that nothing refers to and that are over a day old. Only
  // files directly in those folders whose names have the form the library gives its media
  // (isOwnMediaName) are ever deleted: never a folder, a link or what a link points at. Nothing is
  // deleted while a set-aside document is in the folder, nor unless the library read its
  // library.json at this start: a folder without one is not known to be Tamberlo's, so a start
  // there prunes nothing, says so in the log and writes down what Images and Loops held in
  // "library.kept.txt" beside the document; no later start ever deletes an entry listed there.
  void pruneUnusedFiles();
  // Whether a name in "Images" or "Loops" (`folder`) has the form of the media Tamberlo stores
  // there: an upper-case UUID, a dot and a known extension (".mov" for loops), or the hidden
  // temporary file of one.
  static bool isOwnMediaName(const QString& folder, const QString& name);

 signals:
  void cardsChanged();
  void saveProblemChanged();

 private:
  QString documentPath() const;
  bool mayWrite() const;
  // Why nothing may be written into the folder; empty when it may.
  ui::Message writeRefusal() const;
  void updateSaveProblem();
  std::optional<QString> storePicture(const CheckedPicture& checked);
  void noteMediaWrite(const Result<void>& written);
  void saveSoon();
  bool load();
  void keepWhatIsThere();
  // The entries of "library.kept.txt" ("Images/<name>", "Loops/<name>"); empty when there is no
  // such file, absent (with the reason) when there is one that cannot be read.
  std::optional<QSet<QString>> readKeptNames(ui::Message* problem) const;
  QString keptPath() const;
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
  QCache<render::CardContent, QImage> thumbnailCache_{kThumbnailCacheBytes};
  // Set when an unreadable "library.json" could not be renamed aside: it is then left alone
  // rather than overwritten by the next change, so its contents can still be rescued.
  bool protectUnreadableDocument_ = false;
  // Set when this start read a library.json from the folder: the one sign that it is Tamberlo's.
  bool documentReadBack_ = false;
  ui::Message saveProblem_;
  // Why the last picture could not be stored (a grabbed still, a poster, an import); cleared by the
  // next picture or document that is.
  QString mediaProblem_;
  ui::Message readProblem_;
  ui::Message setAsideNotice_;
  // Imports run here, one at a time, so the main thread never waits for a decode or a copy.
  std::unique_ptr<dispatch::DispatchQueue> importQueue_;
  // How the writer's thread and the import queue answer on the main thread. Last, so it closes
  // first: an answer that comes while the library is being torn down goes nowhere.
  dispatch::MainThreadInbox inbox_;
};

}  // namespace tamberlo::library
