#include "app/stage/loop_player.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include "tests/media/movie_fixtures.h"

namespace tamberlo::stage {
namespace {

using testing::TempFolder;

struct Received {
  qint64 atNs;
  int bar;
  int width;
  int height;
};

// Runs the main loop for `ms`, collecting what the player hands out.
std::vector<Received> play(const QString& movie, int ms) {
  std::vector<Received> received;
  QElapsedTimer clock;
  clock.start();
  auto player = std::make_unique<LoopPlayer>(movie);
  QObject::connect(player.get(), &LoopPlayer::frameReady, [&](const media::Frame& frame) {
    received.push_back({clock.nsecsElapsed(), tamberlo::testing::findBar(frame), frame->width(), frame->height()});
  });
  QTest::qWait(ms);
  return received;
}

// Which picture of a pattern movie a frame shows: the bar's right edge moves 16 pixels a
// picture, and picture 0 shows no bar yet.
int pictureNumber(int bar) { return bar < 0 ? 0 : (bar + 8) / 16; }

TEST(LoopPlayerTest, LoopsAOneSecondMovieWithoutAGapAtTheLoopPoint) {
  TempFolder dir;
  const std::string path = dir.file("one-second.mov");
  ASSERT_TRUE(tamberlo::testing::writePatternMovie(path, 30, 30, 1));
  const auto frames = play(QString::fromStdString(path), 5000);
  ASSERT_GE(frames.size(), 2u);
  // A frame handed out at t showing picture k started its loop at t - k/30, plus however late it
  // came out. On a seamless loop those starts lie exactly one second apart in media time; a gap
  // at the loop point pushes every later start further back. Lateness only ever adds, so the
  // least of each second's starts shows the timeline, however busy the machine.
  const auto loopStart = [](const Received& r) { return r.atNs / 1e9 - pictureNumber(r.bar) / 30.0; };
  const double firstStart = loopStart(frames.front());
  std::map<int, double> earliestStartByLoop;  // residual against a one-second grid, per loop
  std::set<std::pair<int, int>> shown;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].width, 1280);
    EXPECT_EQ(frames[i].height, 720);
    const double start = loopStart(frames[i]) - firstStart;
    const int loop = static_cast<int>(std::lround(start));
    const double residual = start - loop;
    auto [it, added] = earliestStartByLoop.emplace(loop, residual);
    if (!added) it->second = std::min(it->second, residual);
    EXPECT_TRUE(shown.insert({loop, pictureNumber(frames[i].bar)}).second)
        << "picture " << pictureNumber(frames[i].bar) << " handed out twice: at most one frame per new picture";
  }
  ASSERT_GE(earliestStartByLoop.rbegin()->first, 3) << "fewer than three loop points passed";
  const double firstLoop = earliestStartByLoop.begin()->second;
  const double lastLoop = earliestStartByLoop.rbegin()->second;
  EXPECT_LT(lastLoop - firstLoop, 0.05) << "after " << earliestStartByLoop.rbegin()->first
                                        << " loop points the pictures run late: the loop point adds a gap";
  // A loop that runs early (a pass one picture short, a picture dropped at the loop point) moves
  // every later start forward by a whole picture per pass; lateness never does that.
  EXPECT_GT(lastLoop - firstLoop, -0.025) << "after " << earliestStartByLoop.rbegin()->first
                                          << " loop points the pictures run early: the loop point loses time";
}

TEST(LoopPlayerTest, ScalesAMovieOfAnotherSizeTo1280By720) {
  TempFolder dir;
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
  TempFolder dir;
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

// A FIFO never yields a picture and never holds anyone up: it is refused for not being a
// regular file (opening it would wait for a writer for ever), and the player says so.
TEST(LoopPlayerTest, AFifoIsRefusedInWordsAndNothingWaitsForIt) {
  TempFolder dir;
  const std::string path = dir.file("fifo.mov");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  QElapsedTimer clock;
  clock.start();
  int frames = 0;
  QString reason;
  {
    LoopPlayer player(QString::fromStdString(path));
    QObject::connect(&player, &LoopPlayer::frameReady, [&](const media::Frame&) { ++frames; });
    QObject::connect(&player, &LoopPlayer::cannotPlay, [&](const QString& why) { reason = why; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reason.isEmpty(); }, 3000));
    player.stop();
  }
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(reason, "not a regular file");
  EXPECT_LT(clock.elapsed(), 3000);
}

// A movie that cannot be read says so once, in words.
TEST(LoopPlayerTest, AMovieItCannotReadSaysSoOnce) {
  TempFolder dir;
  const std::string path = dir.file("text.mov");
  std::ofstream(path) << "not a movie";
  QStringList reasons;
  LoopPlayer player(QString::fromStdString(path));
    QObject::connect(&player, &LoopPlayer::cannotPlay, [&](const QString& why) { reasons << why; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reasons.isEmpty(); }, 3000));
  QTest::qWait(100);
  EXPECT_EQ(reasons, QStringList{"not a readable movie with video"});
}

// A still picture used as a loop is decoded once and handed out once: it stays on air without
// costing anything more.
TEST(LoopPlayerTest, AOnePictureMovieIsHandedOutOnce) {
  TempFolder dir;
  const std::string path = dir.file("still.mov");
  QImage picture(1920, 1080, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  ASSERT_TRUE(picture.save(QString::fromStdString(path), "PNG"));
  const auto frames = play(QString::fromStdString(path), 1500);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width, 1280);
  EXPECT_EQ(frames[0].height, 720);
}

TEST(LoopPlayerTest, StopThenATickHandsOutNothing) {
  TempFolder dir;
  const std::string path = dir.file("stop.mov");
  ASSERT_TRUE(tamberlo::testing::writePatternMovie(path, 10, 30, 1));
  int count = 0;
  LoopPlayer player(QString::fromStdString(path));
  QObject::connect(&player, &LoopPlayer::frameReady, [&](const media::Frame&) { ++count; });
  QTest::qWait(400);
  EXPECT_GT(count, 0);
  player.stop();
  const int atStop = count;
  QTest::qWait(200);
  EXPECT_EQ(count, atStop);
  player.stop();  // a second stop is harmless
}

TEST(LoopPlayerTest, DestroyingThePlayerStopsIt) {
  TempFolder dir;
  const std::string path = dir.file("destroy.mov");
  ASSERT_TRUE(tamberlo::testing::writePatternMovie(path, 10, 30, 1));
  int count = 0;
  {
    LoopPlayer player(QString::fromStdString(path));
    QObject::connect(&player, &LoopPlayer::frameReady, [&](const media::Frame&) { ++count; });
    QTest::qWait(300);
  }
  const int atRelease = count;
  EXPECT_GT(atRelease, 0);
  QTest::qWait(150);
  EXPECT_EQ(count, atRelease);
}

}  // namespace
}  // namespace tamberlo::stage
