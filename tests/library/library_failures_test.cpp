// The library on a failing machine: writes that fail (a full disk, a used-up quota, a failing
// disk), a library.json that cannot be read, and files that are not pictures. Nothing a person
// made is lost, and nothing fails quietly.
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "app/library/card_library.h"
#include "app/library/library_document.h"
#include "platform/base/atomic_file.h"
#include "tests/library/library_test_support.h"
#include "tests/support/small_filesystem.h"

namespace tamberlo::library {
namespace {

using testing::LibraryFolderTest;

render::CardContent text(const char* caption) { return {std::nullopt, QString::fromUtf8(caption), std::nullopt}; }

// Moves both the access and the modification time back by `seconds`. AT_SYMLINK_NOFOLLOW makes a
// link itself old and leaves its target alone. A failed ASSERT returns from this helper only, not
// from the test that called it.
void setAge(const QString& path, qint64 seconds) {
  const std::time_t when = std::time(nullptr) - seconds;
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Makes writes of the library's files fail at `step` with `error` while it lives.
class WriteFault {
 public:
  // The hook is asked at each step of a write; returning 0 lets the step go on, and another value
  // is the errno it fails with. Steps other than the chosen one are left alone, so the write
  // really gets as far as `step`.
  WriteFault(int error, files::WriteStep step = files::WriteStep::write) {
    files::setWriteFaultForTesting([=](files::WriteStep at, const std::string&) { return at == step ? error : 0; });
  }
  // Removes the hook altogether instead of restoring an earlier one, so two faults must not
  // overlap: the first to end would lift both.
  ~WriteFault() { files::setWriteFaultForTesting(nullptr); }
};

class LibraryFailuresTest : public LibraryFolderTest {
 protected:
  // The hook outlives the fixture object, so it is cleared here too; a fault left in place would
  // make later tests fail.
  void TearDown() override {
    files::setWriteFaultForTesting(nullptr);
    LibraryFolderTest::TearDown();
  }

  std::unique_ptr<CardLibrary> open(const QList<Starter>& starters = {}) {
    return std::make_unique<CardLibrary>(starters);
  }

  QStringList captions(const CardLibrary& library) const {
    QStringList out;
    for (const Card& card : library.cards()) out << card.content.caption;
    return out;
  }

  // Decodes the file afresh, so a comparison with it shows what was stored and not what the
  // library holds in memory.
  std::optional<LibraryDocument> documentOnDisk() const { return decodeLibraryDocument(readFile(QStringLiteral("library.json"))); }

  // The folder holds what the library keeps there and nothing half written beside it.
  void expectNoLeftovers(const QString& folder = QString()) const {
    // A leading dot is taken as the mark of a temporary file, so a hidden file kept here on
    // purpose would fail this check as well.
    for (const QString& name : entries(folder)) EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
  }
};

TEST_F(LibraryFailuresTest, AFailedWriteLeavesTheDocumentAndKeepsTheChangeUntilItIsStored) {
  const struct {
    int error;
    const char* words;
  } cases[] = {{ENOSPC, "the disk is full"},
               {EDQUOT, "your disk quota is used up"},
               {EIO, "the disk reported a read or write error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    // Each round starts without a folder, so the cards of the previous error cannot satisfy the
    // checks of the next.
    QDir(directory_).removeRecursively();
    auto library = open();
    library->addCard(text("first"));
    const QUuid first = library->cards().first().id;
    // Read without a flush in between: addCard has stored the document by the time it returns.
    // Session changes are different and are written later, which is why other tests flush or wait
    // for them.
    const QByteArray before = readFile(QStringLiteral("library.json"));
    ASSERT_FALSE(before.isEmpty());
    QSignalSpy notices(library.get(), &CardLibrary::saveProblemChanged);
    {
      WriteFault fault(c.error);
      // Nothing has changed since the last write, yet save() must attempt one and report that it
      // failed.
      EXPECT_FALSE(library->save());
      library->addCard(text("second"));
      library->replaceContent(first, text("first, edited"));
      library->setSession(QStringLiteral("video"), text("typed"), text("on air"));
      // Three kinds of change are waiting by now: a new card, an edited card and a session. One
      // failed attempt must drop none of them, which the comparison with the stored document
      // further down confirms.
      EXPECT_FALSE(library->flush());
      EXPECT_EQ(readFile(QStringLiteral("library.json")), before);
      expectNoLeftovers();
      // Still shown, and the person is told why it is not stored.
      EXPECT_EQ(captions(*library), QStringList({"first, edited", "second"}));
      EXPECT_EQ(library->saveProblem().english(),
                QStringLiteral("Tamberlo cannot save your cards: %1 (%2)").arg(QLatin1String(c.words), directory_));
      // A lower bound, because several attempts fail here and the number of signals is not fixed.
      // The second bound, after the successful flush, makes sure that clearing the problem is
      // announced too.
      EXPECT_GE(notices.count(), 1);
    }
    // Nothing new happens: the next attempt (here on quit) stores everything that was kept.
    EXPECT_TRUE(library->flush());
    EXPECT_TRUE(library->saveProblem().isEmpty());
    const auto stored = documentOnDisk();
    ASSERT_TRUE(stored);
    // Whole lists are compared, so ids, order and contents must all have reached the file, not
    // just the captions.
    EXPECT_EQ(stored->cards, library->cards());
    EXPECT_EQ(stored->sessions, library->sessions());
    EXPECT_GE(notices.count(), 2);
  }
}

TEST_F(LibraryFailuresTest, EveryStepOfTheWriteIsChecked) {
  // The order is that of a write: a new file is created, filled, synced and closed, and then
  // renamed over the old one. A failure at any of these points, even the last, has to leave the
  // old document in place and remove the new file.
  for (files::WriteStep step : {files::WriteStep::create, files::WriteStep::write, files::WriteStep::sync,
                                files::WriteStep::close, files::WriteStep::rename}) {
    SCOPED_TRACE(int(step));
    QDir(directory_).removeRecursively();
    auto library = open();
    library->addCard(text("kept"));
    const QByteArray before = readFile(QStringLiteral("library.json"));
    {
      WriteFault fault(EIO, step);
      // No flush is needed to meet the fault, since adding a card attempts the write at once.
      library->addCard(text("pending"));
    }
    EXPECT_EQ(readFile(QStringLiteral("library.json")), before);
    // The fault is already lifted here. The problem stays until a later attempt succeeds, so the
    // end of the cause alone does not clear it.
    EXPECT_FALSE(library->saveProblem().isEmpty());
    expectNoLeftovers();
  }
}

// Without any further change or flush, the writer tries again by itself.
TEST_F(LibraryFailuresTest, AFailedSessionWriteIsRetriedOnATimer) {
  auto library = open();
  library->addCard(text("card"));
  {
    WriteFault fault(ENOSPC);
    library->setSession(QStringLiteral("video"), text("typed while full"), std::nullopt);
    // setSession only schedules the write, so the event loop has to run until the attempt has
    // failed. Leaving the block earlier would lift the fault before it was met, and no retry would
    // be tested.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library->saveProblem().isEmpty(); }, 10000));
  }
  // From here only the event loop runs. The problem can clear only through an attempt that the
  // library starts itself, within the ten seconds allowed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return library->saveProblem().isEmpty(); }, 10000));
  const auto stored = documentOnDisk();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sessions.value(QStringLiteral("video")).draft, text("typed while full"));
}

// What a remote action waits for without holding the main thread: the answer comes once the
// attempt is over, and says whether it failed.
TEST_F(LibraryFailuresTest, FlushThenAnswersAfterTheAttempt) {
  auto library = open();
  // Runs one flushThen to its end and returns the save problem as it stands after the answer;
  // empty text means that the attempt succeeded. The callback sets a local variable, so the helper
  // waits for it before returning.
  const auto flushAndWait = [&] {
    bool answered = false;
    library->flushThen([&] { answered = true; });
    EXPECT_FALSE(answered) << "answered later, on the main thread";
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    return library->saveProblem().english();
  };
  {
    WriteFault fault(EDQUOT);
    library->setSession(QStringLiteral("video"), text("typed"), std::nullopt);
    EXPECT_TRUE(flushAndWait().contains(QLatin1String("your disk quota is used up")));
    // This test has stored nothing before, so the failed first write must leave no document at
    // all, not even an empty one.
    EXPECT_FALSE(exists(QStringLiteral("library.json")));
  }
  // The session set under the fault is still pending, and this second attempt creates the file.
  EXPECT_TRUE(flushAndWait().isEmpty());
  EXPECT_TRUE(exists(QStringLiteral("library.json")));
  EXPECT_TRUE(flushAndWait().isEmpty()) << "nothing pending is answered too";
}

// The whole story on a real file system that fills up: add a card, fill the disk, edit, free
// space, quit, start again.
TEST_F(LibraryFailuresTest, AFullDiskLosesNothingOverAQuitAndARestart) {
  // One MiB is small enough to fill quickly. Where such a file system cannot be set up, the test
  // is skipped and gives the reason.
  tamberlo::testing::SmallFilesystem disk(1024 * 1024);
  if (disk.path().empty()) GTEST_SKIP() << disk.unavailable();
  directory_ = QString::fromStdString(disk.file("library"));
  // Both settings are needed: directory_ steers the fixture's own file helpers, while the library
  // is constructed without a path and takes its folder from the environment. This has to happen
  // before the first open().
  qputenv("TAMBERLO_LIBRARY_DIR", directory_.toUtf8());
  {
    auto library = open();
    library->addCard(text("one"));
    library->setSession(QStringLiteral("video"), text("before"), std::nullopt);
    // Puts the card and the delayed session on disk, so that `before` is a complete document to
    // compare with once the disk is full.
    ASSERT_TRUE(library->flush());
    const QByteArray before = readFile(QStringLiteral("library.json"));

    ASSERT_TRUE(disk.fill());
    library->addCard(text("two"));
    library->replaceContent(library->cards().first().id, text("one, edited"));
    library->setSession(QStringLiteral("video"), text("typed on a full disk"), text("two"));
    EXPECT_FALSE(library->flush());
    EXPECT_EQ(readFile(QStringLiteral("library.json")), before) << "a failed save never touches the document";
    EXPECT_TRUE(library->saveProblem().english().contains(QLatin1String("the disk is full"))) << library->saveProblem().english().toStdString();
    expectNoLeftovers();

    // Space must be back before the closing brace, because destroying the library there makes the
    // last attempt to write.
    disk.release();
    // Quitting stores what is pending.
  }
  // Opened without starters, so the cards found can only come from the stored document.
  auto restarted = open();
  EXPECT_EQ(captions(*restarted), QStringList({"one, edited", "two"}));
  const auto session = restarted->session(QStringLiteral("video"));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->draft, text("typed on a full disk"));
  EXPECT_EQ(session->live, text("two"));
  EXPECT_TRUE(restarted->saveProblem().isEmpty());
}

// A library.json that is there but cannot be read is no damaged document: it is never renamed or
// replaced, nothing is pruned, and the window and stderr say why.
TEST_F(LibraryFailuresTest, AnUnreadableDocumentIsLeftAloneAndTheLibraryWorksInMemory) {
  // Each `make` puts something other than a readable document at the path. A plain open of a FIFO
  // without a writer would wait, and /dev/zero never ends, so the file type has to be settled
  // before the content is read. The link to nothing must count as unreadable and not as a library
  // that does not exist yet.
  const struct {
    const char* what;
    std::function<void(const QString& path)> make;
    const char* reason;
  } cases[] = {
      {"a folder", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }, "is not a regular file"},
      {"a FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
       "is not a regular file"},
      {"a link to /dev/zero", [](const QString& p) { ASSERT_TRUE(QFile::link("/dev/zero", p)); }, "is not a regular file"},
      {"a link to /dev/null", [](const QString& p) { ASSERT_TRUE(QFile::link("/dev/null", p)); }, "is not a regular file"},
      {"a link to nothing", [](const QString& p) { ASSERT_TRUE(QFile::link("/nonexistent/library.json", p)); },
       "cannot be opened"},
      {"larger than 64 MiB",
       [](const QString& p) {
         QFile file(p);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         // One byte over the limit. Resizing an empty file usually leaves a hole, so the 64 MiB
         // need not be written.
         ASSERT_TRUE(file.resize(CardLibrary::kLargestDocumentBytes + 1));
       },
       "is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(directory_).removeRecursively();
    writeFile(QStringLiteral("Images/old.png"), "x");
    // 30 × 3600 s makes the picture 30 hours old. No card uses it, and with a fresh date it might
    // be kept merely for being new, which would prove nothing about pruning.
    setAge(path(QStringLiteral("Images/old.png")), 30 * 3600);
    c.make(path(QStringLiteral("library.json")));
    struct stat before;
    // lstat looks at the link itself; stat would follow it, and would fail for the link that leads
    // nowhere.
    ASSERT_EQ(::lstat(QFile::encodeName(path(QStringLiteral("library.json"))).constData(), &before), 0);

    // Starters are passed on purpose, so that the empty card list shows they were held back.
    auto library = open(starterCards());
    EXPECT_TRUE(library->cards().isEmpty()) << "no starters over someone's library";
    EXPECT_TRUE(library->readProblem().english().contains(QLatin1String(c.reason))) << library->readProblem().english().toStdString();
    EXPECT_TRUE(library->readProblem().english().contains(directory_));
    // The problem is there as soon as the library opens, before any change is made, so a person
    // knows from the start that nothing will be stored.
    EXPECT_FALSE(library->saveProblem().isEmpty());
    EXPECT_TRUE(exists(QStringLiteral("Images/old.png"))) << "nothing is pruned";

    // Works in memory; writes nothing into the folder.
    library->addCard(text("in memory"));
    EXPECT_EQ(captions(*library), QStringList({"in memory"}));
    EXPECT_FALSE(library->flush());
    // Destroying the library gives its last write a chance to do harm before the path is examined
    // again.
    library.reset();
    struct stat after;
    ASSERT_EQ(::lstat(QFile::encodeName(path(QStringLiteral("library.json"))).constData(), &after), 0);
    // A document replaced by renaming a new file over it would have another inode, even with the
    // same size and mode.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    // QDir::System is needed for FIFOs and dangling links to be listed; without it, one that had
    // been renamed would go unnoticed.
    EXPECT_TRUE(QDir(directory_).entryList({QStringLiteral("library.unreadable-*")}, QDir::AllEntries | QDir::System).isEmpty());
  }
}

// Root reads a mode-000 file, so the check runs in a child that has given root up.
TEST_F(LibraryFailuresTest, ADocumentWithoutReadPermissionIsRefusedAsUnreadable) {
  const QString file = root_ + QStringLiteral("/locked.json");
  QFile locked(file);
  ASSERT_TRUE(locked.open(QIODevice::WriteOnly));
  locked.write("{\"cards\": []}");
  locked.close();
  // An empty permission set is mode 000, which shuts out the file's owner as well.
  ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::Permissions()));
  // The child must be able to pass through the folder. Otherwise the refusal would come from the
  // folder and say nothing about the file.
  ASSERT_EQ(::chmod(QFile::encodeName(root_).constData(), 0755), 0);
  // The lambda runs in a child process, where a failed expectation would not reach this test, so
  // the outcome travels back as a number.
  const int result = testing::asNobody([&] {
    ui::Message problem;
    const auto bytes = CardLibrary::readRegularFile(file, CardLibrary::kLargestDocumentBytes, &problem);
    return bytes ? 1 : problem.english().contains(QLatin1String("Permission denied")) ? 0 : 2;
  });
  EXPECT_EQ(result, 0) << "1: read anyway, 2: another reason, " << testing::kCouldNotDropRoot << ": could not give up root";
}

// ---- Pictures ----

quint32 crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    // The cast matters where char is signed: 0x89 would otherwise widen to 0xFFFFFF89 and disturb
    // the upper 24 bits.
    crc ^= quint8(byte);
    // 0u - (crc & 1u) is all ones when the low bit is set and zero when it is not, so the
    // polynomial is applied or left out without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Puts the highest byte first, as PNG requires. 30000 is 0x7530 and becomes 00 00 75 30; each
// char() keeps the low eight bits of the shifted value.
QByteArray bigEndian(quint32 value) {
  return QByteArray() + char(value >> 24) + char(value >> 16) + char(value >> 8) + char(value);
}

// The length counts the data alone, while the checksum covers type and data. An empty IDAT is
// therefore 12 bytes: four each for length, type and checksum.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
  const QByteArray body = type + data;
  return bigEndian(quint32(data.size())) + body + bigEndian(crc32(body));
}

// A PNG that declares `width` × `height` pixels and holds none of them.
QByteArray declaredPng(quint32 width, quint32 height) {
  // The explicit lengths are needed because the five header bytes contain zeros, and a plain
  // string would end at the first. Checksums are correct throughout, so a refusal comes from the
  // declared size and not from a damaged chunk.
  return QByteArray("\x89PNG\r\n\x1a\n", 8) +
         pngChunk("IHDR", bigEndian(width) + bigEndian(height) + QByteArray("\x08\x02\x00\x00\x00", 5)) +
         pngChunk("IDAT", QByteArray()) + pngChunk("IEND", QByteArray());
}

QByteArray pngBytes(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Turns the background import into a blocking call by running the event loop until the callback
// has answered. EXPECT is used because ASSERT cannot return from a function with a result; after a
// timeout the caller gets a default ImportResult and its own checks go on.
CardLibrary::ImportResult importAndWait(CardLibrary& library, const QString& path) {
  std::optional<CardLibrary::ImportResult> result;
  library.importImageInBackground(path, QSize(1280, 720), [&](const CardLibrary::ImportResult& r) { result = r; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
  return result.value_or(CardLibrary::ImportResult{});
}

TEST_F(LibraryFailuresTest, OnlyPicturesAreImported) {
  auto library = open();
  const QString source = root_ + QStringLiteral("/sources");
  ASSERT_TRUE(QDir().mkpath(source));
  // The file is closed when the lambda returns, so its bytes are written out before the import
  // reads the path.
  const auto make = [&](const QString& name, const QByteArray& bytes) {
    QFile file(source + QLatin1Char('/') + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  QFile huge(source + QStringLiteral("/huge.jpg"));
  ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
  ASSERT_TRUE(huge.resize(CardLibrary::kLargestPictureFileBytes + 1));
  huge.close();
  ASSERT_EQ(::mkfifo(QFile::encodeName(source + QStringLiteral("/pipe.png")).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/folder.png")));

  // The declared sizes test different limits: 20000 × 10 is only 200,000 pixels but has a long
  // side, while 12000 × 12000 has shorter sides and 144,000,000 pixels. The cut file keeps 60
  // bytes, more than the 33 of signature and IHDR, so its size can be read and only decoding
  // fails.
  const struct {
    QString path;
    const char* reason;
  } refused[] = {
      {make(QStringLiteral("fake.png"), "These are notes.\n"), "is not a picture"},
      {make(QStringLiteral("vast.png"), declaredPng(30000, 30000)), "too large a picture"},
      {make(QStringLiteral("wide.png"), declaredPng(20000, 10)), "too large a picture"},
      {make(QStringLiteral("many.png"), declaredPng(12000, 12000)), "too large a picture"},
      {make(QStringLiteral("cut.png"), pngBytes(64, 64).left(60)), "cannot be read as a picture"},
      {source + QStringLiteral("/huge.jpg"), "is larger than"},
      {source + QStringLiteral("/pipe.png"), "is not a regular file"},
      {source + QStringLiteral("/folder.png"), "is not a regular file"},
      {source + QStringLiteral("/missing.png"), "cannot be opened"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path.toStdString());
    const CardLibrary::ImportResult result = importAndWait(*library, c.path);
    EXPECT_FALSE(result.name);
    EXPECT_TRUE(result.problem.english().contains(QLatin1String(c.reason))) << result.problem.english().toStdString();
    EXPECT_TRUE(result.problem.english().contains(QFileInfo(c.path).fileName()));
    // The message has to stay on one line, including where it names the file.
    EXPECT_FALSE(result.problem.english().contains(QLatin1Char('\n')));
    EXPECT_FALSE(library->importImage(c.path)) << "the blocking import checks the same";
    EXPECT_TRUE(entries(QStringLiteral("Images")).isEmpty()) << "nothing is left behind";
  }

  // A real picture: stored byte for byte, and already decoded for the frame.
  const QByteArray png = pngBytes(1600, 900);
  const CardLibrary::ImportResult result = importAndWait(*library, make(QStringLiteral("good.png"), png));
  ASSERT_TRUE(result.name) << result.problem.english().toStdString();
  EXPECT_TRUE(result.problem.english().isEmpty());
  // The stored file keeps its 1600 × 900 pixels; only the cached image is scaled. Both sides
  // shrink by 0.8, which gives exactly 1280 × 720.
  EXPECT_EQ(readFile(QStringLiteral("Images/") + *result.name), png);
  EXPECT_GT(library->imageCacheBytes(), 0);
  EXPECT_EQ(library->imageNamed(*result.name).size(), QSize(1280, 720));
}

// A side of exactly kLargestPictureSide pixels is allowed; one pixel more is not.
TEST_F(LibraryFailuresTest, APictureSideUpToTheBoundIsImported) {
  auto library = open();
  const int bound = CardLibrary::kLargestPictureSide;
  // The other side is a single pixel, so the pixel count stays small and the length of the side
  // alone decides.
  const struct {
    int width, height;
    bool imported;
  } cases[] = {{bound, 1, true}, {1, bound, true}, {bound + 1, 1, false}, {1, bound + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const QString source = root_ + QStringLiteral("/side-%1x%2.png").arg(c.width).arg(c.height);
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray png = pngBytes(c.width, c.height);
    // QImage writes nothing when it could not allocate the picture, and an empty file would be
    // refused for the wrong reason.
    ASSERT_FALSE(png.isEmpty());
    file.write(png);
    file.close();
    ui::Message problem;
    // The check is called directly and then again through the whole import, so both have to draw
    // the line at the same pixel.
    EXPECT_EQ(CardLibrary::checkPictureFile(source, QSize(1280, 720), &problem).has_value(), c.imported)
        << problem.english().toStdString();
    const CardLibrary::ImportResult result = importAndWait(*library, source);
    EXPECT_EQ(result.name.has_value(), c.imported) << result.problem.english().toStdString();
    if (!c.imported) EXPECT_TRUE(result.problem.english().contains(QLatin1String("too large a picture"))) << result.problem.english().toStdString();
    if (result.name) EXPECT_EQ(readFile(QStringLiteral("Images/") + *result.name), png);
  }
}

TEST_F(LibraryFailuresTest, APictureThatCannotBeStoredLeavesNothingAndSaysWhy) {
  auto library = open();
  const QString source = root_ + QStringLiteral("/good.png");
  QFile file(source);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(pngBytes(64, 64));
  file.close();
  QImage poster(64, 36, QImage::Format_RGB32);
  poster.fill(Qt::red);
  {
    WriteFault fault(ENOSPC);
    const CardLibrary::ImportResult result = importAndWait(*library, source);
    EXPECT_FALSE(result.name);
    EXPECT_TRUE(result.problem.english().contains(QLatin1String("the disk is full"))) << result.problem.english().toStdString();
    EXPECT_TRUE(entries(QStringLiteral("Images")).isEmpty());
    // A grabbed still or a loop's poster that cannot be stored makes no card: the window says why.
    EXPECT_FALSE(library->savePoster(poster));
    // An import reports through its result, but savePoster only returns failure and leaves the
    // reason in saveProblem, so both places are examined.
    EXPECT_TRUE(entries(QStringLiteral("Images")).isEmpty());
    EXPECT_TRUE(library->saveProblem().english().contains(QLatin1String("the disk is full"))) << library->saveProblem().english().toStdString();
  }
  EXPECT_TRUE(library->savePoster(poster));
  // A picture that is stored clears the problem left by the failed one, without any change to the
  // cards.
  EXPECT_TRUE(library->saveProblem().isEmpty());
}

}  // namespace
}  // namespace tamberlo::library
