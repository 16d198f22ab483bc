#include "app/stage/loop_player.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <fstream>

#include "tests/media/movie_fixtures.h"

namespace tamberlo::stage {
namespace {

using testing::TempDir;

struct Received {
  qint64 atMs;
  int bar;
  int width;
  int height;
};

// Runs the main loop for `ms`, collecting what the player hands out.
std::vector<Received> play(const QString& movie, int ms) {
  std::vector<Received> received;
  QElapsedTimer clock;
  clock.start();
  auto player = std::make_unique<LoopPlayer>(movie, [&](const media::Frame& frame) {
    received.push_back({clock.elapsed(), tamberlo::testing::findBar(frame), frame->width(), frame->height()});
  });
  QTest::qWait(ms);
  return received;
}

TEST(LoopPlayerTest, LoopsAOneSecondMovieWithoutAGapAtTheLoopPoint) {
  TempDir dir;
  const std::string path = dir.file("one-second.mov");
  ASSERT_TRUE(tamberlo::testing::writePatternMovie(path, 30, 30, 1));
  const auto frames = play(QString::fromStdString(path), 5000);
  // About 30 a second; generous for a loaded machine.
  ASSERT_GE(frames.size(), 100u);
  EXPECT_LE(frames.size(), 160u) << "at most one frame per new picture";
  qint64 loopGap = 0, otherGap = 0;
  int loops = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    const qint64 gap = frames[i].atMs - frames[i - 1].atMs;
    if (frames[i].bar < frames[i - 1].bar) {
      ++loops;
      loopGap = std::max(loopGap, gap);
    } else {
      otherGap = std::max(otherGap, gap);
    }
    EXPECT_EQ(frames[i].width, 1280);
    EXPECT_EQ(frames[i].height, 720);
  }
  EXPECT_GE(loops, 3);
  EXPECT_LE(loopGap, otherGap + 34) << "the loop point must not stall more than any other frame";
}

TEST(LoopPlayerTest, ScalesAMovieOfAnotherSizeTo1280By720) {
  TempDir dir;
  const std::string path = dir.file("small.mov");
  ASSERT_TRUE(tamberlo::testing::writeFfmpegMovie(path, 640, 360, 1.0));
  const auto frames = play(QString::fromStdString(path), 700);
  ASSERT_FALSE(frames.empty());
  for (const auto& f : frames) {
    EXPECT_EQ(f.width, 1280);
    EXPECT_EQ(f.height, 720);
  }
}

TEST(LoopPlayerTest, AMovieItCannotReadGivesNoFrameAndNoCrash) {
  TempDir dir;
  const std::string good = dir.file("good.mov");
  ASSERT_TRUE(tamberlo::testing::writePatternMovie(good, 10, 30, 1));
  std::ifstream in(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(dir.file("truncated.mov"), std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
  std::ofstream(dir.file("text.mov")) << "not a movie";
  for (const char* name : {"truncated.mov", "text.mov", "missing.mov"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(play(QString::fromStdString(dir.file(name)), 400).empty());
  }
}

TEST(LoopPlayerTest, StopThenATickHandsOutNothing) {
  TempDir dir;
  const std::string path = dir.file("stop.mov");
  ASSERT_TRUE(tamberlo::testing::writePatternMovie(path, 10, 30, 1));
  int count = 0;
  LoopPlayer player(QString::fromStdString(path), [&](const media::Frame&) { ++count; });
  QTest::qWait(400);
  EXPECT_GT(count, 0);
  player.stop();
  const int atStop = count;
  QTest::qWait(200);
  EXPECT_EQ(count, atStop);
  player.stop();  // a second stop is harmless
}

TEST(LoopPlayerTest, DestroyingThePlayerStopsIt) {
  TempDir dir;
  const std::string path = dir.file("destroy.mov");
  ASSERT_TRUE(tamberlo::testing::writePatternMovie(path, 10, 30, 1));
  int count = 0;
  {
    LoopPlayer player(QString::fromStdString(path), [&](const media::Frame&) { ++count; });
    QTest::qWait(300);
  }
  const int atRelease = count;
  EXPECT_GT(atRelease, 0);
  QTest::qWait(150);
  EXPECT_EQ(count, atRelease);
}

}  // namespace
}  // namespace tamberlo::stage
