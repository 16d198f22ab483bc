// Start-up of the application model against a real library folder.
#include "app/stage/app_model.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/stage/stage.h"
#include "platform/settings/settings.h"

using namespace tamberlo;
using library::CardContent;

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
  stage::AppModel model;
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
  stage::AppModel model;
  ASSERT_TRUE(model.videoStage().live());
  EXPECT_EQ(*model.videoStage().live(), onAir);
  EXPECT_EQ(model.videoStage().draft(), upNext) << "nothing was cut at start";
  EXPECT_EQ(model.feeder().currentFrame(), model.videoStage().liveFrame());
  EXPECT_EQ(model.library().cards().size(), 0) << "an existing library gets no starters";
}

}  // namespace
