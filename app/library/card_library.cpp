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

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "app/app_log.h"
#include "app/library/library_document.h"
#include "app/library/library_lock.h"
#include "app/library/library_writer.h"
#include "app/library/thumbnail_renderer.h"
#include "app/render/frame_renderer.h"
#include "platform/base/atomic_file.h"
#include "platform/base/unique_fd.h"
#include "platform/ui/translations.h"

namespace tamberlo::library {

namespace {

const QString kDocumentName = QStringLiteral("library.json");
const QString kImagesFolder = QStringLiteral("Images");
const QString kLoopsFolder = QStringLiteral("Loops");
const QString kSetAsidePattern = QStringLiteral("library.unreadable-*.json");
const QString kKeptName = QStringLiteral("library.kept.txt");
const QByteArray kKeptHeader =
    "# What Images and Loops held when Tamberlo first found this folder without a library.json.\n"
    "# These are not Tamberlo's: it never deletes them. One entry a line.\n";
// What the library tells people, in English for the log, the terminal and remote control; the window
// shows it in the user's language through CardLibrary::shown.
constexpr const char* kCannotReadLibrary = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "Tamberlo cannot read your library: %1 (%2). It is left as it is, and nothing you change now is saved.");
constexpr const char* kDamagedKept = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "Your library is damaged (%1) and could not be set aside. It is left as it is in %2, and nothing you change now is saved.");
constexpr const char* kDamagedSetAside = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "A damaged library was set aside as %1. Tamberlo started a new one; the pictures of the old one are kept while that file is there.");
constexpr const char* kCannotSave = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "Tamberlo cannot save your cards: %1 (%2)");
constexpr const char* kCannotStore = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "%1 cannot be stored: %2");
constexpr const char* kCannotOpen = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "%1 cannot be opened: %2");
constexpr const char* kCannotReadFile = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "%1 cannot be read: %2");
constexpr const char* kNotRegular = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "%1 is not a regular file");
constexpr const char* kLargerThan = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "%1 is larger than %2");
constexpr const char* kOtherOwner = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "another process owns the library folder");
constexpr const char* kDocumentKept = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "library.json cannot be read, so it is left as it is");
constexpr const char* kNotAPicture = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "%1 is not a picture Tamberlo can read");
constexpr const char* kTooLargePicture = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "%1 is too large a picture (%2 × %3 pixels; at most %4 × %4 and 100 megapixels)");
constexpr const char* kNotReadableAsPicture = QT_TRANSLATE_NOOP("tamberlo::library::CardLibrary", "%1 cannot be read as a picture: %2");
constexpr qint64 kPruneAgeSeconds = 24 * 60 * 60;

const log::Logger& logger() { return app::appLogger("library"); }

QByteArray utf8(const QString& text) { return text.toUtf8(); }

QString freshMediaName(const QString& extension) {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.') + extension;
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

// Whether a directory entry of that name is there at all, a dangling link included: such an entry
// is someone's library.json, however broken, and must not be replaced by a new one.
bool entryExists(const QString& path) {
  struct stat info;
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

ui::Message systemWords(int errorNumber) { return ui::Message::plain(QString::fromLocal8Bit(std::strerror(errorNumber))); }

// A sentence of the library's, with what fills its places.
ui::Message said(const char* source, QList<ui::Message> parts = {}) {
  return ui::Message("tamberlo::library::CardLibrary", source, std::move(parts));
}

ui::Message plain(const QString& words) { return ui::Message::plain(words); }

Result<void> writeWhole(const QString& path, const QByteArray& bytes) {
  return files::replaceFile(QFile::encodeName(path).toStdString(), std::string_view(bytes.constData(), size_t(bytes.size())));
}

// What the image reader calls a format, as a file extension.
QString extensionFor(const QByteArray& format) {
  const QString name = QString::fromLatin1(format).toLower();
  if (name == QLatin1String("jpeg")) return QStringLiteral("jpg");
  if (name == QLatin1String("tiff")) return QStringLiteral("tif");
  return name;
}

// The names directly in an open folder, hidden ones included.
QStringList entryNames(int folderFd) {
  QStringList names;
  const int fd = ::dup(folderFd);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name != QLatin1String(".") && name != QLatin1String("..")) names.append(name);
  }
  ::closedir(dir);
  return names;
}

bool isUpperCaseUuid(QStringView text) {
  return text.size() == 36 && isUuidText(text.toString()) && text.toString() == text.toString().toUpper();
}

// The extensions a picture in "Images" can have: what an import keeps (a format the reader
// knows) or chooses for it, and the posters' "png".
bool isPictureExtension(const QString& extension) {
  static const QSet<QString> known = [] {
    QSet<QString> names{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("tif")};
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
      names.insert(QString::fromLatin1(format).toLower());
      names.insert(extensionFor(format));
    }
    return names;
  }();
  return known.contains(extension);
}

}  // namespace

// A file name of the form the library and the recorder give what they store: an upper-case UUID
// and a known extension ("Images": a picture's, "Loops": ".mov"), or the hidden temporary file a
// crash may have left of one (".<name>.XXXXXX").
bool CardLibrary::isOwnMediaName(const QString& folder, const QString& name) {
  QStringView stored(name);
  if (stored.startsWith(QLatin1Char('.'))) {
    // ".<UUID>.<extension>.XXXXXX", as files::AtomicFile names its temporary files.
    if (stored.size() < 8 || stored.at(stored.size() - 7) != QLatin1Char('.')) return false;
    for (const QChar c : stored.right(6)) {
      if (!(c.isDigit() || (c.unicode() < 128 && c.isLetter()))) return false;
    }
    stored = stored.mid(1, stored.size() - 8);
  }
  if (stored.size() < 38 || stored.at(36) != QLatin1Char('.') || !isUpperCaseUuid(stored.left(36))) return false;
  const QString extension = stored.mid(37).toString();
  if (folder == kLoopsFolder) return extension == QLatin1String("mov");
  if (folder == kImagesFolder) return isPictureExtension(extension);
  return false;
}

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
    // The writer tells of a change of its problem on its own thread; the notice follows here.
    writer_ = std::make_unique<LibraryWriter>(documentPath(), [this, inbox = inbox_.address()] {
      inbox.post([this] { updateSaveProblem(); });
    });
    importQueue_ = std::make_unique<dispatch::DispatchQueue>("tamberlo.import", dispatch::QoS::UserInitiated);
    // Quitting may never destroy the library (a model someone keeps to the end): store the
    // newest state while the event loop ends.
    if (QCoreApplication* application = QCoreApplication::instance()) {
      connect(application, &QCoreApplication::aboutToQuit, this, &CardLibrary::flush);
    }
  }

  const bool documentExisted = entryExists(documentPath());
  if (load() && ownsFolder()) {
    if (documentReadBack_) {
      pruneUnusedFiles();
    } else {
      keepWhatIsThere();
    }
  }
  if (!documentExisted && !starters.isEmpty() && ownsFolder()) addStarters(starters);
  updateSaveProblem();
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
  if (!entryExists(path)) return true;

  // A file that cannot be read is not a damaged one: it stays where it is, untouched, and the
  // library works in memory until someone fixes it.
  ui::Message problem;
  const std::optional<QByteArray> bytes = readRegularFile(path, kLargestDocumentBytes, &problem);
  if (!bytes) {
    logger().error("library unreadable: %s", utf8(problem.english()).constData());
    protectUnreadableDocument_ = true;
    readProblem_ = said(kCannotReadLibrary, {problem, plain(directory_)});
    std::fprintf(stderr, "tamberlo: %s\n", utf8(readProblem_.english()).constData());
    return false;
  }

  QString error;
  std::optional<LibraryDocument> document = decodeLibraryDocument(*bytes, &error);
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
  documentReadBack_ = true;
  return true;
}

std::optional<QByteArray> CardLibrary::readRegularFile(const QString& path, qint64 largest, ui::Message* problem) {
  const auto refuse = [&](const ui::Message& why) {
    if (problem) *problem = why;
    return std::nullopt;
  };
  // O_NONBLOCK: a FIFO in its place must not hang the start before anyone can see why.
  UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  const ui::Message name = plain(QFileInfo(path).fileName());
  if (!fd.valid()) return refuse(said(kCannotOpen, {name, systemWords(errno)}));
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return refuse(said(kCannotReadFile, {name, systemWords(errno)}));
  if (!S_ISREG(info.st_mode)) return refuse(said(kNotRegular, {name}));
  // "64 MiB" for the document's bound, "200 MB" for a picture's: each as it is usually said.
  const QString bound = largest % (qint64(1) << 20) == 0 ? QStringLiteral("%1 MiB").arg(largest >> 20)
                                                         : QStringLiteral("%1 MB").arg(largest / 1000000);
  const ui::Message tooLarge = said(kLargerThan, {name, plain(bound)});
  if (info.st_size > largest) return refuse(tooLarge);
  QByteArray bytes;
  bytes.resize(qsizetype(info.st_size));
  qsizetype done = 0;
  for (;;) {
    // The file may have grown since fstat: read one byte past the bound to notice.
    if (done == bytes.size()) {
      if (bytes.size() > largest) return refuse(tooLarge);
      bytes.resize(std::min<qsizetype>(bytes.size() + 65536, largest + 1));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(said(kCannotReadFile, {name, systemWords(errno)}));
    if (n == 0) break;
    done += n;
  }
  bytes.truncate(done);
  return bytes;
}

void CardLibrary::setAsideUnreadable(const QString& reason) {
  logger().error("library unreadable: %s", utf8(reason).constData());
  // The folder's owner decides what happens to its document.
  if (!ownsFolder()) {
    protectUnreadableDocument_ = true;
    return;
  }
  // Not time(): glibc serves it from the coarse clock, which can still read the second before.
  const qint64 seconds = QDateTime::currentSecsSinceEpoch();
  const QString asideName = QStringLiteral("library.unreadable-%1.json").arg(seconds);
  // QFile::rename never replaces an existing file, so an earlier set-aside document survives.
  const QString asidePath = directory_ + QLatin1Char('/') + asideName;
  if (!QFile::rename(documentPath(), asidePath)) {
    protectUnreadableDocument_ = true;
    readProblem_ = said(kDamagedKept, {plain(reason), plain(directory_)});
    std::fprintf(stderr, "tamberlo: %s\n", utf8(readProblem_.english()).constData());
    return;
  }
  setAsideNotice_ = said(kDamagedSetAside, {plain(asidePath)});
  std::fprintf(stderr, "tamberlo: %s\n", utf8(setAsideNotice_.english()).constData());
}

qsizetype CardLibrary::indexOf(const QUuid& id) const {
  const auto it = std::find_if(cards_.cbegin(), cards_.cend(), [&](const Card& card) { return card.id == id; });
  return it == cards_.cend() ? -1 : it - cards_.cbegin();
}

void CardLibrary::addCard(const render::CardContent& content) {
  // The live camera has its own fixed tile; a saved card of it could not be stored.
  if (content.liveCamera) return;
  cards_.append(Card{QUuid::createUuid(), content});
  emit cardsChanged();
  save();
}

bool CardLibrary::containsContent(const render::CardContent& content) const { return indexOfContent(content) >= 0; }

qsizetype CardLibrary::indexOfContent(const render::CardContent& content) const {
  const auto found = std::find_if(cards_.cbegin(), cards_.cend(), [&](const Card& card) { return card.content == content; });
  return found == cards_.cend() ? -1 : found - cards_.cbegin();
}

void CardLibrary::replaceContent(const QUuid& id, const render::CardContent& content) {
  const qsizetype i = indexOf(id);
  if (i < 0 || content.liveCamera) return;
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

void CardLibrary::setSession(const QString& key, const render::CardContent& draft, const std::optional<render::CardContent>& live) {
  Session session{render::storableContent(draft), live ? std::optional<render::CardContent>(render::storableContent(*live)) : std::nullopt};
  const auto it = sessions_.constFind(key);
  if (it != sessions_.cend() && *it == session) return;
  sessions_.insert(key, std::move(session));
  // Up Next changes with every key typed into the caption: stored off this thread, a burst of
  // them in one write, within a fraction of a second.
  saveSoon();
}

ui::Message CardLibrary::writeRefusal() const {
  if (!writer_) return said(kOtherOwner);
  if (protectUnreadableDocument_) return said(kDocumentKept);
  return {};
}

bool CardLibrary::mayWrite() const {
  const ui::Message refusal = writeRefusal();
  if (refusal.isEmpty()) return true;
  logger().error("library save failed: %s", utf8(refusal.english()).constData());
  return false;
}

void CardLibrary::updateSaveProblem() {
  ui::Message reason = writeRefusal();
  if (reason.isEmpty() && writer_) {
    if (const auto problem = writer_->problem())
      reason = plain(QString::fromStdString(files::describeWriteError(problem->cause)));
  }
  if (reason.isEmpty() && !mediaProblem_.isEmpty()) reason = plain(mediaProblem_);
  const ui::Message notice = reason.isEmpty() ? ui::Message() : said(kCannotSave, {reason, plain(directory_)});
  if (notice == saveProblem_) return;
  saveProblem_ = notice;
  emit saveProblemChanged();
}

bool CardLibrary::save() {
  const bool saved = mayWrite() && writer_->writeNow({cards_, sessions_});
  if (saved) mediaProblem_.clear();
  updateSaveProblem();
  return saved;
}

void CardLibrary::saveSoon() {
  if (mayWrite()) writer_->writeSoon({cards_, sessions_});
}

bool CardLibrary::flush() {
  const bool saved = writer_ ? writer_->flush() : false;
  updateSaveProblem();
  if (!saved && writer_ && writer_->hasUnwritten()) {
    std::fprintf(stderr, "tamberlo: %s\n", utf8(saveProblem_.english()).constData());
  }
  return saved && saveProblem_.isEmpty();
}

void CardLibrary::flushThen(std::function<void()> done) {
  const auto answer = [this, inbox = inbox_.address(), done = std::move(done)](bool) {
    inbox.post([this, done] {
      updateSaveProblem();
      done();
    });
  };
  if (writer_) {
    writer_->flushThen(answer);
  } else {
    answer(false);
  }
}

int64_t CardLibrary::documentWrites() const { return writer_ ? writer_->writes() : 0; }

std::optional<CardLibrary::CheckedPicture> CardLibrary::checkPictureFile(const QString& path, QSize bound,
                                                                          ui::Message* problem) {
  const QString shown = QFileInfo(path).fileName();
  const auto refuse = [&](const ui::Message& why) {
    if (problem) *problem = why;
    return std::nullopt;
  };
  ui::Message unreadable;
  std::optional<QByteArray> bytes = readRegularFile(path, kLargestPictureFileBytes, &unreadable);
  if (!bytes) return refuse(unreadable);

  QBuffer buffer(&*bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  if (!reader.canRead()) return refuse(said(kNotAPicture, {plain(shown)}));
  const QByteArray format = reader.format();
  const QSize size = reader.size();
  const auto tooLarge = [&](QSize pixels) {
    return pixels.width() > kLargestPictureSide || pixels.height() > kLargestPictureSide ||
           qint64(pixels.width()) * pixels.height() > kLargestPicturePixels;
  };
  const auto tooLargeWords = [&](QSize pixels) {
    return said(kTooLargePicture, {plain(shown), plain(QString::number(pixels.width())),
                                   plain(QString::number(pixels.height())), plain(QString::number(kLargestPictureSide))});
  };
  if (size.isValid() && tooLarge(size)) return refuse(tooLargeWords(size));
  // Within the bounds above a picture needs up to 400 MB while it is decoded.
  reader.setAllocationLimit(512);
  bound = bound.expandedTo(QSize(1, 1));
  if (size.isValid() && (size.width() > bound.width() || size.height() > bound.height())) {
    reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  }
  QImage picture = reader.read();
  if (picture.isNull()) return refuse(said(kNotReadableAsPicture, {plain(shown), plain(reader.errorString())}));
  if (!size.isValid() && tooLarge(picture.size())) return refuse(tooLargeWords(picture.size()));

  // The source's own extension when the reader knows it (a photo keeps its ".jpg"), else the
  // format found in its bytes, so that the stored file always names what it holds.
  const qsizetype dot = shown.lastIndexOf(QLatin1Char('.'));
  QString extension = dot < 0 ? QString() : shown.mid(dot + 1).toLower();
  if (extension.isEmpty() || !QImageReader::supportedImageFormats().contains(extension.toLatin1())) {
    extension = extensionFor(format);
  }
  if (extension.isEmpty()) extension = QStringLiteral("png");
  const bool whole = !reader.scaledSize().isValid();
  return CheckedPicture{std::move(*bytes), extension, std::move(picture), whole};
}

std::optional<QString> CardLibrary::storePicture(const CheckedPicture& checked) {
  const QString name = freshMediaName(checked.extension);
  const Result<void> written = writeWhole(imagesDirectory() + QLatin1Char('/') + name, checked.bytes);
  noteMediaWrite(written);
  if (!written) {
    logger().error("image import failed: %s", written.error().message.c_str());
    return std::nullopt;
  }
  return name;
}

void CardLibrary::noteMediaWrite(const Result<void>& written) {
  mediaProblem_ = written ? QString() : QString::fromStdString(files::describeWriteError(written.error()));
  updateSaveProblem();
}

std::optional<QString> CardLibrary::importImage(const QString& sourcePath) {
  if (const ui::Message refusal = writeRefusal(); !refusal.isEmpty()) {
    logger().error("image import failed: %s", utf8(refusal.english()).constData());
    return std::nullopt;
  }
  ui::Message problem;
  const std::optional<CheckedPicture> checked =
      checkPictureFile(sourcePath, QSize(camera::kFrameWidth, camera::kFrameHeight), &problem);
  if (!checked) {
    logger().error("image import failed: %s", utf8(problem.english()).constData());
    return std::nullopt;
  }
  return storePicture(*checked);
}

void CardLibrary::importImageInBackground(const QString& sourcePath, QSize bound,
                                          std::function<void(const ImportResult&)> done) {
  if (const ui::Message refusal = writeRefusal(); !refusal.isEmpty()) {
    logger().error("image import failed: %s", utf8(refusal.english()).constData());
    const ui::Message problem = said(kCannotStore, {plain(QFileInfo(sourcePath).fileName()), refusal});
    inbox_.post([done = std::move(done), problem] { done({std::nullopt, problem}); });
    return;
  }
  const QString images = imagesDirectory();
  importQueue_->async([this, inbox = inbox_.address(), sourcePath, bound, images, done = std::move(done)]() mutable {
    ImportResult result;
    QImage picture;
    bool whole = true;
    std::optional<Result<void>> written;  // none: the file was refused before it was tried
    ui::Message problem;
    if (std::optional<CheckedPicture> checked = checkPictureFile(sourcePath, bound, &problem)) {
      const QString name = freshMediaName(checked->extension);
      written = writeWhole(images + QLatin1Char('/') + name, checked->bytes);
      if (*written) {
        result.name = name;
        picture = std::move(checked->picture);
        whole = checked->whole;
      } else {
        logger().error("image import failed: %s", written->error().message.c_str());
        result.problem = said(kCannotStore, {plain(QFileInfo(sourcePath).fileName()),
                                             plain(QString::fromStdString(files::describeWriteError(written->error())))});
      }
    } else {
      logger().error("image import failed: %s", utf8(problem.english()).constData());
      result.problem = problem;
    }
    // The queue goes with the library, so `this` is alive here; the main thread gets the picture
    // already decoded, so showing it costs no decode there.
    inbox.post([this, result, picture, bound, whole, written, done = std::move(done)] {
      if (written) noteMediaWrite(*written);
      if (result.name && !picture.isNull()) {
        imageCache_.insert(*result.name, new DecodedPicture{picture, bound, whole},
                           std::max<qsizetype>(picture.sizeInBytes(), 1));
      }
      done(result);
    });
  });
}

std::optional<QString> CardLibrary::savePoster(const QImage& picture) {
  const QString name = freshMediaName(QStringLiteral("png"));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const bool encoded = mayWrite() && !picture.isNull() && picture.save(&buffer, "PNG") && !bytes.isEmpty();
  if (!encoded) {
    logger().error("could not save a loop's poster frame");
    return std::nullopt;
  }
  const Result<void> written = writeWhole(imagesDirectory() + QLatin1Char('/') + name, bytes);
  noteMediaWrite(written);
  if (!written) {
    logger().error("could not save a loop's poster frame");
    logger().error("library save failed: %s", written.error().message.c_str());
    return std::nullopt;
  }
  return name;
}

void CardLibrary::savePosterInBackground(const QImage& picture, std::function<void(std::optional<QString>)> done) {
  if (!mayWrite() || picture.isNull() || !importQueue_) {
    logger().error("could not save a loop's poster frame");
    inbox_.post([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  const QString images = imagesDirectory();
  importQueue_->async([this, inbox = inbox_.address(), picture, images, done = std::move(done)]() mutable {
    const QString name = freshMediaName(QStringLiteral("png"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    std::optional<Result<void>> written;  // none: the picture did not encode
    if (picture.save(&buffer, "PNG") && !bytes.isEmpty()) written = writeWhole(images + QLatin1Char('/') + name, bytes);
    if (!written || !*written) logger().error("could not save a loop's poster frame");
    // The queue goes with the library, so `this` is alive here.
    inbox.post([this, name, picture, written, done = std::move(done)] {
      if (written) noteMediaWrite(*written);
      const bool stored = written && *written;
      // The card that shows it renders at once: with the picture at hand, not decoded again.
      if (stored) {
        imageCache_.insert(name, new DecodedPicture{picture, picture.size(), true},
                           std::max<qsizetype>(picture.sizeInBytes(), 1));
      }
      done(stored ? std::optional<QString>(name) : std::nullopt);
    });
  });
}

void CardLibrary::noteMediaFailure(const Error& error) { noteMediaWrite(Result<void>(error)); }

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

QImage CardLibrary::thumbnail(const render::CardContent& content) {
  if (const QImage* cached = thumbnailCache_.object(content)) return *cached;
  // Drawn the way the grid draws its tiles, so there is one way to make a card small.
  const QString picture = content.imageFile && isBareFileName(*content.imageFile)
                              ? imagesDirectory() + QLatin1Char('/') + *content.imageFile
                              : QString();
  QImage thumbnail = renderTileThumbnail(picture, content.caption, QSize(kThumbnailWidth, kThumbnailHeight), 1.0);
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
  // Only a folder whose library.json this library read at its start is known to be Tamberlo's: a
  // folder someone pointed TAMBERLO_LIBRARY_DIR at may hold anything at all.
  if (!documentReadBack_) return;
  QSet<QString> referenced;
  const auto collect = [&](const render::CardContent& content) {
    if (content.imageFile) referenced.insert(*content.imageFile);
    if (content.videoFile) referenced.insert(*content.videoFile);
  };
  for (const Card& card : std::as_const(cards_)) collect(card.content);
  for (const Session& session : std::as_const(sessions_)) {
    collect(session.draft);
    if (session.live) collect(*session.live);
  }
  // A document set aside is waiting for someone to rescue it, and it may be cut short anywhere:
  // which pictures it named cannot be known, so nothing is deleted while one is there.
  const QStringList setAside = QDir(directory_).entryList({kSetAsidePattern}, QDir::AllEntries | QDir::Hidden | QDir::System);
  if (!setAside.isEmpty()) {
    logger().error("media not pruned: %s is set aside in the library folder", utf8(setAside.first()).constData());
    return;
  }

  // What was in the folders before Tamberlo made its library there stays, whatever its name.
  ui::Message unreadable;
  const std::optional<QSet<QString>> kept = readKeptNames(&unreadable);
  if (!kept) {
    logger().error("media not pruned: %s", utf8(unreadable.english()).constData());
    return;
  }

  const qint64 cutoff = static_cast<qint64>(std::time(nullptr)) - kPruneAgeSeconds;
  for (const QString& folderName : {kImagesFolder, kLoopsFolder}) {
    // Opened without following a link: a folder linked in from elsewhere is someone else's.
    UniqueFd folder(::open(QFile::encodeName(directory_ + QLatin1Char('/') + folderName).constData(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) continue;
    for (const QString& name : entryNames(folder.get())) {
      if (referenced.contains(name) || !isOwnMediaName(folderName, name)) continue;
      if (kept->contains(folderName + QLatin1Char('/') + name)) continue;
      const QByteArray encoded = QFile::encodeName(name);
      struct stat info;
      // Files only: never a folder, never a link (nor what it points at), never a device or FIFO.
      if (::fstatat(folder.get(), encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(info.st_mode)) continue;
      if (static_cast<qint64>(info.st_mtim.tv_sec) >= cutoff) continue;
      // Without AT_REMOVEDIR this never removes a folder, and a link is removed as a link.
      ::unlinkat(folder.get(), encoded.constData(), 0);
    }
  }
}

// The entries "Images" and "Loops" hold at a start that found no library.json are not known to
// be Tamberlo's (a photo may well have a UUID for a name): they are written down beside the
// document, and pruning never deletes a name written there.
void CardLibrary::keepWhatIsThere() {
  QStringList found;
  for (const QString& folder : {kImagesFolder, kLoopsFolder}) {
    const QStringList names = QDir(directory_ + QLatin1Char('/') + folder)
                                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) found.append(folder + QLatin1Char('/') + name);
  }
  if (found.isEmpty()) return;
  logger().error("media not pruned: %s had no library.json, so it is not known to be a Tamberlo library; "
                 "what Images and Loops hold (%lld entries) is left alone for good, listed in %s",
                 utf8(directory_).constData(), static_cast<long long>(found.size()), utf8(kKeptName).constData());
  ui::Message problem;
  std::optional<QSet<QString>> kept = readKeptNames(&problem);
  // A list there that cannot be read is not replaced by a shorter one; it stops pruning instead.
  if (!kept) {
    logger().error("media not pruned: %s", utf8(problem.english()).constData());
    return;
  }
  const qsizetype known = kept->size();
  for (const QString& entry : std::as_const(found)) kept->insert(entry);
  if (kept->size() == known) return;
  QStringList lines(kept->cbegin(), kept->cend());
  lines.sort();
  QByteArray text = kKeptHeader;
  for (const QString& line : std::as_const(lines)) text += QFile::encodeName(line) + '\n';
  const Result<void> written = writeWhole(keptPath(), text);
  if (!written) logger().error("library save failed: %s", written.error().message.c_str());
}

std::optional<QSet<QString>> CardLibrary::readKeptNames(ui::Message* problem) const {
  if (!entryExists(keptPath())) return QSet<QString>();
  const std::optional<QByteArray> bytes = readRegularFile(keptPath(), kLargestDocumentBytes, problem);
  if (!bytes) return std::nullopt;
  QSet<QString> names;
  for (const QByteArray& line : bytes->split('\n')) {
    if (!line.isEmpty() && !line.startsWith('#')) names.insert(QFile::decodeName(line));
  }
  return names;
}

QString CardLibrary::keptPath() const { return directory_ + QLatin1Char('/') + kKeptName; }

void CardLibrary::addStarters(const QList<Starter>& starters) {
  const QString resources = starterResourceDirectory();
  QHash<QString, QString> stored;  // resource file name → name in "Images"
  for (const Starter& starter : starters) {
    render::CardContent content{std::nullopt, starter.caption, std::nullopt};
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
