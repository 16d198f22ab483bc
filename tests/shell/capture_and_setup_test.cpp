// The capture row and the camera setup rows, each on its own: the recorder over a scripted or the
// synthetic camera, the feeder against the real extension process.
#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/camera/camera_feeder.h"
#include "app/shell/camera_setup_view.h"
#include "app/recording/loop_recorder.h"
#include "app/shell/loop_recorder_row.h"
#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/settings/settings.h"
#include "platform/ui/elided_label.h"
#include "shared/camera_identity.h"
#include "tests/recording/recorder_test_support.h"
#include "tests/recording/scripted_camera.h"
#include "app/library/card_library.h"
#include "app/stage/stage.h"
#include "tests/support/extension_under_qt.h"
#include "tests/support/standalone_commands.h"

using namespace tamberlo;
using recording::LoopRecorder;
using shell::LoopRecorderRow;
using recording::RecorderState;
using recording::testing::ScriptedCamera;

namespace {

// Gives each test its own settings file and card library in a temporary folder. The recorder and
// the row belong to the test body; the fixture keeps what showRow builds around them.
class CaptureRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The settings object is shared by the whole process, so every test points it at a new file;
    // otherwise a camera or length stored by one test would show up in the next.
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
  }

  // The commands hold references to the stage and the library, and the stage to the library, so
  // they are released in that order.
  void TearDown() override {
    host.reset();
    commands.reset();
    stage.reset();
    library.reset();
    qunsetenv("TAMBERLO_LIBRARY_DIR");
  }

  // The row as the window shows it, bound to the window's actions, with the record and still
  // commands counted.
  std::unique_ptr<LoopRecorderRow> showRow(LoopRecorder& recorder) {
    // A test may call showRow twice. The old commands have to go before the library and stage they
    // refer to are replaced.
    host.reset();
    commands.reset();
    // Has to be set before the library is made on the next line, so that the library uses the
    // temporary folder.
    qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8());
    library = std::make_unique<library::CardLibrary>(QList<library::Starter>{});
    stage = std::make_unique<stage::Stage>(*library, QStringLiteral("video"), nullptr, QSizeF(1280, 720));
    host = std::make_unique<QWidget>();
    // The commands are built before the row, yet need its length. The last callback therefore
    // looks the row up when it is called and answers 0 while there is none. The other two only
    // count, so pressing a button starts no job.
    commands = std::make_unique<tamberlo::testing::StandaloneCommands>(
        *stage, *library, recorder, host.get(), [this](int seconds) { recorded.push_back(seconds); },
        [this] { ++stills; }, [this] { return shownRow ? shownRow->seconds() : 0; });
    auto row = std::make_unique<LoopRecorderRow>(recorder, commands->actions());
    shownRow = row.get();
    // The length is part of the Record action's help text, so a new length has to refresh the
    // actions.
    QObject::connect(row.get(), &LoopRecorderRow::secondsChanged, &commands->actions(),
                     &shell::CommandActions::refresh);
    // When the commands were built there was no row and the length read as 0; this refresh picks
    // up the real one.
    commands->actions().refresh();
    row->resize(816, row->sizeHint().height());
    row->show();
    return row;
  }

  QTemporaryDir dir;
  std::unique_ptr<library::CardLibrary> library;
  std::unique_ptr<stage::Stage> stage;
  std::unique_ptr<QWidget> host;
  std::unique_ptr<tamberlo::testing::StandaloneCommands> commands;
  // The test owns the row and may destroy it before the commands. A QPointer then turns null, so
  // the length callback gives 0 instead of reading a dead widget.
  QPointer<LoopRecorderRow> shownRow;
  std::vector<int> recorded;
  int stills = 0;
};

// When idle the label comes from the status, and is empty if there is none; in the other states it
// comes from the state, with its seconds filled in. Saving reads the same for a loop and a still,
// and the camera's name appears in none of the labels.
TEST(CaptureRowTexts, StateTextForEveryState) {
  using Kind = recording::RecorderStatus::Kind;
  struct Case {
    RecorderState state;
    recording::RecorderStatus status;
    QString label;
  };
  const Case cases[] = {
      {RecorderState::idle(), {}, ""},
      {RecorderState::idle(), {Kind::cameraStopped, {}}, "The camera stopped sending video"},
      {RecorderState::startingIn(3), {Kind::recordingFrom, "Cam"}, "Starting in 3…"},
      {RecorderState::stillIn(2), {Kind::stillFrom, "Cam"}, "Still in 2…"},
      {RecorderState::recording(7), {Kind::recordingFrom, "Cam"}, "● Recording, 7 s left"},
      {RecorderState::finishing(), {Kind::recordingFrom, "Cam"}, "Saving…"},
      {RecorderState::finishing(), {Kind::stillFrom, "Cam"}, "Saving…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state.description().toStdString() + " / " + c.status.english().toStdString());
    EXPECT_EQ(LoopRecorder::stateText(c.state, c.status), c.label);
  }
}

// With an empty device list the picker holds just its placeholder, and both buttons give the
// reason in their tooltips.
TEST_F(CaptureRowTest, NoCameraOffersOnlyChooseACameraAndDisablesBothButtons) {
  LoopRecorder recorder(std::make_shared<ScriptedCamera>(std::vector<capture::CaptureDeviceRef>{}));
  auto row = showRow(recorder);
  ASSERT_EQ(row->cameraPicker()->count(), 1);
  EXPECT_EQ(row->cameraPicker()->itemText(0), "Choose a camera");
  EXPECT_FALSE(row->grabStillButton()->isEnabled());
  EXPECT_FALSE(row->recordButton()->isEnabled());
  for (QPushButton* button : {row->grabStillButton(), row->recordButton()})
    EXPECT_TRUE(button->toolTip().contains("No camera found")) << button->toolTip().toStdString();
  EXPECT_EQ(row->cameraPicker()->width(), 220);
  EXPECT_EQ(row->lengthPicker()->width(), 70);
}

TEST_F(CaptureRowTest, FirstShowStoresTheFirstCameraAndAnUnpluggedChoiceFallsBackToIt) {
  // Stored before the row is shown, because the fallback happens on showing: the unknown ID is
  // replaced by cam-a in the settings as well as in the picker.
  Settings::shared().setValue("loopCameraID", "gone-camera");
  LoopRecorder recorder(std::make_shared<ScriptedCamera>(std::vector<capture::CaptureDeviceRef>{
      ScriptedCamera::device("cam-a", "Desk Camera"), ScriptedCamera::device("cam-b", "Room Camera")}));
  auto row = showRow(recorder);
  EXPECT_EQ(Settings::shared().string("loopCameraID"), "cam-a");
  ASSERT_EQ(row->cameraPicker()->count(), 2) << "no \"Choose a camera\" once a camera is chosen";
  EXPECT_EQ(row->cameraPicker()->currentText(), "Desk Camera");
  // With no placeholder in the list, index 1 is the second camera, cam-b.
  row->cameraPicker()->setCurrentIndex(1);
  EXPECT_EQ(Settings::shared().string("loopCameraID"), "cam-b") << "a choice is stored at once";
  EXPECT_TRUE(row->recordButton()->isEnabled());
}

TEST_F(CaptureRowTest, TheSyntheticCameraIsListedAndStoredOnFirstShow) {
  qputenv("TAMBERLO_TEST_CAMERA", "pattern");
  LoopRecorder recorder;
  auto row = showRow(recorder);
  // Cleared before the first assertion that can leave the test, so a failure does not pass the
  // synthetic camera on to later tests.
  qunsetenv("TAMBERLO_TEST_CAMERA");
  ASSERT_FALSE(recorder.cameras().isEmpty());
  EXPECT_EQ(Settings::shared().string("loopCameraID").toStdString(), recorder.cameras().first()->uniqueID());
  EXPECT_NE(row->cameraPicker()->currentText(), "Choose a camera");
}

// Follows one change of length to all the places it must reach: the settings, the Record button's
// help text and the number handed to the record command. The new settings file is why the picker
// starts at 10 s.
TEST_F(CaptureRowTest, LengthTwentyGoesIntoTheHelpTextAndTheNextRecording) {
  LoopRecorder recorder(std::make_shared<ScriptedCamera>(std::vector<capture::CaptureDeviceRef>{
      ScriptedCamera::device("cam-a", "Desk Camera")}));
  auto row = showRow(recorder);
  EXPECT_EQ(row->lengthPicker()->currentText(), "10 s");
  EXPECT_EQ(row->recordButton()->toolTip(),
            "Record 10 seconds from the camera after a 3-second countdown, into Up Next and the saved cards. "
            "Cut or Fade to put the loop on air.");
  row->lengthPicker()->setCurrentIndex(row->lengthPicker()->findText("20 s"));
  EXPECT_EQ(Settings::shared().integer("loopSeconds"), 20);
  EXPECT_TRUE(row->recordButton()->toolTip().startsWith("Record 20 seconds from the camera"));
  // The record command here only notes its seconds, so no job starts and the still button remains
  // enabled for the second click.
  QTest::mouseClick(row->recordButton(), Qt::LeftButton);
  QTest::mouseClick(row->grabStillButton(), Qt::LeftButton);
  EXPECT_EQ(recorded, std::vector<int>{20});
  EXPECT_EQ(stills, 1);
}

TEST_F(CaptureRowTest, RecordReadsRecordingDuringALoopJobButNotDuringAStillJob) {
  auto camera = std::make_shared<ScriptedCamera>(std::vector<capture::CaptureDeviceRef>{
      ScriptedCamera::device("cam-a", "Desk Camera")});
  {
    // The block ends the first row, then its recorder, before a second pair is made over the same
    // camera.
    LoopRecorder recorder(camera);
    auto row = showRow(recorder);
    recorder.record("cam-a", 5, dir.filePath("loop.mov"), [](auto) {});
    // Checked with no turn of the event loop since record(), so the row must have changed within
    // that call. The countdown comes later and has to be waited for.
    EXPECT_EQ(row->recordButton()->text(), "Recording…");
    EXPECT_FALSE(row->recordButton()->isEnabled());
    EXPECT_FALSE(row->grabStillButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.state().kind() == RecorderState::Kind::startingIn; }, 5000));
    EXPECT_EQ(row->stateText()->text(), recorder.stateText());
    EXPECT_TRUE(row->stateText()->text().startsWith("Starting in "));
  }
  LoopRecorder recorder(camera);
  auto row = showRow(recorder);
  recorder.grabStill("cam-a", [](auto) {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.state().kind() == RecorderState::Kind::stillIn; }, 5000));
  // The ampersand marks the shortcut letter and is part of text(). A still job disables this
  // button too but leaves its wording alone.
  EXPECT_EQ(row->recordButton()->text(), "&Record Loop");
  EXPECT_FALSE(row->recordButton()->isEnabled());
  EXPECT_TRUE(row->stateText()->text().startsWith("Still in "));
}

// The capture buttons are disabled while a job runs; the focus of the one pressed stays off the
// camera picker (where a typed letter would change the camera) and comes back to it afterwards.
TEST_F(CaptureRowTest, TheFocusStaysOffThePickersDuringAJobAndReturnsAfterIt) {
  auto camera = std::make_shared<ScriptedCamera>(std::vector<capture::CaptureDeviceRef>{
      ScriptedCamera::device("cam-a", "Desk Camera")});
  LoopRecorder recorder(camera);
  recorder.setCountdownStep(recording::testing::kQuickCountdownStep);
  auto row = showRow(recorder);
  // Qt reports a focus widget for the active window only, so the window must be active before the
  // focus is set or compared.
  QApplication::setActiveWindow(row.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(row.get()));
  row->grabStillButton()->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), row->grabStillButton());
  // Starting the job disables the focused button, and Qt by itself moves the focus on to another
  // widget, which could be a picker.
  recorder.grabStill("cam-a", [](auto) {});
  ASSERT_FALSE(row->grabStillButton()->isEnabled());
  EXPECT_NE(QApplication::focusWidget(), row->cameraPicker());
  EXPECT_NE(QApplication::focusWidget(), row->lengthPicker());
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.state().isIdle(); }, 10000));
  EXPECT_EQ(QApplication::focusWidget(), row->grabStillButton());
}

// A library, a stage and a recorder without cameras, with the command layer and its actions over
// them: the setup rows' Connect is the face of the Connect action.
struct Parts {
  // The comma expression sets the variable before the library's constructor runs. It can use dir
  // because dir is declared, and so constructed, first.
  Parts()
      : library((qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8()), QList<library::Starter>{})),
        stage(library, QStringLiteral("video"), nullptr, QSizeF(1280, 720)),
        recorder(std::make_shared<ScriptedCamera>(std::vector<capture::CaptureDeviceRef>{})),
        commands(stage, library, recorder, &host) {}
  ~Parts() { qunsetenv("TAMBERLO_LIBRARY_DIR"); }

  // The order of these members matters: each is built from ones above it, and they are destroyed
  // in reverse, so the commands go before the recorder, stage and library they refer to. Keep
  // commands last.
  QTemporaryDir dir;
  library::CardLibrary library;
  stage::Stage stage;
  LoopRecorder recorder;
  QWidget host;
  tamberlo::testing::StandaloneCommands commands;
};

// SetUp only prepares the extension's folder. A test that needs the process running calls
// startExtension itself; one that leaves the call out sees the state without a camera.
class SetupViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(extension.folderReady()); }
  void startExtension() { ASSERT_TRUE(extension.start()) << "the extension did not publish its device"; }

  tamberlo::testing::ExtensionUnderQt extension;
};

TEST_F(SetupViewTest, RowsBeforeAndAfterConnectingToARunningExtension) {
  startExtension();
  Parts parts;
  camera::CameraFeeder& feeder = parts.commands.feeder();
  // The button is driven by the connection action and the status text by the feeder, so both have
  // to come from the same set of commands.
  shell::CameraSetupView view(feeder, parts.commands.actions().action(model::Command::connection),
                               QUrl("file:///help.html"));
  view.show();
  EXPECT_EQ(view.feederStatus()->text(), feeder.status().english());
  EXPECT_EQ(view.connectButton()->text(), "Co&nnect");
  EXPECT_EQ(view.installerStatus()->text(), "Not checked");
  EXPECT_EQ(view.helpButton()->toolTip(), "Open Tamberlo Help in your browser");
  QTest::mouseClick(view.connectButton(), Qt::LeftButton);
  // The connect runs off the window's thread; its outcome comes back through the event loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return feeder.isConnected(); }, 10000)) << feeder.status().english().toStdString();
  EXPECT_EQ(view.connectButton()->text(), "Disco&nnect");
  EXPECT_EQ(view.feederStatus()->text(), "Feeding camera");
  // The same button now disconnects. Unlike connecting, this is checked without waiting: the
  // feeder and the button's text must have changed by the time the click returns.
  QTest::mouseClick(view.connectButton(), Qt::LeftButton);
  EXPECT_FALSE(feeder.isConnected());
  EXPECT_EQ(view.connectButton()->text(), "Co&nnect");
}

TEST_F(SetupViewTest, ConnectWithoutAnExtensionStaysConnectAndSaysTheCameraIsNotFound) {
  Parts parts;
  camera::CameraFeeder& feeder = parts.commands.feeder();
  shell::CameraSetupView view(feeder, parts.commands.actions().action(model::Command::connection),
                               QUrl("file:///help.html"));
  view.show();
  QTest::mouseClick(view.connectButton(), Qt::LeftButton);
  // Waits for the message rather than for isConnected(), which is false from the start and would
  // not show that the attempt had ended.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view.feederStatus()->text() == QString::fromUtf8(camera::CameraFeeder::kCameraNotFound); }, 10000))
      << view.feederStatus()->text().toStdString();
  EXPECT_EQ(view.connectButton()->text(), "Co&nnect");
}

TEST(ElidedStatus, ALongInstallerStatusIsCutAfterTwoLinesAndShownWholeInTheTooltip) {
  ui::ElidedLabel label(2);
  label.resize(300, 100);
  const QString longText = QString("Waiting for the camera extension to start. ").repeated(6);
  label.setText(longText);
  // Gives the label just the height it asks for. The text has 258 characters, far more than two
  // lines of 300 pixels hold, so the rest must be cut.
  label.resize(300, label.heightForWidth(300));
  EXPECT_TRUE(label.isElided());
  EXPECT_EQ(label.toolTip(), longText);
  EXPECT_EQ(label.heightForWidth(300), 2 * QFontMetrics(label.font()).lineSpacing());
  // A limit of 0 means no limit: the same text at the same width asks for more than two lines.
  ui::ElidedLabel unlimited(0);
  unlimited.setText(longText);
  EXPECT_GT(unlimited.heightForWidth(300), 2 * QFontMetrics(label.font()).lineSpacing())
      << "the feeder's status has no line limit";
  // A short text on the same label must clear both the cut mark and the tooltip left by the long
  // one.
  label.setText("Installed");
  EXPECT_FALSE(label.isElided());
  EXPECT_TRUE(label.toolTip().isEmpty());
}

}  // namespace
