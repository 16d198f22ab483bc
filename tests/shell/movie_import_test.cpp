// Movies brought into the window: chosen through the file dialog or dropped, converted in the
// background into loop cards that play on the camera; cancelled, refused or cut short by quitting,
// they leave nothing behind. The real window, model and library on the offscreen platform, movies
// made by ffmpeg here, and the real extension with a camera client reading what it sends.
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <mutex>

#include "app/camera/camera_feeder.h"
#include "app/shell/card_grid_model.h"
#include "app/shell/card_grid_view.h"
#include "app/library/card_library.h"
#include "app/shell/card_list_model.h"
#include "app/shell/library_view.h"
#include "app/library/pending_cards.h"
#include "app/shell/live_video_tab.h"
#include "app/shell/content_view.h"
#include "app/shell/main_window.h"
#include "app/model/app_model.h"
#include "app/shell/draft_editor.h"
#include "app/library/movie_imports.h"
#include "app/stage/stage.h"
#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/client/stream_client.h"
#include "platform/settings/settings.h"
#include "platform/ui/desktop.h"
#include "platform/ui/translations.h"
#include "shared/camera_identity.h"
#include "app/library/library_notice.h"
#include "tests/cmio/status_printing.h"
#include "tests/support/extension_under_qt.h"
#include "tests/support/small_filesystem.h"

using namespace tamberlo;
using render::CardContent;

namespace {

// ffmpeg's moving test picture (and, with `sound`, a tone) as H.264 in `path`.
bool makeMovie(const QString& path, const QString& size, double seconds, bool sound = false,
               const QString& rate = "30") {
  // Both lavfi sources run without end, so the length has to come from an option. Inputs go first,
  // then output options, then the path: ffmpeg applies an option to the file named after it, which
  // is why sound is handled in two places.
  QStringList arguments{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate};
  if (sound) arguments << "-f" << "lavfi" << "-i" << "sine=frequency=440";
  // Placed after the inputs, -t cuts the output. A 0.5 second movie at rate 60 gets about 30
  // frames, and the tone stops with the picture.
  arguments << "-t" << QString::number(seconds) << "-pix_fmt" << "yuv420p" << "-c:v" << "libx264" << "-preset"
            << "ultrafast";
  if (sound) arguments << "-c:a" << "aac";
  arguments << path;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", arguments);
  // A missing ffmpeg or a run over 60 seconds makes waitForFinished return false, and the exit
  // code is then not looked at. The size check also rejects an empty file.
  return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 && QFileInfo(path).size() > 0;
}

// Gives each test its own folder, settings file and window. The accessors go through the window,
// so they must not be called once it is reset; document() reads from the folder and still works
// then.
class MovieImportTest : public ::testing::Test {
 protected:
  // The folders and settings are in place before the window is built, so that it starts on them
  // and not on the person's own library. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8());
    qputenv("TAMBERLO_CAMERA_SERVICE_DIR", dir.filePath("no-camera").toUtf8());
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
    window = std::make_unique<shell::MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Tests compare with this count instead of zero, so they hold whatever cards a fresh library
    // starts with.
    cardsBefore = library().cards().size();
  }
  // The window goes while its folder still exists. The chooser is a global hook, so it is cleared
  // to keep one test's path from reaching the next; resetting an already empty window does no
  // harm.
  void TearDown() override {
    window.reset();
    ui::setImageFileChooser({});
  }

  stage::Stage& stage() { return window->content()->model().videoStage(); }
  library::CardLibrary& library() { return window->content()->model().library(); }
  shell::LiveVideoTab& tab() { return *window->content()->liveVideoTab(); }
  library::PendingCards& pending() { return stage().movieImports().pending(); }
  shell::CardGridModel& grid() { return window->content()->libraryView()->gridModel(); }
  QLabel& importLine() { return *tab().editor()->importProblemLabel(); }
  QString loops() { return library().loopsDirectory(); }
  // Hidden and system entries are listed too, so a half-written file under a dot name would also
  // be found.
  QStringList loopFiles() { return QDir(loops()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
  // A document that cannot be opened reads as empty, so checks that a name is absent hold when
  // nothing was written at all.
  QByteArray document() {
    QFile file(dir.filePath("library/library.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Puts a function in place of the file dialog and clicks the real button. The path is captured
  // by value because the function stays installed after this method returns.
  void choose(const QString& path) {
    ui::setImageFileChooser([path](QWidget*) { return std::optional<QString>(path); });
    QTest::mouseClick(tab().editor()->chooseImageButton(), Qt::LeftButton);
  }
  // Plays a drag by hand: enter first, then drop, since Qt hands a drop to the widget that
  // accepted the enter. The events take no ownership of the data and sendEvent returns after
  // delivery, so it is deleted here at the end.
  void drop(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    // The events go to the window, so a point in the library view is translated into window
    // coordinates.
    const QPoint where = window->content()->libraryView()->mapTo(window.get(), QPoint(40, 60));
    QDragEnterEvent enter(where, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted()) << "the window takes files";
    QDropEvent dropped(where, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    delete data;
  }
  // The percentage once a conversion has started and reported progress.
  bool convertingPastZero() {
    // The order of the tests matters: at(0) needs a pending entry, and progress is an optional
    // that must hold a value before it is read.
    return pending().count() > 0 && pending().at(0).progress && *pending().at(0).progress > 0;
  }

  // Declared before the window, so it is destroyed after it and the folder outlives its user.
  QTemporaryDir dir;
  std::unique_ptr<shell::MainWindow> window;
  qsizetype cardsBefore = 0;
};

// Frames the camera's readers get, from a client of the real extension.
class CameraClient {
 public:
  // Finds the camera device, connects to the extension through its folder and starts the output
  // stream. Returns false at the first step that fails, leaving latest() without a frame.
  bool start(const QString& folder) {
    std::optional<cmio::ObjectID> device;
    // Up to 100 tries 50 ms apart, about five seconds in all, because the device may not be
    // visible right after the extension starts. qWait keeps Qt's events running in between.
    for (int i = 0; i < 100 && !device; ++i) {
      cmio::resetApplicationConnection();
      device = cmio::findDeviceByUID(camera::kDeviceID);
      if (!device) QTest::qWait(50);
    }
    if (!device) return false;
    auto connected = cmio::StreamClient::connect(folder.toStdString());
    if (!connected) return false;
    client_ = std::move(*connected);
    const auto output = cmio::findOutputStream(*device);
    if (!output) return false;
    // The callback may run on another thread than the test, so the frame and its count change
    // together under the mutex.
    return cmio::statusOf(client_->start(*device, *output, [this](const cmio::StreamClient::Sample& s) {
             std::lock_guard lock(mutex_);
             latest_ = s.sampleBuffer->imageBuffer;
             ++frames_;
           })) == cmio::ServiceStatus::Ok;
  }
  // Stops the stream while the mutex and frame still exist. Left to member destruction, client_
  // would go last, being declared first, after the things its callback uses.
  ~CameraClient() {
    if (client_) static_cast<void>(client_->stop());
  }
  // Returns its own handle, so a new sample replacing latest_ does not disturb the caller. It is
  // empty until the first sample arrives.
  media::Frame latest() {
    std::lock_guard lock(mutex_);
    return latest_;
  }
  int frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::unique_ptr<cmio::StreamClient> client_;
  std::mutex mutex_;
  media::Frame latest_;
  int frames_ = 0;
};

// Copies the bytes while the lock is held, so the result stays valid afterwards and two frames can
// be compared with ==. The frame must not be empty. Whole rows are taken, including any padding.
QByteArray pixelsOf(const media::Frame& frame) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  return QByteArray(reinterpret_cast<const char*>(lock.data()), int(frame->bytesPerRow() * frame->height()));
}

TEST_F(MovieImportTest, AChosenMovieShowsItsProgressThenBecomesALoopCardThatPlaysOnTheCamera) {
  const QString movie = dir.filePath("clip.mp4");
  // Larger than the camera's frame and with a tone, so the import has to cope with both a
  // different size and a sound track.
  ASSERT_TRUE(makeMovie(movie, "1920x1080", 2.0, /*sound=*/true));
  choose(movie);

  // At once: a tile with the file's name, in the grid only.
  ASSERT_EQ(pending().count(), 1);
  // Pending tiles come after the leading rows and the saved cards, so the newest is the last row.
  const QModelIndex tile = grid().index(grid().rowCount() - 1);
  EXPECT_TRUE(tile.data(shell::CardListModel::PendingRole).toBool());
  EXPECT_EQ(tile.data(shell::CardListModel::TitleRole).toString(), "clip.mp4");
  EXPECT_FALSE(document().contains("clip")) << "a pending card is never in the document";
  EXPECT_EQ(library().cards().size(), cardsBefore);
  EXPECT_TRUE(importLine().text().startsWith("Converting clip.mp4: ")) << importLine().text().toStdString();
  EXPECT_TRUE(importLine().isVisibleTo(window.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return convertingPastZero(); }, 30000));
  // Accepts 1 to 99: "7 %" and "42 %" match, "0 %" and "100 %" do not. Nothing may follow the
  // percent sign, so the Esc hint must be absent while the line lacks focus.
  EXPECT_TRUE(importLine().text().contains(QRegularExpression("^Converting clip.mp4: [1-9][0-9]? %$")))
      << importLine().text().toStdString();

  // The card count is asserted straight after the tile is gone, without another wait: the card
  // must already be in the library by then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pending().count() == 0; }, 60000));
  ASSERT_EQ(library().cards().size(), cardsBefore + 1);
  const CardContent card = library().cards().constLast().content;
  ASSERT_TRUE(card.videoFile && card.imageFile);
  EXPECT_EQ(stage().draft(), card) << "a chosen movie becomes Up Next, as a chosen picture does";
  EXPECT_TRUE(QFileInfo::exists(loops() + "/" + *card.videoFile));
  // Exactly one file, so a temporary file left beside the finished loop would fail here.
  EXPECT_TRUE(loopFiles() == QStringList{*card.videoFile}) << loopFiles().join(", ").toStdString();
  EXPECT_EQ(importLine().text(), "clip.mp4 is a loop card now, without its sound: the camera carries none");
  EXPECT_EQ(grid().rowCount(), shell::CardGridModel::kLeadingRows + library().cards().size());

  // On air it plays as a recorded loop, at the camera's size.
  tamberlo::testing::ExtensionUnderQt extension;
  ASSERT_TRUE(extension.start());
  window->content()->model().feeder().connect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab().cameraReached(); }, 10000));
  CameraClient client;
  ASSERT_TRUE(client.start(extension.folder()));
  // A Fade to it, then it plays.
  stage().take(true);
  // The card counts as live as soon as it is taken, while the fade is still running; playing is
  // checked after the fade.
  ASSERT_TRUE(stage().live() && *stage().live() == card);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !stage().isFading(); }, 5000));
  EXPECT_TRUE(stage().isPlayingLoop());
  EXPECT_TRUE(stage().liveProblem().isEmpty()) << stage().liveProblem().toStdString();
  QByteArray first;
  // The first frame of the right width becomes the reference, and the wait ends when a later one
  // differs in any byte. Empty frames and other widths are passed over. A frozen picture would run
  // into the ten second limit.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const media::Frame frame = client.latest();
    if (!frame || frame->width() != 1280) return false;
    if (first.isEmpty()) first = pixelsOf(frame);
    return pixelsOf(frame) != first;
  }, 10000)) << "the camera shows the movie moving";
  EXPECT_EQ(client.latest()->width(), camera::kFrameWidth);
  EXPECT_EQ(client.latest()->height(), camera::kFrameHeight);
  // Past its end it goes round again; Cut and Fade away end it as from a recorded loop.
  QTest::qWait(2500);
  EXPECT_TRUE(stage().isPlayingLoop());
  EXPECT_TRUE(stage().liveProblem().isEmpty());
  // Each round leaves the loop for a card without picture or video, by Cut and then by Fade, and
  // cuts back. The cut back also sets up the next round, which needs a playing loop to leave.
  for (const bool fade : {false, true}) {
    SCOPED_TRACE(fade ? "Fade away" : "Cut away");
    stage().setDraft(CardContent{std::nullopt, fade ? "Faded to" : "Cut to", std::nullopt});
    stage().take(fade);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stage().isFading(); }, 5000));
    EXPECT_FALSE(stage().isPlayingLoop());
    stage().setDraft(card);
    stage().take(false);
    EXPECT_TRUE(stage().isPlayingLoop()) << "a Cut back plays it again";
  }
}

TEST_F(MovieImportTest, CancellingMidWayLeavesNothingFromTheLineOrTheTilesMenu) {
  const QString movie = dir.filePath("long.mp4");
  // Thirty seconds of movie give the conversion enough work to be still under way when it is
  // cancelled.
  ASSERT_TRUE(makeMovie(movie, "640x360", 30.0));
  // Both ways to cancel run in one window, so the second round also shows that a new import starts
  // normally after a cancelled one.
  for (const bool fromMenu : {false, true}) {
    SCOPED_TRACE(fromMenu ? "the tile's menu" : "Escape on the import line");
    choose(movie);
    ASSERT_TRUE(QTest::qWaitFor([&] { return convertingPastZero(); }, 30000));
    if (fromMenu) {
      shell::CardGridView& view = window->content()->libraryView()->grid();
      // Queued before the menu is asked for, because an open menu can hold control in its own
      // event loop; the timer fires inside that. An ASSERT in here leaves just the lambda, not the
      // test.
      QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions().first()->text(), "&Cancel Import");
        menu->actions().first()->trigger();
        // Triggering an action from code does not close its menu, so it is closed explicitly to
        // let the caller go on.
        menu->close();
      });
      emit view.pendingMenuRequested(0, view.mapToGlobal(QPoint(10, 10)));
    } else {
      tab().editor()->captionField()->setFocus(Qt::TabFocusReason);
      QTest::keyClick(tab().editor()->captionField(), Qt::Key_Tab);
      ASSERT_TRUE(importLine().hasFocus()) << "Tab from the caption reaches the import line while it can cancel";
      // With focus the line gains the hint that the earlier pattern, read without focus, rules
      // out.
      EXPECT_TRUE(importLine().text().endsWith(" · Esc cancels")) << importLine().text().toStdString();
      QTest::keyClick(&importLine(), Qt::Key_Escape);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending().count() == 0; }, 5000));
    EXPECT_TRUE(loopFiles().isEmpty()) << loopFiles().join(", ").toStdString();
    EXPECT_EQ(library().cards().size(), cardsBefore);
    // A cancelled import leaves no message, unlike a refused one, whose line stays visible.
    EXPECT_TRUE(importLine().isHidden()) << importLine().text().toStdString();
    EXPECT_FALSE(document().contains(".mov"));
  }
}

TEST_F(MovieImportTest, QuittingDuringAConversionLeavesNothing) {
  const QString movie = dir.filePath("long.mp4");
  ASSERT_TRUE(makeMovie(movie, "640x360", 30.0));
  choose(movie);
  ASSERT_TRUE(QTest::qWaitFor([&] { return convertingPastZero(); }, 30000));
  // Both folder paths are fetched now, since asking the library for them needs the window that is
  // about to go.
  const QString loopsFolder = loops();
  const QString imagesFolder = library().imagesDirectory();
  const QStringList imagesBefore = QDir(imagesFolder).entryList(QDir::Files | QDir::Hidden);
  // Destroying the window is the quit. The checks follow with no wait, so the conversion must have
  // ended and its files be gone by the time this returns.
  window.reset();
  EXPECT_TRUE(QDir(loopsFolder).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
  // Compared with the earlier listing and not with empty, as the folder may hold pictures of other
  // cards.
  EXPECT_EQ(QDir(imagesFolder).entryList(QDir::Files | QDir::Hidden), imagesBefore);
  EXPECT_FALSE(document().contains(".mov"));
  EXPECT_FALSE(document().contains("long"));
}

TEST_F(MovieImportTest, DroppingSeveralFilesMakesACardOfEach) {
  QImage picture(320, 240, QImage::Format_RGB32);
  picture.fill(Qt::darkMagenta);
  const QString still = dir.filePath("still.png");
  ASSERT_TRUE(picture.save(still));
  const QString first = dir.filePath("first.mp4"), second = dir.filePath("second.mkv");
  ASSERT_TRUE(makeMovie(first, "320x240", 0.5));
  // Differs from the first in container, size and frame rate, so the two conversions do not share
  // one easy case.
  ASSERT_TRUE(makeMovie(second, "640x480", 0.5, false, "60"));
  const CardContent upNext = stage().draft();

  drop({still, first, second});
  // Three files but two tiles: the picture needs no conversion and so is never pending.
  EXPECT_EQ(pending().count(), 2) << "both movies show as tiles at once";
  ASSERT_TRUE(QTest::qWaitFor([&] { return library().cards().size() == cardsBefore + 3; }, 60000));
  int loopsMade = 0;
  // New cards are appended, so those from cardsBefore on are the three just made. Counting the
  // ones with a video avoids relying on which conversion finishes first.
  for (qsizetype i = cardsBefore; i < library().cards().size(); ++i)
    if (library().cards().at(i).content.videoFile) ++loopsMade;
  EXPECT_EQ(loopsMade, 2);
  EXPECT_EQ(loopFiles().size(), 2);
  EXPECT_EQ(stage().draft(), upNext) << "several files leave Up Next alone";
  EXPECT_TRUE(QTest::qWaitFor([&] { return pending().count() == 0; }, 5000));

  // One file alone also becomes Up Next.
  drop({first});
  ASSERT_TRUE(QTest::qWaitFor([&] { return library().cards().size() == cardsBefore + 4; }, 60000));
  EXPECT_EQ(stage().draft(), library().cards().constLast().content);
}

TEST_F(MovieImportTest, AFileThatIsNoMovieGetsOneClearLineAndLeavesNothing) {
  // Named like a movie but holding text, so the refusal has to come from the content and not from
  // the extension.
  const QString fake = dir.filePath("clip.mp4");
  QFile file(fake);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("this is a text file, not a movie\n");
  file.close();
  const CardContent before = stage().draft();
  choose(fake);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pending().count() == 0; }, 10000));
  EXPECT_EQ(importLine().text(), "Cannot use clip.mp4: it is not a movie file");
  // A converter's own error output can run over several lines; the person gets one.
  EXPECT_FALSE(importLine().text().contains('\n'));
  EXPECT_FALSE(importLine().isHidden());
  EXPECT_EQ(library().cards().size(), cardsBefore);
  EXPECT_EQ(stage().draft(), before);
  EXPECT_TRUE(loopFiles().isEmpty());

  // The line reads in the person's language, the converter's reason too.
  ui::installTranslations(QLocale(QLocale::German, QLocale::Germany));
  // The stored problem is put into words when shown() is called, so the same refusal now reads in
  // German without a new import.
  EXPECT_EQ(stage().importProblem().shown(),
            "clip.mp4 kann nicht verwendet werden: sie ist keine Filmdatei");
  EXPECT_EQ((library::ImportProgress{"clip.mp4", 40, 0}.shown()), "clip.mp4 wird umgewandelt: 40 %");
  // Translations are installed for the whole process, so English is put back for the tests that
  // follow. The checks above are EXPECTs, which let this line run even when they fail.
  ui::installTranslations(QLocale(QLocale::English, QLocale::UnitedStates));
}

// A disk that fills up while the loop is written: nothing partial is left, the import line says
// why, and the window tells of it as of cards that cannot be saved.
TEST_F(MovieImportTest, AFullDiskDuringTheConversionLeavesNothingAndIsToldAsForCards) {
  // Eight MiB, 8,388,608 bytes, small enough to fill quickly. Where such a disk cannot be made,
  // the test is skipped.
  tamberlo::testing::SmallFilesystem disk(8 * 1024 * 1024);
  if (disk.path().empty()) GTEST_SKIP() << disk.unavailable();
  // The fixture's window already opened the usual library. It is closed first, and a new one is
  // built after the variable names the small disk.
  window.reset();
  const QString folder = QString::fromStdString(disk.file("library"));
  qputenv("TAMBERLO_LIBRARY_DIR", folder.toUtf8());
  window = std::make_unique<shell::MainWindow>();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  cardsBefore = library().cards().size();
  // The source stays in the fixture's folder, off the small disk, so that writing the loop is what
  // runs out of space and not making the movie.
  const QString movie = dir.filePath("clip.mp4");
  ASSERT_TRUE(makeMovie(movie, "640x360", 4.0));

  // Filled after the window has opened its library there, so the shortage meets the import and not
  // the start.
  ASSERT_TRUE(disk.fill());
  choose(movie);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pending().count() == 0; }, 30000));
  EXPECT_EQ(importLine().text(), "Cannot use clip.mp4: the disk is full");
  auto* notice = window->findChild<library::LibraryNotice*>();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isHidden(); }, 5000));
  EXPECT_EQ(notice->text(), "Tamberlo cannot save your cards: the disk is full (" + folder + ")");
  EXPECT_TRUE(loopFiles().isEmpty()) << loopFiles().join(", ").toStdString();
  EXPECT_EQ(library().cards().size(), cardsBefore);
  disk.release();
  // The disk is local to this body and is destroyed before TearDown runs, so leaving the window to
  // TearDown would be too late.
  window.reset();  // the library goes before its disk
}

}  // namespace
