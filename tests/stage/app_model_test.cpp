// Start-up of the application model against a real library folder.
#include "app/model/app_model.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/model/commands.h"
#include "app/stage/stage.h"
#include "platform/settings/settings.h"

using namespace tamberlo;
using render::CardContent;

namespace {

class AppModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("TAMBERLO_LIBRARY_DIR", dir.path().toUtf8());
    // No camera service here: the feeder only stores what it is fed.
    qputenv("TAMBERLO_CAMERA_SERVICE_DIR", (dir.path() + "/no-camera").toUtf8());
    // The user's own settings could ask for a recording at launch.
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
  }
  QTemporaryDir dir;
};

TEST_F(AppModelTest, FirstStartPutsTheDefaultCardOnAirWithoutUserAction) {
  model::AppModel model;
  auto& stage = model.videoStage();
  ASSERT_TRUE(stage.live());
  EXPECT_EQ(stage.live()->caption, "Hello from Tamberlo");
  EXPECT_EQ(*stage.live(), stage.draft());
  ASSERT_TRUE(model.feeder().currentFrame());
  EXPECT_EQ(model.feeder().currentFrame(), stage.liveFrame());
  EXPECT_FALSE(model.feeder().isConnected());
  EXPECT_EQ(model.library().cards().size(), 11) << "a new library gets the starter cards";
  const auto session = model.library().session("video");
  ASSERT_TRUE(session && session->live);
  EXPECT_EQ(session->live->caption, "Hello from Tamberlo");
}

TEST_F(AppModelTest, RestoredOnAirIsKept) {
  const CardContent onAir{std::nullopt, "Restored on air", std::nullopt};
  const CardContent upNext{std::nullopt, "Restored up next", std::nullopt};
  {
    library::CardLibrary library(QList<library::Starter>{});
    library.setSession("video", upNext, onAir);
  }
  model::AppModel model;
  ASSERT_TRUE(model.videoStage().live());
  EXPECT_EQ(*model.videoStage().live(), onAir);
  EXPECT_EQ(model.videoStage().draft(), upNext) << "nothing was cut at start";
  EXPECT_EQ(model.feeder().currentFrame(), model.videoStage().liveFrame());
  EXPECT_EQ(model.library().cards().size(), 0) << "an existing library gets no starters";
}

// Buttons, menus and remote control ask the one command layer: what it allows follows Up Next,
// On Air and the saved cards, it says why it refuses, and a refused command changes nothing.
TEST_F(AppModelTest, CommandsAllowWhatTheStateAllowsAndSayWhyNot) {
  using model::Command;
  model::AppModel model;
  model::Commands& commands = model.commands();
  stage::Stage& stage = model.videoStage();
  QSignalSpy changed(&commands, &model::Commands::changed);

  EXPECT_EQ(commands.whyUnavailable(Command::cut), "Up Next is already on air.");
  EXPECT_EQ(commands.whyUnavailable(Command::fade), "Up Next is already on air.");
  EXPECT_FALSE(commands.take(false)) << "nothing to cut to";
  EXPECT_EQ(commands.whyUnavailable(Command::clearMedia), "Up Next has no picture");
  EXPECT_FALSE(commands.clearMedia());
  EXPECT_TRUE(commands.isAvailable(Command::chooseImage));
  EXPECT_TRUE(commands.isAvailable(Command::connection));

  const CardContent caption{std::nullopt, "Be right back", std::nullopt};
  stage.setDraft(caption);
  EXPECT_GT(changed.count(), 0);
  EXPECT_TRUE(commands.isAvailable(Command::cut));
  EXPECT_TRUE(commands.isAvailable(Command::saveUpNext));
  const qsizetype cards = model.library().cards().size();
  EXPECT_TRUE(commands.saveUpNext());
  EXPECT_EQ(model.library().cards().size(), cards + 1);
  EXPECT_EQ(commands.whyUnavailable(Command::saveUpNext), "Up Next is already a saved card");
  EXPECT_FALSE(commands.saveUpNext()) << "a card is saved once";
  EXPECT_EQ(model.library().cards().size(), cards + 1);

  EXPECT_TRUE(commands.take(false));
  ASSERT_TRUE(stage.live());
  EXPECT_EQ(*stage.live(), caption);
  EXPECT_EQ(stage.draft().caption, "Hello from Tamberlo") << "a take swaps the two sides";

  // Clear takes the loop and its poster in one change: Up Next never shows a loop without one.
  stage.setDraft({"poster.png", "Loop", "loop.mov"});
  EXPECT_TRUE(commands.upNextIsLoop());
  QSignalSpy drafts(&stage, &stage::Stage::draftChanged);
  EXPECT_TRUE(commands.clearMedia());
  EXPECT_EQ(drafts.count(), 1);
  EXPECT_EQ(stage.draft(), (CardContent{std::nullopt, "Loop", std::nullopt}));
}

}  // namespace
