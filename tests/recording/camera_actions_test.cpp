// The application model's camera actions and launch automations, with the synthetic pattern
// camera, a library in a temporary folder and settings in a private file.
#include "app/model/app_model.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/library/card_library.h"
#include "app/recording/loop_recorder.h"
#include "app/stage/stage.h"
#include "platform/capture/device_discovery.h"
#include "platform/settings/settings.h"
#include "recorder_test_support.h"

using namespace tamberlo;
using render::CardContent;
using State = recording::RecorderState;
using recording::testing::kJobTimeoutMs;
using recording::testing::kQuickCountdownStep;
using recording::testing::waitFor;

namespace {

// What a library in a fresh temporary folder holds before anything is saved: the counts below read
// 11 for nothing recorded and 12 for one loop or still. It has to change together with the starter
// set.
constexpr int kStarterCards = 11;
// Anchored at both ends and upper case only: 8-4-4-4-12 hex digits and then .mov, so a lower-case
// name or one with a folder in front fails.
const QRegularExpression kMovieName("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.mov$");

// The environment, the settings file and the arguments are process-wide, so SetUp has to set them
// before a test builds its AppModel: the launch automations have already started when the
// constructor returns.
class CameraActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8());
    qputenv("TAMBERLO_CAMERA_SERVICE_DIR", dir.filePath("no-camera").toUtf8());
    qputenv("TAMBERLO_TEST_CAMERA", "pattern");
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
  }
  // The arguments live in the shared settings, so a -recordLoop left there would start a loop in
  // the next model built in this process.
  void TearDown() override { Settings::shared().setArguments({}); }

  // A folder that does not exist gives an empty list, so this also works when no loop has created
  // Loops.
  QStringList loopFiles() const { return QDir(dir.filePath("library/Loops")).entryList(QDir::Files); }

  QTemporaryDir dir;
};

TEST_F(CameraActionsTest, RecordLoopThatIsNotAPositiveNumberRecordsNothing) {
  struct Case {
    const char* stored;
    QStringList arguments;
  };
  // The last case is the only one whose stored value would record: with 2 stored, a loop starts
  // unless the 0 wins.
  const Case cases[] = {{"0", {}}, {"-1", {}}, {"x", {}}, {"", {}},
                        // The command line overrides what is stored, for this run only.
                        {"2", {"tamberlo", "-recordLoop", "0"}}};
  for (const Case& c : cases) {
    // The parentheses build a std::string first; c.stored + " " on its own would add two pointers
    // and not compile.
    SCOPED_TRACE(c.stored + (" " + c.arguments.join(' ').toStdString()));
    Settings::shared().setValue("recordLoop", QString::fromUtf8(c.stored));
    Settings::shared().setArguments(c.arguments);
    model::AppModel model;
    EXPECT_TRUE(model.loopRecorder().state().isIdle());
    EXPECT_EQ(model.loopRecorder().status().english(), "");
    // The five cases share one library folder, so a card saved by an earlier case would show up
    // here as 12.
    EXPECT_EQ(model.library().cards().size(), kStarterCards);
  }
  EXPECT_TRUE(loopFiles().isEmpty());
}

TEST_F(CameraActionsTest, LaunchLoopBecomesASavedCardAndGoesOnAirWhileTheStillIsIgnored) {
  // All three settings from the command line; the remembered camera is not connected.
  Settings::shared().setArguments({"tamberlo", "-recordLoop", "2", "-grabStill", "YES", "-loopCameraID", "unplugged"});
  model::AppModel model;
  recording::LoopRecorder& recorder = model.loopRecorder();
  // In time for the launch job: its countdown starts once the camera is open, on a later turn of
  // the event loop.
  recorder.setCountdownStep(kQuickCountdownStep);
  EXPECT_EQ(recorder.state(), State::startingIn(3)) << "the loop was asked for first";
  EXPECT_EQ(recorder.status().english(), "Recording from " + QString::fromUtf8(capture::kTestPatternName));
  const auto onAirBefore = model.videoStage().live();

  // Two waits, because the card may go on air only after the recorder turns idle; reading live()
  // straight away could still find the old card.
  ASSERT_TRUE(waitFor([&] { return recorder.state().isIdle(); }, kJobTimeoutMs));
  EXPECT_EQ(recorder.status().english(), "");
  ASSERT_TRUE(waitFor([&] { return model.videoStage().live() != onAirBefore; }, kJobTimeoutMs));

  const stage::Stage& stage = model.videoStage();
  ASSERT_TRUE(stage.live());
  const CardContent loop = *stage.live();
  ASSERT_TRUE(loop.videoFile);
  EXPECT_TRUE(kMovieName.match(*loop.videoFile).hasMatch()) << loop.videoFile->toStdString();
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("library/Loops/" + *loop.videoFile)));
  EXPECT_TRUE(loop.imageFile) << "the poster";
  ASSERT_TRUE(onAirBefore);
  EXPECT_EQ(stage.draft(), *onAirBefore) << "the Cut swapped the new Up Next with what was on air";
  ASSERT_EQ(model.library().cards().size(), kStarterCards + 1) << "only the loop: no still";
  EXPECT_EQ(model.library().cards().last().content, loop);
  EXPECT_EQ(loopFiles(), QStringList{*loop.videoFile});
}

TEST_F(CameraActionsTest, LaunchStillBecomesUpNextAndASavedCardButNotOnAir) {
  Settings::shared().setValue("grabStill", true);
  model::AppModel model;
  recording::LoopRecorder& recorder = model.loopRecorder();
  recorder.setCountdownStep(kQuickCountdownStep);
  EXPECT_EQ(recorder.state(), State::stillIn(3));
  const auto onAirBefore = model.videoStage().live();
  ASSERT_TRUE(onAirBefore);

  // No second wait follows here, unlike for the loop: Up Next and the saved card have to be in
  // place once the recorder reads idle.
  ASSERT_TRUE(waitFor([&] { return recorder.state().isIdle(); }, kJobTimeoutMs));
  EXPECT_EQ(recorder.status().english(), "");
  const stage::Stage& stage = model.videoStage();
  ASSERT_TRUE(stage.draft().imageFile);
  EXPECT_FALSE(stage.draft().videoFile);
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("library/Images/" + *stage.draft().imageFile)));
  EXPECT_EQ(stage.live(), onAirBefore);
  ASSERT_EQ(model.library().cards().size(), kStarterCards + 1);
  EXPECT_EQ(model.library().cards().last().content, stage.draft());
  EXPECT_TRUE(loopFiles().isEmpty());
}

}  // namespace
