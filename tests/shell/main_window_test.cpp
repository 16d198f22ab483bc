// The main window as a person uses it: the real application model, stage, library and recorder
// on Qt's offscreen platform, driven by keys and clicks.
#include "app/shell/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/library/card_library.h"
#include "app/library/library_view.h"
#include "app/recording/live_video_tab.h"
#include "app/camera/camera_feeder.h"
#include "app/camera/camera_setup_view.h"
#include "app/shell/content_view.h"
#include "app/shell/help_page.h"
#include "app/stage/app_model.h"
#include "app/stage/draft_editor.h"
#include "app/stage/frame_preview.h"
#include "app/stage/stage.h"
#include "platform/settings/settings.h"
#include "platform/ui/desktop.h"

using namespace tamberlo;
using library::CardContent;

namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8());
    qputenv("TAMBERLO_CAMERA_SERVICE_DIR", dir.filePath("no-camera").toUtf8());
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
    window = std::make_unique<shell::MainWindow>();
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  void TearDown() override {
    window.reset();
    ui::setOpenUrlHandler({});
    ui::setImageFileChooser({});
  }

  stage::Stage& stage() { return window->content()->model().videoStage(); }
  recording::LiveVideoTab& tab() { return *window->content()->liveVideoTab(); }
  QLineEdit& caption() { return *tab().editor()->captionField(); }

  void typeCaption(const QString& text) {
    caption().setFocus();
    caption().selectAll();
    QTest::keyClicks(&caption(), text);
  }

  // A short real loop movie in the library's Loops folder, with a poster picture imported.
  CardContent makeLoopCard() {
    library::CardLibrary& library = window->content()->model().library();
    const QString movie = "LOOP.mov";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t",
                            "0.5", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                            library.loopsDirectory() + "/" + movie});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    QImage poster(320, 180, QImage::Format_RGB32);
    poster.fill(Qt::darkCyan);
    const QString posterPath = dir.filePath("poster.png");
    poster.save(posterPath);
    return {*library.importImage(posterPath), "", movie};
  }

  QTemporaryDir dir;
  std::unique_ptr<shell::MainWindow> window;
};

TEST_F(MainWindowTest, OneWindowTitledTamberloWithTheSectionsInOrderAndAFixedWidth) {
  EXPECT_EQ(window->windowTitle(), "Tamberlo");
  shell::ContentView* content = window->content();
  EXPECT_EQ(content->width(), 856);
  EXPECT_EQ(window->minimumWidth(), window->maximumWidth()) << "the window cannot be made wider or narrower";
  for (int width : {400, 1400}) {
    window->resize(width, window->height());
    QTest::qWait(20);
    EXPECT_EQ(content->width(), 856) << "asked for " << width;
  }
  EXPECT_LT(tab().geometry().bottom(), content->libraryView()->geometry().top());
  EXPECT_LT(content->libraryView()->geometry().bottom(), content->cameraSetup()->geometry().top());
  EXPECT_EQ(tab().x(), 20) << "20 of padding";
  EXPECT_EQ(tab().width(), 816);
  EXPECT_EQ(tab().draftPreview()->title(), "Up Next (same as On Air)") << "Up Next went on air at start";
}

TEST_F(MainWindowTest, CutAndFadeWorkOnlyWhenUpNextDiffersAndTheirKeysPutItOnAir) {
  ASSERT_TRUE(stage().live());
  EXPECT_FALSE(tab().cutButton()->isEnabled());
  EXPECT_FALSE(tab().fadeButton()->isEnabled());
  const CardContent onAir = *stage().live();
  QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(*stage().live(), onAir) << "nothing to switch to";
  EXPECT_FALSE(stage().isFading());

  typeCaption("Cut to me");
  EXPECT_TRUE(tab().cutButton()->isEnabled());
  EXPECT_EQ(tab().draftPreview()->title(), "Up Next");
  EXPECT_TRUE(tab().draftPreview()->highlight().has_value());
  QTest::keyClick(&caption(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(stage().live()->caption, "Cut to me");
  EXPECT_FALSE(stage().isFading()) << "Ctrl+Return cuts";

  typeCaption("Fade to me");
  QTest::keyClick(&caption(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(stage().live()->caption, "Fade to me");
  EXPECT_TRUE(stage().isFading()) << "Ctrl+Shift+Return fades";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !stage().isFading(); }, 5000));
  EXPECT_EQ(stage().liveFrame(), window->content()->model().feeder().currentFrame());
}

TEST_F(MainWindowTest, ReturnInTheCaptionCutsOnlyWhenUpNextDiffers) {
  const CardContent onAir = *stage().live();
  QSignalSpy liveChanges(&stage(), &stage::Stage::liveChanged);
  caption().setFocus();
  QTest::keyClick(&caption(), Qt::Key_Return);
  EXPECT_EQ(liveChanges.count(), 0);
  EXPECT_EQ(*stage().live(), onAir);
  typeCaption("Back soon");
  QTest::keyClick(&caption(), Qt::Key_Return);
  EXPECT_EQ(stage().live()->caption, "Back soon");
  EXPECT_FALSE(stage().isFading());
}

TEST_F(MainWindowTest, EveryKeystrokeUpdatesUpNextAndItsPreview) {
  caption().setFocus();
  caption().selectAll();
  QTest::keyClick(&caption(), Qt::Key_Backspace);
  EXPECT_EQ(stage().draft().caption, "");
  QSignalSpy previews(&stage(), &stage::Stage::draftPreviewChanged);
  const QImage before = tab().draftPreview()->image();
  QString typed;
  for (QChar c : QString("Hi there")) {
    QTest::keyClick(&caption(), c.toLatin1());
    typed += c;
    EXPECT_EQ(stage().draft().caption, typed);
  }
  EXPECT_EQ(previews.count(), typed.size());
  EXPECT_NE(tab().draftPreview()->image().cacheKey(), before.cacheKey());
  EXPECT_EQ(tab().draftPreview()->image().cacheKey(), stage().draftPreview().cacheKey());
}

// The caption field takes the longest caption a card keeps, and not a character more, however
// the text arrives (typed at the end of a full field, or pasted).
TEST_F(MainWindowTest, TheCaptionFieldStopsAtTheCaptionBound) {
  caption().setFocus();
  caption().selectAll();
  caption().insert(QString(700, QChar('p')));
  EXPECT_EQ(stage().draft().caption, QString(library::kCaptionLimit, QChar('p')));
  QTest::keyClick(&caption(), 'x');
  EXPECT_EQ(stage().draft().caption.size(), library::kCaptionLimit);
}

TEST_F(MainWindowTest, LoopCardEditorAndClearLoopGiveATextCardWithTheCaption) {
  CardContent loop = makeLoopCard();
  loop.caption = "kept";
  stage().setDraft(loop);
  stage::DraftEditor& editor = *tab().editor();
  EXPECT_EQ(editor.clearButton()->text(), "Clear Loop");
  EXPECT_TRUE(editor.clearButton()->isEnabled());
  EXPECT_FALSE(caption().isEnabled());
  EXPECT_EQ(caption().placeholderText(), "Loops play without a caption");

  QTest::mouseClick(editor.clearButton(), Qt::LeftButton);
  EXPECT_EQ(stage().draft(), (CardContent{std::nullopt, "kept", std::nullopt}));
  EXPECT_EQ(editor.clearButton()->text(), "Clear Image");
  EXPECT_FALSE(editor.clearButton()->isEnabled()) << "a text card has no picture to clear";
  EXPECT_TRUE(caption().isEnabled());
  EXPECT_EQ(caption().placeholderText(), "Caption");
}

TEST_F(MainWindowTest, ChoosingAnImageThroughTheDialogMakesItUpNextAndCancellingDoesNothing) {
  QImage picture(640, 480, QImage::Format_RGB32);
  picture.fill(Qt::magenta);
  const QString path = dir.filePath("chosen.png");
  ASSERT_TRUE(picture.save(path));
  const CardContent before = stage().draft();
  ui::setImageFileChooser([](QWidget*) { return std::optional<QString>(); });
  QTest::mouseClick(tab().editor()->chooseImageButton(), Qt::LeftButton);
  EXPECT_EQ(stage().draft(), before);

  ui::setImageFileChooser([&](QWidget*) { return std::optional<QString>(path); });
  QTest::mouseClick(tab().editor()->chooseImageButton(), Qt::LeftButton);
  ASSERT_TRUE(stage().draft().imageFile);
  const QString imported = window->content()->model().library().imagesDirectory() + "/" + *stage().draft().imageFile;
  EXPECT_TRUE(QFileInfo::exists(imported)) << "the picture was copied into the library";
  EXPECT_TRUE(tab().editor()->clearButton()->isEnabled());
  const QImage preview = tab().draftPreview()->image();
  EXPECT_EQ(QColor(preview.pixel(preview.width() / 2, preview.height() / 2)), QColor(Qt::magenta));
}

TEST_F(MainWindowTest, HelpCommandOpensTheInstalledHelpPageFromItsKeysAndTheSetupButton) {
  std::vector<QUrl> opened;
  ui::setOpenUrlHandler([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  EXPECT_EQ(window->helpAction()->text(), "Tamberlo Help");
  QTest::keyClick(window.get(), Qt::Key_F1);
  QTest::keyClick(window.get(), Qt::Key_Question, Qt::ControlModifier);
  QTest::mouseClick(window->content()->cameraSetup()->helpButton(), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 3u);
  for (const QUrl& url : opened) {
    EXPECT_EQ(url, shell::helpPageAddress());
    ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(url.toLocalFile())) << "help works offline";
  }
  EXPECT_TRUE(opened.front().path().endsWith("share/tamberlo/help/index.html"));
  const QList<QAction*> menus = window->menuBar()->actions();
  ASSERT_EQ(menus.size(), 1) << "no menu but Help";
  ASSERT_EQ(menus.front()->menu()->actions().size(), 1);
  EXPECT_EQ(menus.front()->menu()->actions().front(), window->helpAction());
}

}  // namespace
