// The main window as a person uses it: the real application model, stage, library and recorder
// on Qt's offscreen platform, driven by keys and clicks.
#include "app/shell/main_window.h"
#include "app/shell/command_actions.h"
#include "platform/ui/action_button.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QScrollArea>
#include <QComboBox>
#include <QLabel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QAbstractButton>
#include <QMenuBar>
#include <QToolButton>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/library/card_library.h"
#include "app/shell/card_list_model.h"
#include "platform/ui/announcer.h"
#include "platform/ui/elided_label.h"
#include "app/library/library_notice.h"
#include "app/shell/library_view.h"
#include "app/shell/live_video_tab.h"
#include "app/recording/loop_recorder.h"
#include "app/shell/loop_recorder_row.h"
#include "app/shell/card_grid_view.h"
#include <QSlider>
#include "app/camera/camera_feeder.h"
#include "app/shell/camera_setup_view.h"
#include "app/shell/content_view.h"
#include "app/shell/help_page.h"
#include "app/model/app_model.h"
#include "app/shell/draft_editor.h"
#include "app/shell/frame_preview.h"
#include "app/stage/stage.h"
#include "platform/settings/settings_keys.h"
#include "platform/base/atomic_file.h"
#include "platform/settings/settings.h"
#include "platform/ui/desktop.h"
#include "platform/ui/palette.h"
#include "platform/ui/translations.h"
#include "tests/support/child_process.h"
#include "tests/support/extension_under_qt.h"
#include "tests/support/mnemonics.h"

using namespace tamberlo;
using render::CardContent;

namespace {

// Each test gets a fresh temporary folder and a fresh window on top of it, with the real model,
// stage and library behind the window. Tests act through widgets or through the model, then
// compare what the stage, the library and the other widgets say. Work that leaves the main thread
// or depends on the camera link is waited for with qWaitFor, so an assertion placed before such a
// wait would depend on timing.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Both folders are named in the environment before the window is built, because building it
    // creates the model that opens the library and looks for the camera.
    qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8());
    // SetUp does not create this folder, so a test starts with no camera to reach. A test that
    // needs one starts an ExtensionUnderQt and then asks the feeder to connect.
    qputenv("TAMBERLO_CAMERA_SERVICE_DIR", dir.filePath("no-camera").toUtf8());
    // Settings::shared() is one object for the whole process. Pointing it at a file in this test's
    // folder keeps what one test stores from reaching the next.
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
    window = std::make_unique<shell::MainWindow>();
    window->show();
    QApplication::setActiveWindow(window.get());
    // Shortcuts and keyboard focus belong to the active window, so the key events of the tests
    // would miss their targets if a test began before the window became active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  // The write fault, the URL handler and the image chooser belong to the process, not to a window.
  // They are cleared here because an ASSERT can end a test before its own cleanup, and because
  // some handlers capture that test's local variables by reference, which are gone by now.
  void TearDown() override {
    files::setWriteFaultForTesting(nullptr);
    window.reset();
    ui::setOpenUrlHandler({});
    ui::setImageFileChooser({});
  }

  // The three shorthands go through `window` on each call, so they still work after a test has
  // replaced the window. A reference or pointer kept from before the replacement does not.
  stage::Stage& stage() { return window->content()->model().videoStage(); }
  shell::LiveVideoTab& tab() { return *window->content()->liveVideoTab(); }
  QLineEdit& caption() { return *tab().editor()->captionField(); }

  // Selecting all first makes the first key replace the old caption. The text goes in as single
  // key events, so the draft changes once for each character, as with real typing. The field must
  // be enabled, and an empty `text` sends no key and therefore leaves the old caption in place.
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
    // Needs ffmpeg on the PATH. Half a second at 30 pictures a second gives a movie of about 15
    // pictures, which keeps the test quick. With -y a second call in the same library replaces the
    // movie instead of stopping at a question.
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t",
                            "0.5", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                            library.loopsDirectory() + "/" + movie});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    QImage poster(320, 180, QImage::Format_RGB32);
    poster.fill(Qt::darkCyan);
    const QString posterPath = dir.filePath("poster.png");
    poster.save(posterPath);
    // The fields are the picture file, the caption and the loop movie, in that order. The movie is
    // given by its bare name because it already lies in the library's Loops folder, while the
    // poster has to go through importImage to get its name there.
    return {*library.importImage(posterPath), "", movie};
  }

  // Declared before `window` so that it is destroyed after it: the folder must still exist while
  // the window and its library shut down.
  QTemporaryDir dir;
  std::unique_ptr<shell::MainWindow> window;
};

TEST_F(MainWindowTest, OneWindowTitledTamberloWithTheSectionsInOrderAndAFixedWidth) {
  EXPECT_EQ(window->windowTitle(), "Tamberlo");
  shell::ContentView* content = window->content();
  EXPECT_EQ(content->width(), 856);
  EXPECT_EQ(window->minimumWidth(), window->maximumWidth()) << "the window cannot be made wider or narrower";
  // One width below 856 and one above it, so both a narrowing and a widening are refused.
  for (int width : {400, 1400}) {
    window->resize(width, window->height());
    QTest::qWait(20);
    EXPECT_EQ(content->width(), 856) << "asked for " << width;
  }
  // geometry() is relative to the parent widget, so these comparisons mean something as long as
  // the three sections share one parent. Each section has to end above the start of the next.
  EXPECT_LT(tab().geometry().bottom(), content->libraryView()->geometry().top());
  EXPECT_LT(content->libraryView()->geometry().bottom(), content->cameraSetup()->geometry().top());
  EXPECT_EQ(tab().x(), 20) << "20 of padding";
  // The content's 856 less the padding of 20 on the left and 20 on the right.
  EXPECT_EQ(tab().width(), 816);
  EXPECT_EQ(tab().draftPreview()->title(), "Up Next (same as On Air)") << "Up Next went on air at start";
}

// What On Air shows reaches the call only while the feeder feeds the camera; otherwise the box
// says so, offers Connect, and drops the red frame that means "live".
TEST_F(MainWindowTest, OnAirSaysWhenItDoesNotReachTheCameraAndConnectsFromThere) {
  shell::FramePreview& onAir = *tab().livePreview();
  // The notice is empty until the feeder has tried the camera and failed, so the test waits for it
  // instead of reading it at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !onAir.notice().isEmpty(); }, 5000))
      << "status: " << window->content()->model().feeder().status().english().toStdString();
  EXPECT_EQ(onAir.notice(), "Not reaching the camera");
  EXPECT_FALSE(onAir.highlight().has_value());
  ASSERT_TRUE(onAir.noticeButton()->isVisible());
  // The raw button text is compared, with the & that marks its mnemonic, here Alt+N.
  EXPECT_EQ(onAir.noticeButton()->text(), "Co&nnect");

  tamberlo::testing::ExtensionUnderQt extension;  // the camera appears where the feeder looks
  ASSERT_TRUE(extension.start());
  QTest::mouseClick(onAir.noticeButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return onAir.notice().isEmpty(); }, 10000))
      << "status: " << window->content()->model().feeder().status().english().toStdString();
  EXPECT_EQ(onAir.highlight(), std::optional<QColor>(ui::onAirColor()));

  // Ends the extension under a connected feeder. The loss is noticed a little later, hence the
  // wait, and the notice and the missing frame must return without any action in the window.
  extension.kill();
  EXPECT_TRUE(QTest::qWaitFor([&] { return onAir.notice() == "Not reaching the camera"; }, 10000));
  EXPECT_FALSE(onAir.highlight().has_value());
}

// Typing at once writes the caption, and Tab walks the controls in the order they are read.
TEST_F(MainWindowTest, FocusStartsInTheCaptionAndTabFollowsTheVisualOrder) {
  EXPECT_EQ(QApplication::focusWidget(), &caption());
  typeCaption("Two minutes");  // Fade and Cut take part once Up Next differs
  shell::ContentView& content = *window->content();
  const auto& recorder = *tab().recorderRow();
  // The full reading order from top to bottom. Which of these controls can take focus depends on
  // the state of the window and on the cameras of the machine, so the list is filtered below.
  const std::vector<QWidget*> visual = {tab().editor()->chooseImageButton(), tab().editor()->clearButton(),
                                        tab().fadeButton(), tab().cutButton(), &caption(),
                                        recorder.cameraPicker(), recorder.lengthPicker(), recorder.grabStillButton(),
                                        recorder.recordButton(), content.libraryView()->filterField(),
                                        content.libraryView()->tileSizeSlider(),
                                        content.libraryView()->saveButton(), &content.libraryView()->grid(),
                                        content.cameraSetup()->connectButton(), content.cameraSetup()->installButton(),
                                        content.cameraSetup()->removeButton(), content.cameraSetup()->helpButton()};
  std::vector<QWidget*> expected;
  // Tab skips disabled and hidden widgets, so leaving them in would make the walk fail at the
  // first one.
  for (QWidget* widget : visual)
    if (widget->isEnabled() && widget->isVisible()) expected.push_back(widget);
  // Guards against a filter that leaves next to nothing, with which the walk would pass without
  // proving anything.
  ASSERT_GE(expected.size(), 8u);
  expected.front()->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> visited = {QApplication::focusWidget()};
  // Each Tab goes to whichever widget has the focus now, so one wrong stop also shows in the stops
  // after it. The first stop is already recorded, hence the start at 1, and `visited` ends up as
  // long as `expected`, which the index loop below relies on.
  for (size_t i = 1; i < expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
  }
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(visited[i], expected[i]) << "stop " << i << ": " << expected[i]->metaObject()->className() << " "
                                       << expected[i]->objectName().toStdString() << ", got "
                                       << (visited[i] ? visited[i]->objectName().toStdString() : "nothing");
}

// Cut is the main action: an accent button whose text reads at 4.5 : 1 in the light and the dark
// palette, and Fade and Cut stand out from the secondary buttons by size.
TEST_F(MainWindowTest, CutIsAnAccentButtonThatReadsInLightAndDarkPalettesAndTheMainActionsAreLarger) {
  // Cut is enabled only while Up Next differs from On Air, and a disabled button is drawn in other
  // colours than the ones measured here.
  typeCaption("Readable");
  QPushButton* cut = tab().cutButton();
  ASSERT_TRUE(cut->isEnabled());
  EXPECT_GT(cut->height(), tab().editor()->chooseImageButton()->height());
  EXPECT_GT(tab().fadeButton()->height(), tab().editor()->clearButton()->height());

  // The palette belongs to the application and outlives this test, so the first one is kept and
  // put back at the end.
  const QPalette light = QApplication::palette();
  QPalette dark = light;
  dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
  dark.setColor(QPalette::ButtonText, Qt::white);
  dark.setColor(QPalette::Highlight, QColor(0x7a, 0xb8, 0xff));
  dark.setColor(QPalette::HighlightedText, Qt::black);
  for (const QPalette& palette : {light, dark}) {
    QApplication::setPalette(palette);
    // Lets the widgets handle the change of palette before the button is drawn. Without it the
    // picture could still carry the colours of the previous round.
    QApplication::processEvents();
    // The grabbed image is counted in device pixels. An offset of 6 in window units is therefore
    // multiplied by the pixel ratio, which makes it 12 on a display with a ratio of 2.
    const QImage drawn = cut->grab().toImage();
    // The fill just inside the border, left of the text, against the text colour.
    const QColor fill = drawn.pixelColor(6 * drawn.devicePixelRatio(), drawn.height() / 2);
    const QColor text = palette.color(QPalette::Active, QPalette::HighlightedText);
    EXPECT_GE(ui::contrastRatio(fill, text), 4.5) << fill.name().toStdString() << " under " << text.name().toStdString();
  }
  QApplication::setPalette(light);
}

// What a screen reader hears: the previews say what they show and which saved card it is, the
// camera picker is named by its row's label, and secondary and alert texts read at 4.5 : 1 in
// the light and the dark palette.
TEST_F(MainWindowTest, PreviewsDescribeWhatTheyShowAndTextsReadInBothPalettes) {
  shell::FramePreview& upNext = *tab().draftPreview();
  shell::FramePreview& onAir = *tab().livePreview();
  library::CardLibrary& library = window->content()->model().library();
  library.addCard({std::nullopt, "Back in five", std::nullopt});
  // Read after the card was added, so the expected number stays right however many cards the
  // library held before.
  const int number = static_cast<int>(library.cards().size());
  // Typing the words of a saved card is enough for Up Next to be described as that card: the match
  // is made on what the card contains, not on how it got there.
  typeCaption("Back in five");
  EXPECT_EQ(upNext.accessibleDescription(), QString("Caption card %1, caption \u201cBack in five\u201d").arg(number));
  QTest::keyClick(&caption(), Qt::Key_Return, Qt::ControlModifier);
  // Only the ending is compared, which leaves room for other words about On Air in front of the
  // card's description.
  EXPECT_TRUE(onAir.accessibleDescription().endsWith(QString("Caption card %1, caption \u201cBack in five\u201d").arg(number)))
      << onAir.accessibleDescription().toStdString();
  typeCaption("Not saved");
  // No saved card has this caption, so the description gives the kind of card without a number.
  EXPECT_EQ(upNext.accessibleDescription(), "Caption, caption \u201cNot saved\u201d");
  EXPECT_EQ(shell::LiveVideoTab::describe(std::nullopt, 0), "Nothing");

  const QLabel* captureLabel = nullptr;
  // The label is found by its English text, so a change of that word makes the ASSERT below fail
  // and not the comparison of the buddy.
  for (const QLabel* label : tab().recorderRow()->findChildren<QLabel*>())
    if (label->text() == "Capture") captureLabel = label;
  ASSERT_NE(captureLabel, nullptr);
  // A label's buddy is the control it names. Qt takes the control's accessible name from it when
  // the control has none of its own.
  EXPECT_EQ(captureLabel->buddy(), tab().recorderRow()->cameraPicker());

  QPalette dark = QApplication::palette();
  dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::PlaceholderText, QColor(0x77, 0x77, 0x77));
  // These palettes are handed to the colour functions as arguments and are not set on the
  // application, so there is nothing to restore afterwards. The local `window` is a colour and
  // hides the fixture's member of that name inside the loop.
  for (const QPalette& palette : {QApplication::palette(), dark}) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    EXPECT_GE(ui::contrastRatio(ui::secondaryTextColor(palette), window), 4.5) << window.name().toStdString();
    EXPECT_GE(ui::contrastRatio(ui::alertTextColor(palette), window), 4.5) << window.name().toStdString();
  }
}

// Closing while a call reads the camera would leave the call on the placeholder: the window asks,
// Cancel keeps it feeding, Quit closes.
TEST_F(MainWindowTest, QuittingWhileAnApplicationReadsTheCameraAsksFirst) {
  // The singular in the question expected below comes from the English plural forms. Without a
  // translation the text would keep its source form, "application(s)".
  ui::installTranslations(QLocale(QLocale::English, QLocale::UnitedStates));  // as at start
  tamberlo::testing::ExtensionUnderQt extension;
  ASSERT_TRUE(extension.start());
  camera::CameraFeeder& feeder = window->content()->model().feeder();
  feeder.connect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return feeder.isConnected(); }, 10000)) << feeder.status().english().toStdString();
  tamberlo::testing::ChildProcess call;
  // The reader runs for 30 seconds, long enough to be still reading the camera when each of the
  // two questions is asked.
  ASSERT_TRUE(call.start({TAMBERLO_BIN_DIR "/tamberlo-camera", "watch", "--seconds", "30"},
                         tamberlo::testing::environmentWith(
                             {"TAMBERLO_CAMERA_SERVICE_DIR=" + extension.folder().toStdString()}),
                         dir.filePath("watch.log").toStdString()));
  // The window asks only while somebody reads the camera, so closing before the feeder has counted
  // this reader would close it without a question.
  ASSERT_TRUE(QTest::qWaitFor([&] { return feeder.cameraReaders() >= 1; }, 10000));

  // Answers the question the window is about to ask with `button`, and says what it asked.
  auto answer = [&](const QString& button) {
    // Shared because the timer's function runs after this lambda has returned. The caller reads
    // the text when close() is back, and an empty text then means that no question was shown.
    auto asked = std::make_shared<QString>();
    // close() does not return while the question is open, so the click has to come from inside the
    // question's own event loop, which is where this timer fires. `answer` must therefore be
    // called directly before close(): an event loop run in between would use up the timer while no
    // question is open.
    QTimer::singleShot(0, [asked, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      *asked = box->windowTitle() + " | " + box->text() + " | " + box->informativeText();
      // Button texts may carry an & for their mnemonic, so it is removed before the comparison
      // with the plain word.
      for (QAbstractButton* candidate : box->buttons())
        if (tamberlo::testing::withoutMnemonic(candidate->text()) == button) candidate->click();
    });
    return asked;
  };
  auto asked = answer("Cancel");
  window->close();
  EXPECT_TRUE(asked->startsWith("Quit Tamberlo? | 1 application shows the Tamberlo camera now.")) << asked->toStdString();
  EXPECT_TRUE(window->isVisible()) << "Cancel keeps the window, and the feed";
  EXPECT_TRUE(feeder.isConnected());

  // The timer of the first answer fired once and is spent, so the second question needs a new one.
  asked = answer("Quit");
  window->close();
  EXPECT_FALSE(asked->isEmpty());
  EXPECT_FALSE(window->isVisible());
  call.stop();
}

TEST_F(MainWindowTest, CutAndFadeWorkOnlyWhenUpNextDiffersAndTheirKeysPutItOnAir) {
  ASSERT_TRUE(stage().live());
  EXPECT_FALSE(tab().cutButton()->isEnabled());
  EXPECT_FALSE(tab().fadeButton()->isEnabled());
  const CardContent onAir = *stage().live();
  // Both shortcuts are pressed while their commands are disabled. They must neither change the
  // card on air nor start a fade.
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
  // live() names the new card as soon as the fade begins, while isFading() stays true until the
  // blend has ended. Code that needs the finished picture has to wait for the second and not look
  // at the first.
  EXPECT_TRUE(stage().isFading()) << "Ctrl+Shift+Return fades";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !stage().isFading(); }, 5000));
  // Once the fade is over, the stage's frame and the one the feeder passes to the camera must be
  // the same, so the last blended picture does not stay in the call.
  EXPECT_EQ(stage().liveFrame(), window->content()->model().feeder().currentFrame());
}

TEST_F(MainWindowTest, ReturnInTheCaptionCutsOnlyWhenUpNextDiffers) {
  const CardContent onAir = *stage().live();
  // Counting the signal also catches a switch to an equal card, which the comparison of the
  // contents below could not see.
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
  // Empties the field with a key so that `typed` can start empty too and match the draft after
  // each character.
  QTest::keyClick(&caption(), Qt::Key_Backspace);
  EXPECT_EQ(stage().draft().caption, "");
  // Created after the field was emptied, so it counts the typed characters alone: "Hi there" has
  // 8, and exactly 8 new previews are expected.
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
  // Two QImages have the same cache key when they share their data. Equal keys show that the
  // widget holds the stage's current picture and not an older one or a picture drawn separately.
  EXPECT_EQ(tab().draftPreview()->image().cacheKey(), stage().draftPreview().cacheKey());
}

// The caption field takes the longest caption a card keeps, and not a character more, however
// the text arrives (typed at the end of a full field, or pasted).
TEST_F(MainWindowTest, TheCaptionFieldStopsAtTheCaptionBound) {
  caption().setFocus();
  caption().selectAll();
  // insert() adds the whole text in one step, as pasting does. The 700 characters exceed the
  // bound, so the field has to cut them down to kCaptionLimit, and the key after that has to add
  // nothing.
  caption().insert(QString(700, QChar('p')));
  EXPECT_EQ(stage().draft().caption, QString(render::kCaptionLimit, QChar('p')));
  QTest::keyClick(&caption(), 'x');
  EXPECT_EQ(stage().draft().caption.size(), render::kCaptionLimit);
}

TEST_F(MainWindowTest, LoopCardEditorAndClearLoopGiveATextCardWithTheCaption) {
  CardContent loop = makeLoopCard();
  loop.caption = "kept";
  stage().setDraft(loop);
  shell::DraftEditor& editor = *tab().editor();
  EXPECT_EQ(editor.clearButton()->text(), "C&lear Loop");
  EXPECT_TRUE(editor.clearButton()->isEnabled());
  EXPECT_FALSE(caption().isEnabled());
  EXPECT_EQ(caption().placeholderText(), "Loops play without a caption");

  QTest::mouseClick(editor.clearButton(), Qt::LeftButton);
  // Clearing takes the movie and its poster together but leaves the caption, which the card kept
  // although a loop does not show it and its field was disabled.
  EXPECT_EQ(stage().draft(), (CardContent{std::nullopt, "kept", std::nullopt}));
  EXPECT_EQ(editor.clearButton()->text(), "C&lear Image");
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
  // An empty optional stands for a dialog that was cancelled. The chooser replaces the real
  // dialog, which would otherwise wait for a person.
  ui::setImageFileChooser([](QWidget*) { return std::optional<QString>(); });
  QTest::mouseClick(tab().editor()->chooseImageButton(), Qt::LeftButton);
  EXPECT_EQ(stage().draft(), before);

  ui::setImageFileChooser([&](QWidget*) { return std::optional<QString>(path); });
  QTest::mouseClick(tab().editor()->chooseImageButton(), Qt::LeftButton);
  // Checked and copied off the main thread.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stage().draft().imageFile.has_value(); }, 10000));
  // The draft holds the name of the picture within the library's images folder, not the path that
  // was chosen, so the folder has to be put in front.
  const QString imported = window->content()->model().library().imagesDirectory() + "/" + *stage().draft().imageFile;
  EXPECT_TRUE(QFileInfo::exists(imported)) << "the picture was copied into the library";
  EXPECT_TRUE(tab().editor()->clearButton()->isEnabled());
  const QImage preview = tab().draftPreview()->image();
  // The picture is one flat colour and PNG keeps it exactly, so a single pixel in the middle tells
  // whether the preview shows it.
  EXPECT_EQ(QColor(preview.pixel(preview.width() / 2, preview.height() / 2)), QColor(Qt::magenta));
}

// A change that cannot be stored is shown with the reason at the top of the window until a write
// succeeds.
TEST_F(MainWindowTest, TheWindowSaysWhenCardsCannotBeSavedUntilTheyAre) {
  auto* notice = window->findChild<library::LibraryNotice*>();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->isHidden());
  library::CardLibrary& library = window->content()->model().library();
  // Fails the write step with the error of a full disk and returns 0, which means no error, for
  // every other step. The hook stays in force for each write until it is cleared, so retries fail
  // as well.
  files::setWriteFaultForTesting([](files::WriteStep step, const std::string&) {
    return step == files::WriteStep::write ? ENOSPC : 0;
  });
  typeCaption("typed on a full disk");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->isHidden(); }, 10000));
  EXPECT_EQ(notice->text(), "Tamberlo cannot save your cards: the disk is full (" + dir.filePath("library") + ")");
  EXPECT_TRUE(notice->isVisibleTo(window.get()));
  files::setWriteFaultForTesting(nullptr);
  // Nothing is typed after the fault has been removed, so the notice can go away only through a
  // retry of the change that failed earlier.
  ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isHidden(); }, 10000)) << "retried by itself, then gone";
  // Reads the draft back from the library, to show that the retry stored the caption typed while
  // the disk was full and did not merely hide the notice.
  EXPECT_EQ(library.session("video")->draft.caption, "typed on a full disk");
}

// A file that is not a picture leaves Up Next alone and says why, in one line under the editor.
TEST_F(MainWindowTest, ChoosingAFileThatIsNoPictureSaysWhyUnderTheEditor) {
  // The name ends in .png while the contents are plain text, so the refusal has to come from
  // reading the file and not from its extension.
  const QString path = dir.filePath("fake.png");
  QFile fake(path);
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write("not a picture at all");
  fake.close();
  const CardContent before = stage().draft();
  ui::setImageFileChooser([&](QWidget*) { return std::optional<QString>(path); });
  QTest::mouseClick(tab().editor()->chooseImageButton(), Qt::LeftButton);
  QLabel* reason = tab().editor()->importProblemLabel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reason->isHidden(); }, 10000));
  EXPECT_TRUE(reason->text().contains("fake.png")) << reason->text().toStdString();
  EXPECT_FALSE(reason->text().contains('\n'));
  // Compared after the reason has appeared, when the check of the file is over. Earlier, an
  // unchanged draft would prove nothing.
  EXPECT_EQ(stage().draft(), before);
}

TEST_F(MainWindowTest, HelpCommandOpensTheInstalledHelpPageFromItsKeysAndTheSetupButton) {
  std::vector<QUrl> opened;
  // Collects the addresses instead of starting a browser, and returns true to say that the address
  // was opened.
  ui::setOpenUrlHandler([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  EXPECT_EQ(window->helpAction()->text(), "Tamberlo Hel&p");
  QTest::keyClick(window.get(), Qt::Key_F1);
  QTest::keyClick(window.get(), Qt::Key_Question, Qt::ControlModifier);
  QTest::mouseClick(window->content()->cameraSetup()->helpButton(), Qt::LeftButton);
  // One address for each way in: F1, Ctrl+? and the button in the camera section.
  ASSERT_EQ(opened.size(), 3u);
  for (const QUrl& url : opened) {
    EXPECT_EQ(url, shell::helpPageAddress());
    ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(url.toLocalFile())) << "help works offline";
  }
  EXPECT_TRUE(opened.front().path().endsWith("share/tamberlo/help/index.html"));
  const QList<QAction*> menus = window->menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus.back()->menu()->actions().front(), window->helpAction());
}

// The menus a Linux desktop application has; each entry is the command layer's action, enabled
// exactly when the window's button for it is, and saying why not when it is disabled.
TEST_F(MainWindowTest, FileCameraAndHelpMenusFollowTheButtonsAndQuitCloses) {
  // Separators become "-" because they take up a place in actions(). The fixed indices used below
  // count them too: in the Camera menu Cut is 0, Fade 1, a separator 2, and Grab Still 6.
  auto texts = [](QMenu* menu) {
    QStringList said;
    for (QAction* action : menu->actions()) said << (action->isSeparator() ? QString("-") : action->text());
    return said;
  };
  const QList<QAction*> menus = window->menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), "&File");
  EXPECT_EQ(menus[1]->text(), "&Camera");
  EXPECT_EQ(menus[2]->text(), "&Help");
  EXPECT_EQ(texts(menus[0]->menu()), QStringList({"Choose P&icture or Movie…", "&Save Up Next as Card", "-", "&Quit"}));
  EXPECT_EQ(texts(menus[2]->menu()), QStringList({"Tamberlo Hel&p", "A&bout Tamberlo"}));
  QMenu* camera = menus[1]->menu();
  EXPECT_EQ(texts(camera), QStringList({"C&ut", "Fa&de", "-", "Me in the c&orner", "Corner and Si&ze", "-", "&Grab Still",
                                        "&Record Loop", "-", "Co&nnect"}));
  EXPECT_EQ(camera->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));
  EXPECT_EQ(camera->actions()[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return));

  // Each entry and its button agree, and a disabled entry says why.
  shell::LiveVideoTab& live = *window->content()->liveVideoTab();
  // Both sides of a pair belong to one command, so they have to agree whatever the state of the
  // machine, for instance whether it has a camera.
  const std::pair<QAction*, QPushButton*> pairs[] = {
      {menus[0]->menu()->actions()[1], window->content()->libraryView()->saveButton()},
      {camera->actions()[0], live.cutButton()},
      {camera->actions()[1], live.fadeButton()},
      {camera->actions()[6], live.recorderRow()->grabStillButton()},
      {camera->actions()[7], live.recorderRow()->recordButton()},
  };
  for (const auto& [entry, button] : pairs) {
    SCOPED_TRACE(entry->text().toStdString());
    EXPECT_EQ(entry->isEnabled(), button->isEnabled());
    // A disabled entry carries its reason on a second line of the tool tip, which is why a line
    // break is looked for.
    if (!entry->isEnabled()) {
      EXPECT_TRUE(entry->toolTip().contains(QLatin1Char('\n'))) << entry->toolTip().toStdString();
    }
  }
  EXPECT_TRUE(camera->actions()[0]->toolTip().endsWith("Up Next is already on air.")) << camera->actions()[0]->toolTip().toStdString();

  QAction* cutItem = camera->actions().front();
  EXPECT_FALSE(cutItem->isEnabled()) << "Up Next is on air already";
  typeCaption("From the menu");
  // trigger() does nothing on a disabled action, so the test stops here rather than fail later on
  // an unchanged stage.
  ASSERT_TRUE(cutItem->isEnabled());
  EXPECT_TRUE(live.cutButton()->isEnabled());
  cutItem->trigger();
  EXPECT_EQ(stage().live()->caption, "From the menu");
  EXPECT_FALSE(stage().isFading());

  EXPECT_TRUE(window->aboutText().contains(QString("Tamberlo ") + TAMBERLO_VERSION)) << window->aboutText().toStdString();
  EXPECT_TRUE(window->aboutText().contains(window->content()->model().feeder().status().english()))
      << window->aboutText().toStdString();

  // Comes last because the window is closed afterwards. No application reads the camera here, so
  // no question holds it open.
  QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(window->isVisible()) << "Ctrl+Q closes the window, which ends the program";
}

}  // namespace

namespace {

using tamberlo::testing::mnemonicOf;
using tamberlo::testing::withoutMnemonic;

// Every &-letter the window shows, as "letter → the words it stands for": the window's own
// controls (visible ones, enabled or not), the menu bar and every menu's entries, the tile menu
// included. One letter may stand for one command only, wherever it shows.
class MnemonicCollector {
 public:
  // `sameAs`: the words of the control whose other state `text` is ("Disconnect" for "Connect").
  void add(const QString& text, const std::string& where, const QString& sameAs = {}) {
    // Menu texts may have a shortcut after a tab, which is cut off first: "C&ut" followed by a tab
    // and "Ctrl+Return" leaves "C&ut", whose letter is u.
    const QChar letter = mnemonicOf(text.section(u'\t', 0, 0));
    if (letter.isNull()) return;
    const QString words = sameAs.isEmpty() ? withoutMnemonic(text.section(u'\t', 0, 0)) : withoutMnemonic(sameAs);
    // The first text to use a letter keeps it. A later text with the same words is the same
    // command in another place and is accepted, as with "C&ut" in the menu and on the button.
    // Different words for a letter already taken are noted as a clash, with both places.
    const auto [at, inserted] = claims_.try_emplace(letter, words, where);
    if (!inserted && at->second.first != words)
      clashes_.push_back(QString("Alt+%1: \"%2\" (%3) and \"%4\" (%5)")
                             .arg(letter.toUpper(), at->second.first, QString::fromStdString(at->second.second), words,
                                  QString::fromStdString(where))
                             .toStdString());
  }
  // The signal is sent by hand because the menu is not really opened, and a menu may set its
  // entries just before it shows. Submenus are read the same way, with their path in `where` so
  // that a clash can be found.
  void addMenu(QMenu* menu, const std::string& where) {
    emit menu->aboutToShow();
    for (QAction* entry : menu->actions()) {
      if (entry->isSeparator()) continue;
      add(entry->text(), where);
      if (entry->menu()) addMenu(entry->menu(), where + " > " + entry->text().toStdString());
    }
  }
  const std::vector<std::string>& clashes() const { return clashes_; }
  // The number of different letters, not of texts read: a command shown in three places counts
  // once.
  size_t count() const { return claims_.size(); }

 private:
  // For each letter, the words that claimed it first and the place where they were found.
  std::map<QChar, std::pair<QString, std::string>> claims_;
  std::vector<std::string> clashes_;
};

// The tile menu is made when it is asked for: its entries, read while it is open.
QStringList tileMenuEntries(shell::LibraryView& view) {
  QStringList entries;
  // Asking for the menu below holds this function until the menu closes, so the entries are read
  // by a timer that fires in the menu's event loop. If no menu is open then, the list stays empty
  // and the count in the test fails.
  QTimer::singleShot(0, [&entries] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* entry : menu->actions())
      if (!entry->isSeparator()) entries << entry->text();
    // Lets the request below return. Without it the test would hang on an open menu.
    menu->close();
  });
  emit view.grid().tileMenuRequested(0, view.grid().mapToGlobal(view.grid().tileRect(1).center()));
  return entries;
}

}  // namespace

TEST_F(MainWindowTest, EveryMnemonicOfTheWholeWindowIsItsOwnInEnglishAndGerman) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  for (const QLocale& locale : {english, QLocale(QLocale::German, QLocale::Germany)}) {
    SCOPED_TRACE(locale.name().toStdString());
    // The widgets take their texts while they are built, so each language needs a new window made
    // after its translations have been installed.
    window.reset();
    ui::installTranslations(locale);
    window = std::make_unique<shell::MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The On Air notice (with its Connect) shows once the feeder has tried the camera.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab().livePreview()->notice().isEmpty(); }, 5000));

    // One collector for each language: a letter may stand for different commands in English and in
    // German.
    MnemonicCollector letters;
    for (QAction* menu : window->menuBar()->actions()) {
      letters.add(menu->text(), "menu bar");
      letters.addMenu(menu->menu(), menu->text().toStdString());
    }
    // isVisibleTo asks whether the button would show along with the window, so buttons that are
    // disabled or scrolled out of sight are read too.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
      if (button->isVisibleTo(window.get())) letters.add(button->text(), button->metaObject()->className());
    // A label's & works only through its buddy, so labels without one claim no letter.
    for (QLabel* label : window->findChildren<QLabel*>())
      if (label->buddy() && label->isVisibleTo(window.get())) letters.add(label->text(), "label");
    // The other words the same controls take in other states.
    for (const QString& text : window->commandActions()
                                   .action(model::Command::clearMedia)
                                   ->property(ui::kAlternateTexts)
                                   .toStringList())
      letters.add(text, "Clear button", tab().editor()->clearButton()->text());
    // The other words of the same button, such as "Disconnect", are entered under the button's
    // current words. Sharing a letter with its own other state is then no clash, while sharing it
    // with a different command still is.
    for (const QString& text : window->commandActions()
                                   .action(model::Command::connection)
                                   ->property(ui::kAlternateTexts)
                                   .toStringList())
      letters.add(text, "Connect button", window->content()->cameraSetup()->connectButton()->text());
    const QStringList tileMenu = tileMenuEntries(*window->content()->libraryView());
    EXPECT_EQ(tileMenu.size(), 5);
    for (const QString& entry : tileMenu) letters.add(entry, "tile menu");

    // With nothing read there would be no clash either, so the test also asks for a minimum of
    // letters.
    EXPECT_GE(letters.count(), 20u) << "the menus, the buttons and the tile menu were all read";
    for (const std::string& clash : letters.clashes()) ADD_FAILURE() << clash;
  }
  // The language belongs to the process. English is put back and a window built in it, so TearDown
  // and the tests that follow find the usual state.
  window.reset();
  ui::installTranslations(english);
  window = std::make_unique<shell::MainWindow>();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

// "Me in the corner" is one switch in the editor, the Camera menu and Ctrl+M: disabled, saying
// why, while no camera is listed; with one, each place shows what the others set.
TEST_F(MainWindowTest, MeInTheCornerIsOneSwitchInTheEditorTheMenuAndItsKey) {
  // Looks the menu up again on each call, because the window is replaced halfway through the test.
  const auto cameraMenu = [&] { return window->menuBar()->actions()[1]->menu(); };
  QAction* entry = cameraMenu()->actions()[3];
  QCheckBox* box = tab().editor()->insetSwitch();
  EXPECT_EQ(entry->text(), "Me in the c&orner");
  EXPECT_EQ(entry->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
  EXPECT_TRUE(entry->isCheckable());
  // A machine with a real camera lists it here, and then the switch is rightly enabled. The
  // refusal can be checked only where no camera is listed.
  if (window->content()->model().loopRecorder().cameras().isEmpty()) {
    EXPECT_FALSE(entry->isEnabled());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(entry->toolTip().contains("No camera found")) << entry->toolTip().toStdString();
    EXPECT_TRUE(box->toolTip().contains("No camera found")) << box->toolTip().toStdString();
    QTest::keyClick(window.get(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_FALSE(stage().draftInset().on) << "refused without a camera";
  }

  qputenv("TAMBERLO_TEST_CAMERA", "pattern");
  window.reset();
  window = std::make_unique<shell::MainWindow>();
  // The variable is needed while the window is being built and is removed right after, so the
  // windows of later tests do not get the pattern camera.
  qunsetenv("TAMBERLO_TEST_CAMERA");
  window->show();
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->content()->model().loopRecorder().cameras().isEmpty(); }, 5000));
  // The earlier pointers belonged to the window that was destroyed, so both are fetched again from
  // the new one.
  entry = cameraMenu()->actions()[3];
  box = tab().editor()->insetSwitch();
  ASSERT_TRUE(entry->isEnabled()) << entry->toolTip().toStdString();
  EXPECT_TRUE(box->isEnabled());

  caption().setFocus();  // the key works from the caption field too
  QTest::keyClick(&caption(), Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(stage().draftInset().on);
  EXPECT_TRUE(entry->isChecked());
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(caption().text(), stage().draft().caption) << "Ctrl+M types nothing";

  QMenu* place = cameraMenu()->actions()[4]->menu();
  ASSERT_TRUE(place);
  place->actions()[0]->trigger();  // Top left
  EXPECT_EQ(stage().draftInset().shape.corner, render::InsetCorner::topLeft);
  EXPECT_EQ(tab().editor()->insetCornerBox()->currentIndex(), 0);
  // Qt sends activated() when a person picks an entry, not when a program sets the index. Sending
  // it by hand stands for that choice.
  emit tab().editor()->insetSizeBox()->activated(2);  // Large
  EXPECT_EQ(stage().draftInset().shape.size, render::InsetSize::large);
  // The four corners take places 0 to 3 and a separator place 4, so the sizes start at 5 and the
  // third one, Large, is at 7.
  EXPECT_TRUE(place->actions()[4 + 1 + 2]->isChecked()) << "the menu shows the editor's choice";

  box->click();
  EXPECT_FALSE(stage().draftInset().on);
  EXPECT_FALSE(entry->isChecked());
  EXPECT_TRUE(Settings::shared().contains(settings::kInsetUpNext));
}

// Alt and a letter in the caption runs that letter's command or nothing; it never types into
// what goes on air. AltGr (reported with the group-switch modifier) still types.
TEST_F(MainWindowTest, AltAndALetterInTheCaptionNeverTypes) {
  typeCaption("Back soon");
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    QString caption;  // afterwards
    bool cuts;
  };
  // The rows build on each other: each starts from the caption the previous one left, so the "@"
  // typed in the fourth is still there in the fifth. Cut comes last because it changes what is on
  // air.
  const Case cases[] = {
      {Qt::Key_E, Qt::AltModifier, "e", "Back soon", false},                       // no mnemonic
      {Qt::Key_L, Qt::AltModifier, "l", "Back soon", false},                       // Clear Image, disabled
      {Qt::Key_R, Qt::AltModifier | Qt::ShiftModifier, "R", "Back soon", false},  // Record Loop, no camera
      {Qt::Key_At, Qt::GroupSwitchModifier, "@", "Back soon@", false},             // AltGr+Q on a German keyboard
      {Qt::Key_U, Qt::AltModifier, "u", "Back soon@", true},                       // Cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const std::optional<CardContent> before = stage().live();
    caption().setFocus();
    // Puts the cursor at the end with nothing selected, so a letter that did get typed would be
    // added to the caption and show in the comparison.
    caption().end(false);
    // The event is made from the key and the modifiers. The row's `text` only names the row in a
    // failure message.
    QTest::keyClick(&caption(), c.key, c.modifiers);
    QApplication::processEvents();
    if (c.cuts) {
      // A mnemonic presses its button as a click does, a moment later.
      EXPECT_TRUE(QTest::qWaitFor([&] { return stage().live() && stage().live()->caption == "Back soon@"; }, 2000))
          << "Alt+U is Cut";
      // After a cut Up Next holds what was on air before, so the field is compared with the draft
      // and not with the row's caption.
      EXPECT_EQ(caption().text(), stage().draft().caption) << "nothing typed; Up Next is what was on air before";
    } else {
      EXPECT_EQ(caption().text(), c.caption);
      EXPECT_EQ(stage().live(), before);
    }
  }
}

namespace {

// Active and inactive windows have separate colours in a palette, and the window may be in either
// state while it is measured, so both groups are set. Roles not named here keep the values of the
// current palette.
QPalette darkPalette() {
  QPalette dark = QApplication::palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    dark.setColor(group, QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(group, QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(group, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(group, QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(group, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(group, QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    // Qt's own default: the text at half opacity.
    dark.setColor(group, QPalette::PlaceholderText, QColor(0xee, 0xee, 0xee, 128));
  }
  dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  return dark;
}

// The colour an icon is drawn in: its most opaque pixel.
QColor inkOf(const QIcon& icon) {
  const QImage image = icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
  QColor ink;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (const QColor pixel = image.pixelColor(x, y); pixel.alpha() > ink.alpha()) ink = pixel;
  ink.setAlpha(255);
  return ink;
}

}  // namespace

// The texts that say whether the camera is fed, the card count, the capture row's note and the
// placeholders read at 4.5 : 1 in the palette the window uses, light and dark.
TEST_F(MainWindowTest, EveryTextReadsAtFourAndAHalfToOneInLightAndDark) {
  const QPalette light = QApplication::palette();
  shell::CameraSetupView& setup = *window->content()->cameraSetup();
  shell::LibraryView& cards = *window->content()->libraryView();
  QLabel* count = cards.findChild<QLabel*>("cardsCount");
  ASSERT_NE(count, nullptr);
  // Sets a note by hand so that the capture row has a text to measure on a machine without a
  // camera.
  tab().recorderRow()->setCameraNote({recording::LiveCameraStatus::Kind::live, "Desk Camera", {}});
  for (const QPalette& palette : {light, darkPalette()}) {
    QApplication::setPalette(palette);
    QApplication::processEvents();
    // The second round handles events that widgets posted while they reacted to the new palette in
    // the first.
    QApplication::processEvents();
    // Named like the fixture's member and hiding it, which is why the window itself is reached
    // through this->window in the rest of the loop.
    const QColor window = this->window->palette().color(QPalette::Window);
    SCOPED_TRACE(window.name().toStdString());
    // Each text is paired with the colour it stands on: notes and counts on the window's colour,
    // placeholders on the Base colour of their own field.
    const struct {
      const char* what;
      QColor text;
      QColor background;
    } texts[] = {
        {"camera status", setup.feederStatus()->color(), window},
        {"extension status", setup.installerStatus()->color(), window},
        {"card count", count->palette().color(QPalette::WindowText), window},
        {"capture note", tab().recorderRow()->stateText()->color(), window},
        {"caption placeholder", caption().palette().color(QPalette::PlaceholderText),
         caption().palette().color(QPalette::Base)},
        {"filter placeholder", cards.filterField()->palette().color(QPalette::PlaceholderText),
         cards.filterField()->palette().color(QPalette::Base)},
        {"window text", this->window->palette().color(QPalette::WindowText), window},
    };
    for (const auto& t : texts) {
      // A placeholder may be half transparent, and contrast is defined for solid colours, so the
      // text is first blended with its background. By plain blending, 0xee at alpha 128 over 0x1e
      // gives about 0x86, far duller than 0xee itself.
      const QColor shown = ui::opaqueOn(t.text, t.background);
      EXPECT_GE(ui::contrastRatio(shown, t.background), 4.5)
          << t.what << ": " << shown.name().toStdString() << " on " << t.background.name().toStdString();
    }
  }
  QApplication::setPalette(light);
}

// A change of palette reaches every view both ways, the icons of the buttons and menus included.
TEST_F(MainWindowTest, IconsAndTextsFollowAPaletteChangeBothWays) {
  const QPalette light = QApplication::palette();
  const QList<QAbstractButton*> buttons = {tab().editor()->chooseImageButton(), tab().recorderRow()->grabStillButton(),
                                           tab().recorderRow()->recordButton()};
  // Going dark, light, dark, light covers the change in each direction twice, which also shows a
  // view that follows the first change and then keeps old colours.
  for (const QPalette& palette : {darkPalette(), light, darkPalette(), light}) {
    QApplication::setPalette(palette);
    QApplication::processEvents();
    QApplication::processEvents();
    const QColor text = window->palette().color(QPalette::WindowText);
    SCOPED_TRACE(text.name().toStdString());
    for (QAbstractButton* button : buttons) {
      const QColor ink = inkOf(button->icon());
      EXPECT_LT(std::abs(ink.lightness() - text.lightness()), 40)
          << button->text().toStdString() << ": " << ink.name().toStdString();
    }
    EXPECT_LT(std::abs(inkOf(window->helpAction()->icon()).lightness() - text.lightness()), 40) << "the Help entry";
    const QColor status = window->content()->cameraSetup()->feederStatus()->color();
    EXPECT_GE(ui::contrastRatio(status, window->palette().color(QPalette::Window)), 4.5) << status.name().toStdString();
  }
}

// Qt's plural forms, in English and German.
TEST_F(MainWindowTest, CountsUseTheLanguagesPluralForms) {
  // French stands for a language without translations of its own: the English plural forms are
  // expected for it and not the raw "application(s)".
  const struct {
    QLocale locale;
    int n;
    QString expected;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), 1, "1 application shows the Tamberlo camera now."},
      {QLocale(QLocale::English, QLocale::UnitedStates), 2, "2 applications show the Tamberlo camera now."},
      {QLocale(QLocale::French, QLocale::France), 3, "3 applications show the Tamberlo camera now."},
      {QLocale(QLocale::German, QLocale::Germany), 1, "1 Anwendung zeigt gerade die Tamberlo-Kamera."},
      {QLocale(QLocale::German, QLocale::Germany), 4, "4 Anwendungen zeigen gerade die Tamberlo-Kamera."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString() + " " + std::to_string(c.n));
    ui::installTranslations(c.locale);
    // The number picks the plural form and also replaces %n. The context and the source text have
    // to match the ones in the translation files to the letter, or the source text comes back.
    EXPECT_EQ(QCoreApplication::translate("tamberlo::shell::MainWindow", "%n application(s) show the Tamberlo camera now.",
                                          nullptr, c.n),
              c.expected);
  }
  // The installed language outlasts the test, so English is put back before the next window is
  // built.
  ui::installTranslations(QLocale(QLocale::English, QLocale::UnitedStates));
  // translate() fills in %n and leaves %1 for the caller, so only the beginning of the sentence is
  // compared.
  EXPECT_TRUE(QCoreApplication::translate("tamberlo::shell::LoopRecorderRow",
                                          "Record %n seconds from the camera after a %1-second countdown, into Up "
                                          "Next and the saved cards. Cut or Fade to put the loop on air.",
                                          nullptr, 20)
                  .startsWith("Record 20 seconds"));
}

// Every stop of Tab is a named control with a focus to see; after the last one (the Mirror box)
// Tab comes round to the first.
TEST_F(MainWindowTest, TabAfterTheMirrorBoxComesRoundToTheFirstControl) {
  QCheckBox* mirror = window->content()->cameraSetup()->findChild<QCheckBox*>();
  ASSERT_NE(mirror, nullptr);
  mirror->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), mirror);
  QTest::keyClick(mirror, Qt::Key_Tab);
  QWidget* next = QApplication::focusWidget();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, static_cast<QWidget*>(window->scrollArea())) << "the outer scroll area is no stop";
  // Two answers are right: the notice's Connect button is the first stop once the feeder has
  // failed to reach the camera, and before that it is the button that chooses an image.
  const QList<QWidget*> first = {tab().livePreview()->noticeButton(), tab().editor()->chooseImageButton()};
  EXPECT_TRUE(first.contains(next)) << next->metaObject()->className() << " " << next->objectName().toStdString();
}

// While On Air does not reach the camera, the tile of the card on air drops its red frame too.
TEST_F(MainWindowTest, TheTileOnAirDropsItsRedFrameWhileTheCameraIsNotReached) {
  library::CardLibrary& library = window->content()->model().library();
  // Tiles are looked up by content, so this one value serves as the saved card, as the draft and
  // as the key for frameOf().
  const CardContent card{std::nullopt, "On air card", std::nullopt};
  library.addCard(card);
  stage().setDraft(card);
  // The cut command is disabled while the draft equals the card on air, and triggering it then
  // would do nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stage().draftDiffersFromLive(); }, 2000));
  window->commandActions().action(model::Command::cut)->trigger();
  ASSERT_TRUE(stage().live() && *stage().live() == card);
  shell::CardListModel& tiles = window->content()->libraryView()->model();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab().cameraReached(); }, 5000));
  EXPECT_NE(tiles.frameOf(card), shell::TileFrame::onAir);

  tamberlo::testing::ExtensionUnderQt extension;
  ASSERT_TRUE(extension.start());
  window->content()->model().feeder().connect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab().cameraReached(); }, 10000));
  EXPECT_EQ(tiles.frameOf(card), shell::TileFrame::onAir);
}

// Screen readers are told of every change of On Air, and of the camera link when it changes.
TEST_F(MainWindowTest, EveryChangeOfOnAirIsAnnounced) {
  QAccessibleInterface* announcer = QAccessible::queryAccessibleInterface(tab().announcer());
  ASSERT_NE(announcer, nullptr);
  EXPECT_EQ(announcer->role(), QAccessible::Notification);
  EXPECT_FALSE(tab().announcer()->focusPolicy() & Qt::TabFocus);

  typeCaption("Cut to me");
  QTest::keyClick(&caption(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(tab().announcer()->lastMessage(), "On Air: Caption, caption \u201cCut to me\u201d");
  // A screen reader gets the message as the accessible name of the announcer, so the name has to
  // change along with the message.
  EXPECT_EQ(announcer->text(QAccessible::Name), tab().announcer()->lastMessage());
  typeCaption("Fade to me");
  QTest::keyClick(&caption(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
  // Announced when the fade starts, without waiting for the blend to finish.
  EXPECT_EQ(tab().announcer()->lastMessage(), "On Air: Caption, caption \u201cFade to me\u201d");

  // The link is announced when it changes, so the tab must first have noticed that the camera is
  // out of reach. Starting the extension earlier could leave no change to report as "again".
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab().cameraReached(); }, 5000));
  tamberlo::testing::ExtensionUnderQt extension;
  ASSERT_TRUE(extension.start());
  window->content()->model().feeder().connect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab().cameraReached(); }, 10000));
  EXPECT_EQ(tab().announcer()->lastMessage(), "On Air reaches the camera again");
  extension.kill();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab().cameraReached(); }, 10000));
  EXPECT_EQ(tab().announcer()->lastMessage(), "On Air is not reaching the camera");
}
