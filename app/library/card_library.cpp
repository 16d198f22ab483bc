#include "app/library/card_library.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QStandardPaths>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "app/app_log.h"
#include "app/library/library_document.h"
#include "app/library/library_lock.h"
#include "app/library/library_writer.h"
#include "app/stage/frame_renderer.h"

namespace tamberlo::library {

namespace {

const QString kDocumentName = QStringLiteral("library.json");
const QString kImagesFolder = QStringLiteral("Images");
const QString kLoopsFolder = QStringLiteral("Loops");
const QString kSetAsidePattern = QStringLiteral("library.unreadable-*.json");
constexpr qint64 kPruneAgeSeconds = 24 * 60 * 60;

const log::Logger& logger() { return app::appLogger("library"); }

QByteArray utf8(const QString& text) { return text.toUtf8(); }

QString freshMediaName(const QString& extension) {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.') + extension;
}

// The entry's own modification time (a symbolic link's, not its target's), in seconds since
// 1970; absent when it cannot be read.
std::optional<qint64> entryModificationTime(const QString& path) {
  struct stat info;
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
  return static_cast<qint64>(info.st_mtim.tv_sec);
}

// The picture in the file, scaled down (never up) to fit within `bound`, keeping its shape. A
// JPEG is scaled while it is decoded, so a large photo never exists in memory at full size.
QImage decodePicture(const QString& path, const QSize& bound, bool* whole) {
  QImageReader reader(path);
  const QSize source = reader.size();
  *whole = true;
  if (source.isValid() && (source.width() > bound.width() || source.height() > bound.height())) {
    reader.setScaledSize(source.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    *whole = false;
  }
  return reader.read();
}

void deleteEntry(const QFileInfo& entry) {
  // A link is removed as a link: following one into a folder would delete what it points at.
  if (entry.isDir() && !entry.isSymLink()) {
    QDir(entry.filePath()).removeRecursively();
  } else {
    QFile::remove(entry.filePath());
  }
}

}  // namespace

CardLibrary::CardLibrary(const QList<Starter>& starters, QObject* parent)
    : QObject(parent), directory_(resolveDirectory()) {
  QString heldBy, unavailable;
  lock_ = LibraryLock::acquire(directory_, &heldBy, &unavailable);
  if (!lock_) {
    logger().error("library folder %s is in use by %s: this library writes nothing there",
                   utf8(directory_).constData(), utf8(heldBy).constData());
  } else if (!lock_->holdsFolder()) {
    logger().error("library folder %s cannot be locked: %s", utf8(directory_).constData(),
                   utf8(unavailable).constData());
  }
  // Failures here are not reported: later reads and writes into the folders report their own.
  if (ownsFolder()) {
    QDir().mkpath(imagesDirectory());
    QDir().mkpath(loopsDirectory());
    writer_ = std::make_unique<LibraryWriter>(documentPath());
    // Quitting may never destroy the library (a model someone keeps to the end): store the
    // newest state while the event loop ends.
    if (QCoreApplication* application = QCoreApplication::instance()) {
      connect(application, &QCoreApplication::aboutToQuit, this, &CardLibrary::flush);
    }
  }

  const bool documentExisted = QFileInfo::exists(documentPath());
  if (load() && ownsFolder()) pruneUnusedFiles();
  if (!documentExisted && !starters.isEmpty() && ownsFolder()) addStarters(starters);
}

// The writer writes what is pending before it goes.
CardLibrary::~CardLibrary() = default;

QString CardLibrary::resolveDirectory() {
  const QString override = qEnvironmentVariable("TAMBERLO_LIBRARY_DIR");
  if (!override.isEmpty()) return QDir::cleanPath(QDir::current().absoluteFilePath(override));
  // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share when that is unset or relative.
  QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
  return QDir::cleanPath(QDir(data).absoluteFilePath(QStringLiteral("Tamberlo")));
}

bool CardLibrary::isBareFileName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

QString CardLibrary::documentPath() const { return directory_ + QLatin1Char('/') + kDocumentName; }
QString CardLibrary::imagesDirectory() const { return directory_ + QLatin1Char('/') + kImagesFolder; }
QString CardLibrary::loopsDirectory() const { return directory_ + QLatin1Char('/') + kLoopsFolder; }

// Reports whether pruning may run: yes after a readable or missing document, no after one that
// had to be set aside (its media must survive until someone has looked at it).
bool CardLibrary::load() {
  const QString path = documentPath();
  if (!QFileInfo::exists(path)) return true;

  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    setAsideUnreadable(file.errorString());
    return false;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    setAsideUnreadable(file.errorString());
    return false;
  }
  file.close();

  QString error;
  std::optional<LibraryDocument> document = decodeLibraryDocument(bytes, &error);
  if (!document) {
    setAsideUnreadable(error);
    return false;
  }

  cards_ = std::move(document->cards);
  sessions_ = std::move(document->sessions);
  // Documents from before sessions existed kept Up Next and On Air at the top level. The
  // migrated form reaches the disk with the next change, not now.
  if (!sessions_.contains(videoSessionKey) && document->legacyDraft) {
    sessions_.insert(videoSessionKey, Session{*document->legacyDraft, document->legacyLive});
  }
  if (!cards_.isEmpty()) emit cardsChanged();
  return true;
}

void CardLibrary::setAsideUnreadable(const QString& reason) {
  logger().error("library unreadable: %s", utf8(reason).constData());
  // The folder's owner decides what happens to its document.
  if (!ownsFolder()) {
    protectUnreadableDocument_ = true;
    return;
  }
  const qint64 seconds = static_cast<qint64>(std::time(nullptr));
  const QString asideName = QStringLiteral("library.unreadable-%1.json").arg(seconds);
  // QFile::rename never replaces an existing file, so an earlier set-aside document survives.
  if (!QFile::rename(documentPath(), directory_ + QLatin1Char('/') + asideName)) {
    protectUnreadableDocument_ = true;
  }
}

qsizetype CardLibrary::indexOf(const QUuid& id) const {
  const auto it = std::find_if(cards_.cbegin(), cards_.cend(), [&](const Card& card) { return card.id == id; });
  return it == cards_.cend() ? -1 : it - cards_.cbegin();
}

void CardLibrary::addCard(const CardContent& content) {
  cards_.append(Card{QUuid::createUuid(), content});
  emit cardsChanged();
  save();
}

bool CardLibrary::containsContent(const CardContent& content) const {
  return std::any_of(cards_.cbegin(), cards_.cend(), [&](const Card& card) { return card.content == content; });
}

void CardLibrary::replaceContent(const QUuid& id, const CardContent& content) {
  const qsizetype i = indexOf(id);
  if (i < 0) return;
  const bool changed = cards_[i].content != content;
  cards_[i].content = content;
  if (changed) emit cardsChanged();
  save();
}

void CardLibrary::removeCard(const QUuid& id) {
  if (cards_.removeIf([&](const Card& card) { return card.id == id; }) > 0) emit cardsChanged();
  save();
}

void CardLibrary::moveCard(const QUuid& id, int offset) {
  const qsizetype i = indexOf(id);
  if (i < 0) return;
  const qsizetype j = i + offset;
  if (j < 0 || j >= cards_.size()) return;
  cards_.swapItemsAt(i, j);
  emit cardsChanged();
  save();
}

std::optional<Session> CardLibrary::session(const QString& key) const {
  const auto it = sessions_.constFind(key);
  if (it == sessions_.cend()) return std::nullopt;
  return *it;
}

void CardLibrary::setSession(const QString& key, const CardContent& draft, const std::optional<CardContent>& live) {
  Session session{draft, live};
  const auto it = sessions_.constFind(key);
  if (it != sessions_.cend() && *it == session) return;
  sessions_.insert(key, std::move(session));
  // Up Next changes with every key typed into the caption: stored off this thread, a burst of
  // them in one write, within a fraction of a second.
  saveSoon();
}

bool CardLibrary::mayWrite() const {
  if (!writer_) {
    logger().error("library save failed: %s", "another process owns the library folder");
    return false;
  }
  if (protectUnreadableDocument_) {
    logger().error("library save failed: %s",
                   "library.json is unreadable and could not be set aside, so it is left as it is");
    return false;
  }
  return true;
}

void CardLibrary::save() {
  if (mayWrite()) writer_->writeNow({cards_, sessions_});
}

void CardLibrary::saveSoon() {
  if (mayWrite()) writer_->writeSoon({cards_, sessions_});
}

void CardLibrary::flush() {
  if (writer_) writer_->flush();
}

int64_t CardLibrary::documentWrites() const { return writer_ ? writer_->writes() : 0; }

std::optional<QString> CardLibrary::importImage(const QString& sourcePath) {
  const QString sourceName = QFileInfo(sourcePath).fileName();
  const qsizetype dot = sourceName.lastIndexOf(QLatin1Char('.'));
  QString extension = dot < 0 ? QString() : sourceName.mid(dot + 1).toLower();
  if (extension.isEmpty()) extension = QStringLiteral("png");

  const QString name = freshMediaName(extension);
  QFile source(sourcePath);
  if (!ownsFolder()) {
    logger().error("image import failed: %s", "another process owns the library folder");
    return std::nullopt;
  }
  if (QFileInfo(sourcePath).isDir()) {
    logger().error("image import failed: %s", utf8(sourcePath + QStringLiteral(": is a folder")).constData());
    return std::nullopt;
  }
  if (!source.copy(imagesDirectory() + QLatin1Char('/') + name)) {
    logger().error("image import failed: %s",
                   utf8(sourcePath + QStringLiteral(": ") + source.errorString()).constData());
    return std::nullopt;
  }
  return name;
}

std::optional<QString> CardLibrary::savePoster(const QImage& picture) {
  const QString name = freshMediaName(QStringLiteral("png"));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const bool encoded = ownsFolder() && !picture.isNull() && picture.save(&buffer, "PNG") && !bytes.isEmpty();

  QFile file(imagesDirectory() + QLatin1Char('/') + name);
  if (!encoded || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
    logger().error("could not save a loop's poster frame");
    if (file.isOpen()) file.remove();
    return std::nullopt;
  }
  file.close();
  if (file.error() != QFileDevice::NoError) {
    logger().error("could not save a loop's poster frame");
    file.remove();
    return std::nullopt;
  }
  return name;
}

QImage CardLibrary::imageNamed(const std::optional<QString>& name, QSize bound) {
  if (!name || !isBareFileName(*name)) return QImage();
  bound = bound.expandedTo(QSize(1, 1));
  if (const DecodedPicture* cached = imageCache_.object(*name)) {
    if (cached->whole || (cached->bound.width() >= bound.width() && cached->bound.height() >= bound.height())) {
      return cached->image;
    }
  }
  bool whole = true;
  QImage image = decodePicture(imagesDirectory() + QLatin1Char('/') + *name, bound, &whole);
  if (!image.isNull()) {
    // One picture larger than the whole cache is returned but not kept (QCache drops it).
    imageCache_.insert(*name, new DecodedPicture{image, bound, whole}, std::max<qsizetype>(image.sizeInBytes(), 1));
  }
  return image;
}

QImage CardLibrary::thumbnail(const CardContent& content) {
  if (const QImage* cached = thumbnailCache_.object(content)) return *cached;

  QImage picture;
  if (content.imageFile && isBareFileName(*content.imageFile)) {
    // A picture already decoded for a frame will do; otherwise one at thumbnail size, which a
    // JPEG decoder makes many times faster than a frame's, and which is not worth keeping.
    if (const DecodedPicture* cached = imageCache_.object(*content.imageFile)) {
      picture = cached->image;
    } else {
      bool whole = true;
      picture = decodePicture(imagesDirectory() + QLatin1Char('/') + *content.imageFile,
                              QSize(stage::kThumbnailWidth, stage::kThumbnailHeight), &whole);
    }
  }
  QImage thumbnail = stage::renderCardThumbnail(picture, content.caption);
  if (!thumbnail.isNull()) {
    thumbnailCache_.insert(content, new QImage(thumbnail), std::max<qsizetype>(thumbnail.sizeInBytes(), 1));
  }
  return thumbnail;
}

std::optional<QString> CardLibrary::loopFile(const std::optional<QString>& videoFile) const {
  if (!videoFile || !isBareFileName(*videoFile)) return std::nullopt;
  const QString path = loopsDirectory() + QLatin1Char('/') + *videoFile;
  if (!QFileInfo::exists(path)) return std::nullopt;
  return path;
}

void CardLibrary::pruneUnusedFiles() {
  QSet<QString> referenced;
  const auto collect = [&](const CardContent& content) {
    if (content.imageFile) referenced.insert(*content.imageFile);
    if (content.videoFile) referenced.insert(*content.videoFile);
  };
  for (const Card& card : std::as_const(cards_)) collect(card.content);
  for (const Session& session : std::as_const(sessions_)) {
    collect(session.draft);
    if (session.live) collect(*session.live);
  }
  // A document set aside at an earlier start is waiting for someone to rescue it; its media must
  // still be there when they do, though the fresh document written since names none of them.
  const QDir folder(directory_);
  for (const QString& aside : folder.entryList({kSetAsidePattern}, QDir::Files | QDir::Hidden | QDir::System)) {
    QFile file(folder.filePath(aside));
    if (!file.open(QIODevice::ReadOnly)) {
      logger().error("media not pruned: %s cannot be read", utf8(aside).constData());
      return;
    }
    referenced.unite(mentionedFileNames(file.readAll()));
  }

  const qint64 cutoff = static_cast<qint64>(std::time(nullptr)) - kPruneAgeSeconds;
  for (const QString& folder : {imagesDirectory(), loopsDirectory()}) {
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
      if (referenced.contains(entry.fileName())) continue;
      // An entry whose time cannot be read counts as the oldest there is.
      const qint64 modified = entryModificationTime(entry.filePath()).value_or(std::numeric_limits<qint64>::min());
      if (modified < cutoff) deleteEntry(entry);
    }
  }
}

void CardLibrary::addStarters(const QList<Starter>& starters) {
  const QString resources = starterResourceDirectory();
  QHash<QString, QString> stored;  // resource file name → name in "Images"
  for (const Starter& starter : starters) {
    CardContent content{std::nullopt, starter.caption, std::nullopt};
    if (starter.bundledImage) {
      const QString& resource = *starter.bundledImage;
      if (!stored.contains(resource) && isBareFileName(resource) && !resources.isEmpty()) {
        const QString path = resources + QLatin1Char('/') + resource;
        if (QFileInfo(path).isFile()) {
          if (auto name = importImage(path)) stored.insert(resource, *name);
        }
      }
      if (stored.contains(resource)) {
        content.imageFile = stored.value(resource);
      } else {
        logger().error("starter image %s is missing", utf8(resource).constData());
      }
    }
    cards_.append(Card{QUuid::createUuid(), std::move(content)});
  }
  emit cardsChanged();
  save();
}

}  // namespace tamberlo::library
