#include "platform/media/looping_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/media/movie_fixtures.h"

namespace tamberlo::media {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

// Polls as a pull timer would, for `duration`; returns the bar position of every frame handed out.
std::vector<int> pull(LoopingPlayer& player, std::chrono::milliseconds duration) {
  std::vector<int> bars;
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    const MediaTime t = player.itemTimeForHostTime(hostTimeNow());
    if (player.hasNewPixelBufferForItemTime(t)) {
      Frame frame = player.copyPixelBufferForItemTime(t);
      EXPECT_TRUE(frame);
      if (frame) {
        EXPECT_EQ(frame->width(), 1280);
        EXPECT_EQ(frame->height(), 720);
        EXPECT_EQ(frame->pixelFormat(), tamberlo::camera::kPixelFormatBGRA);
        bars.push_back(testing::findBar(frame));
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  return bars;
}

// Whether the player gives up within `timeout`, as its worker finds out on its own.
bool failsWithin(const LoopingPlayer& player, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!player.failed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return player.failed();
}

TEST(LoopingPlayerTest, PlaysTheMovieInOrderAndStartsItAgainAtTheEnd) {
  TempFolder dir;
  const std::string path = dir.file("short.mov");
  ASSERT_TRUE(testing::writePatternMovie(path, 10, 30, 1));  // 1/3 s
  EXPECT_TRUE(LoopingPlayer::isPlayable(path));
  LoopingPlayer player(path, 1280, 720);
  player.play();
  const std::vector<int> bars = pull(player, 1500ms);
  EXPECT_FALSE(player.failed());
  EXPECT_GE(player.loopCount(), 3);
  ASSERT_GE(bars.size(), 15u);
  // The bar moves right within a copy and jumps back left where the next copy begins.
  int wraps = 0;
  for (size_t i = 1; i < bars.size(); ++i) {
    EXPECT_NE(bars[i], bars[i - 1]) << "the same picture handed out twice, at " << i;
    if (bars[i] < bars[i - 1]) ++wraps;
  }
  EXPECT_GE(wraps, 2);
}

TEST(LoopingPlayerTest, MoviesItCannotReadGiveNoPicture) {
  TempFolder dir;
  const std::string good = dir.file("good.mov");
  ASSERT_TRUE(testing::writePatternMovie(good, 10, 30, 1));
  std::ifstream in(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(dir.file("truncated.mov"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::ofstream(dir.file("noise.mov"), std::ios::binary) << std::string(50000, '\x5a');
  std::ofstream(dir.file("empty.mov"), std::ios::binary);
  for (const char* name : {"truncated.mov", "noise.mov", "empty.mov", "missing.mov"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(LoopingPlayer::isPlayable(dir.file(name)));
    LoopingPlayer player(dir.file(name), 1280, 720);
    player.play();
    EXPECT_TRUE(failsWithin(player, 10s));
    EXPECT_TRUE(pull(player, 100ms).empty());
  }
}

TEST(LoopingPlayerTest, StopEndsPlaybackForGood) {
  TempFolder dir;
  const std::string path = dir.file("stop.mov");
  ASSERT_TRUE(testing::writePatternMovie(path, 10, 30, 1));
  LoopingPlayer player(path, 1280, 720);
  player.play();
  EXPECT_FALSE(pull(player, 300ms).empty());
  player.stop();
  EXPECT_TRUE(pull(player, 200ms).empty());
}

// A moving loop larger than the frame would cost a core to decode; it is refused in words. A
// single picture of any size is decoded once and shown.
TEST(LoopingPlayerTest, AMovingLoopLargerThanTheFrameIsRefusedAndALargeStillIsShown) {
  TempFolder dir;
  const std::string large = dir.file("large.mov");
  ASSERT_TRUE(testing::writeFfmpegMovie(large, 1920, 1080, 0.5));
  LoopingPlayer moving(large, 1280, 720);
  moving.play();
  ASSERT_TRUE(failsWithin(moving, 10s));
  EXPECT_EQ(moving.failureReason(), "it is 1920 x 1080, larger than the camera's 1280 x 720");

  const std::string still = dir.file("still.mov");
  ASSERT_TRUE(testing::writeFfmpegMovie(still, 1920, 1080, 1.0 / 30));
  LoopingPlayer picture(still, 1280, 720);
  picture.play();
  EXPECT_FALSE(pull(picture, 500ms).empty());
  EXPECT_FALSE(picture.failed()) << picture.failureReason();
}

}  // namespace
}  // namespace tamberlo::media
