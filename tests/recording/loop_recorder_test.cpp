// The loop recorder end to end: the synthetic pattern camera (real timestamps, moving bar) for the
// movie itself, and a scripted camera for spacing, stalls, refusals and camera choice.
#include "app/recording/loop_recorder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "movie_probe.h"
#include "platform/capture/device_discovery.h"
#include "platform/capture/test_pattern.h"
#include "recorder_test_support.h"
#include "scripted_camera.h"
#include "shared/camera_identity.h"
#include "tests/support/small_filesystem.h"

using namespace tamberlo;
using recording::LoopRecorder;
using recording::Recording;
using State = recording::RecorderState;
using namespace recording::testing;

namespace {

// The row of the pattern where only the moving bar is bright.
constexpr int kBarRow = 400;
// The bar's travel before it comes round again (capture/test_pattern.cpp).
constexpr int kBarTravel = 1280 + capture::kTestPatternBarWidth;

int barStep(int from, int to) { return ((to - from) % kBarTravel + kBarTravel) % kBarTravel; }

std::optional<int> barInImage(const QImage& image) {
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  return barLeftEdge(grey.constScanLine(kBarRow), grey.width());
}

struct LoopResult {
  int calls = 0;
  std::optional<Recording> recording;
};

LoopRecorder::Completion collect(LoopResult& result) {
  return [&result](std::optional<Recording> recording) {
    ++result.calls;
    result.recording = std::move(recording);
  };
}

struct StillResult {
  int calls = 0;
  std::optional<QImage> image;
};

LoopRecorder::StillCompletion collect(StillResult& result) {
  return [&result](std::optional<QImage> image) {
    ++result.calls;
    result.image = std::move(image);
  };
}

class LoopRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString moviePath(const QString& name = "loop.mov") const { return dir.filePath(name); }

  static std::shared_ptr<ScriptedCamera> oneCamera(ScriptedCamera::Options options = {}) {
    return std::make_shared<ScriptedCamera>(std::vector{ScriptedCamera::device("cam-a", "Camera A")}, options);
  }

  QTemporaryDir dir;
};

TEST_F(LoopRecorderTest, TwoSecondLoopFromThePatternCameraIsAQuickTimeMovieWithItsPoster) {
  qputenv("TAMBERLO_TEST_CAMERA", "pattern");
  const QString movie = moviePath();
  {
    QFile stale(movie);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("not a movie");
  }
  LoopRecorder recorder;
  recorder.setCountdownStep(kQuickCountdownStep);
  StateLog states(recorder);
  LoopLog log;
  LoopResult result;
  recorder.record(QString::fromUtf8(capture::kTestPatternID), 2, movie, collect(result));
  EXPECT_EQ(recorder.status().english(), "Recording from " + QString::fromUtf8(capture::kTestPatternName));
  ASSERT_TRUE(waitFor([&] { return result.calls > 0; }, kJobTimeoutMs));

  const std::vector<State> expected{State::startingIn(3), State::startingIn(2), State::startingIn(1),
                                    State::recording(2),  State::recording(1),  State::finishing(),
                                    State::idle()};
  EXPECT_EQ(states.states(), expected) << states.text();
  EXPECT_EQ(recorder.status().english(), "") << "a saved loop leaves no status";
  EXPECT_TRUE(log.errors().empty());
  ASSERT_TRUE(result.recording);
  EXPECT_EQ(result.recording->movie, movie);
  EXPECT_EQ(result.recording->poster.size(), QSize(1280, 720));

  // The stale file was replaced by a QuickTime movie of one H.264 track.
  const auto info = probeMovie(movie);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->formatName.contains("mov")) << info->formatName.toStdString();
  EXPECT_EQ(info->majorBrand, "qt");
  EXPECT_EQ(info->videoStreams, 1);
  EXPECT_EQ(info->otherStreams, 0);
  EXPECT_EQ(info->codec, "h264");
  EXPECT_EQ(info->width, 1280);
  EXPECT_EQ(info->height, 720);
  // About 2 − 0.5 + 1/30 s (a busy machine loses camera frames, which may shorten it; the exact
  // length is checked with the scripted camera below), and exactly one frame duration past the
  // last frame, with the first middle frame at movie time zero.
  EXPECT_NEAR(info->duration, 2 - 0.5 + 1.0 / 30, 0.5);
  const std::vector<double> times = framePresentationTimes(movie);
  ASSERT_GE(times.size(), 2u);
  EXPECT_EQ(times.front(), 0.0);
  EXPECT_NEAR(info->duration, times.back() + 1.0 / 30, 0.002);

  // The poster is the movie's first frame (the first middle frame), not its second.
  const auto rows = decodeGreyRows(movie, kBarRow, 1);
  ASSERT_EQ(rows.size(), times.size());
  const auto posterBar = barInImage(result.recording->poster);
  const auto firstBar = barLeftEdge(rows[0].data(), 1280);
  const auto secondBar = barLeftEdge(rows[1].data(), 1280);
  ASSERT_TRUE(posterBar && firstBar && secondBar);
  EXPECT_NEAR(*posterBar, *firstBar, 2);
  EXPECT_GT(std::abs(*posterBar - *secondBar), 8);
}

// A camera that loses no frame and stamps them exactly, with the pattern's moving bar: where the
// bar stands in each movie frame tells which camera frame it shows.
TEST_F(LoopRecorderTest, LoopEndsOneCameraFrameBeforeItStarts) {
  auto camera = oneCamera();
  LoopRecorder recorder(camera);
  recorder.setCountdownStep(kQuickCountdownStep);
  LoopResult result;
  recorder.record("", 2, moviePath(), collect(result));
  ASSERT_TRUE(waitFor([&] { return result.calls > 0; }, kJobTimeoutMs));
  ASSERT_TRUE(result.recording) << recorder.status().english().toStdString();

  const recording::LoopStatistics& statistics = recorder.lastLoopStatistics();
  SCOPED_TRACE(::testing::Message() << "offered " << statistics.framesOffered << ", head " << statistics.headFrames
                                    << ", middle " << statistics.middleWritten << " of " << statistics.middleFrames
                                    << ", tail " << statistics.tailFrames << ", blended " << statistics.blendedWritten);
  EXPECT_EQ(statistics.framesSpaced, 0) << "30 frames per second lose nothing to spacing";
  // Frames 1/30 s apart, rounded to the microsecond: k = 0 … 15 fall in the first half second,
  // 46 … 60 in the last, and frame 61 ends the loop.
  EXPECT_EQ(statistics.headFrames, 16);
  EXPECT_EQ(statistics.tailFrames, 15);
  const auto info = probeMovie(moviePath());
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->duration, (60 - 16) * 0.033333 + 1.0 / 30, 0.002);
  const auto rows = decodeGreyRows(moviePath(), kBarRow, 1);
  // Middle frames may be lost to an encoder that falls behind on a busy machine; the tail frames
  // wait for it.
  const int middle = statistics.middleWritten;
  ASSERT_GE(middle, 3);
  ASSERT_EQ(statistics.blendedWritten, statistics.tailFrames);
  ASSERT_EQ(static_cast<int>(rows.size()), middle + statistics.blendedWritten);
  std::vector<int> bars;
  for (const auto& row : rows) bars.push_back(barLeftEdge(row.data(), 1280).value_or(-capture::kTestPatternBarWidth));

  // Neighbouring middle frames: the bar moves 16 pixels per camera frame.
  int smallestStep = kBarTravel;
  for (int i = 0; i + 1 < middle; ++i) {
    const int step = barStep(bars[i], bars[i + 1]);
    EXPECT_EQ(step % 16, 0) << step;
    smallestStep = std::min(smallestStep, step);
  }
  EXPECT_EQ(smallestStep, 16);
  // The seam: from the last frame (the last head frame) back to the first (the first middle
  // frame) the bar moves by exactly that step, not by the second and a half between them.
  EXPECT_EQ(barStep(bars.back(), bars.front()), 16);
}

TEST_F(LoopRecorderTest, OneSecondLoopIsTooShort) {
  auto camera = oneCamera();
  LoopRecorder recorder(camera);
  recorder.setCountdownStep(kQuickCountdownStep);
  LoopLog log;
  LoopResult result;
  recorder.record("", 1, moviePath(), collect(result));
  ASSERT_TRUE(waitFor([&] { return result.calls > 0; }, kJobTimeoutMs));
  EXPECT_FALSE(result.recording);
  EXPECT_EQ(recorder.status().english(), "The recording was too short");
  EXPECT_TRUE(recorder.state().isIdle());
  EXPECT_EQ(log.errors(), std::vector<std::string>{"loop failed: The recording was too short"});
  QTest::qWait(200);
  EXPECT_EQ(result.calls, 1);
}

TEST_F(LoopRecorderTest, FramesTwentyMillisecondsApartLoseEverySecondOne) {
  ScriptedCamera::Options fiftyPerSecond;
  fiftyPerSecond.frameInterval = 0.020;
  auto camera = oneCamera(fiftyPerSecond);
  LoopRecorder recorder(camera);
  recorder.setCountdownStep(kQuickCountdownStep);
  LoopResult result;
  recorder.record("", 2, moviePath(), collect(result));
  ASSERT_TRUE(waitFor([&] { return result.calls > 0; }, kJobTimeoutMs));
  ASSERT_TRUE(result.recording) << recorder.status().english().toStdString();

  const recording::LoopStatistics& statistics = recorder.lastLoopStatistics();
  // The end frame is kept too; every dropped frame lies between two kept ones.
  const int kept = statistics.framesOffered - statistics.framesSpaced;
  EXPECT_GE(statistics.framesOffered, 99);
  EXPECT_LE(std::abs(statistics.framesSpaced - kept), 1) << statistics.framesOffered << " offered";

  // Written frames are 40 ms apart, never 20.
  const std::vector<double> times = framePresentationTimes(moviePath());
  ASSERT_GE(times.size(), 5u);
  for (size_t i = 1; i < times.size(); ++i) {
    SCOPED_TRACE(i);
    const double gap = times[i] - times[i - 1];
    EXPECT_NEAR(gap / 0.040, std::round(gap / 0.040), 0.05) << gap;
    EXPECT_GE(gap, 0.039);
  }
}

// A loop or still whose result could not be stored is refused at once: no countdown, no camera
// opened, no callback, nothing left in the folders, and the status says why.
TEST_F(LoopRecorderTest, AJobThatCannotBeStoredIsRefusedBeforeItsCountdown) {
  tamberlo::testing::SmallFilesystem disk(256 * 1024);
  if (disk.path().empty()) GTEST_SKIP() << disk.unavailable();
  const QString full = QString::fromStdString(disk.path());
  ASSERT_TRUE(disk.fill());
  const QString missing = dir.filePath("no-such-folder");
  const struct {
    const char* what;
    bool still;
    QString movieFolder;
    QString stillFolder;
    const char* status;
  } cases[] = {
      {"a loop into a missing folder", false, missing, {}, "Cannot store the loop: the folder is missing"},
      {"a loop onto a full disk", false, full, {}, "Cannot store the loop: the disk is full"},
      {"a loop whose poster has a full disk", false, dir.path(), full, "Cannot store the loop: the disk is full"},
      {"a still onto a full disk", true, dir.path(), full, "Cannot store the still: the disk is full"},
      {"a still into a missing folder", true, dir.path(), missing, "Cannot store the still: the folder is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto camera = oneCamera();
    LoopRecorder recorder(camera);
    recorder.setCountdownStep(kQuickCountdownStep);
    recorder.setStillFolder(c.stillFolder);
    StateLog states(recorder);
    LoopLog log;
    LoopResult loop;
    StillResult still;
    if (c.still) {
      recorder.grabStill("", collect(still));
    } else {
      recorder.record("", 2, c.movieFolder + "/loop.mov", collect(loop));
    }
    EXPECT_EQ(recorder.status().english(), QString::fromUtf8(c.status));
    EXPECT_TRUE(recorder.state().isIdle());
    QTest::qWait(50);  // whatever was posted has run
    EXPECT_TRUE(states.states().empty()) << states.text();
    EXPECT_EQ(loop.calls + still.calls, 0) << "a request that is not accepted calls nothing back";
    EXPECT_EQ(camera->openedID(), "") << "no camera is opened for it";
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0].rfind(c.status, 0), 0u) << log.errors()[0];
    EXPECT_EQ(QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({".filler"}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  }
  // With room again, the same job runs.
  disk.release();
  auto camera = oneCamera();
  LoopRecorder recorder(camera);
  recorder.setCountdownStep(kQuickCountdownStep);
  recorder.setStillFolder(full);
  StillResult still;
  recorder.grabStill("", collect(still));
  EXPECT_EQ(recorder.status().english(), "Still from Camera A");
  ASSERT_TRUE(waitFor([&] { return still.calls > 0; }, kJobTimeoutMs));
  EXPECT_TRUE(still.image);
}

// Root may write anywhere, so a folder without write permission is tried as a user that is not.
TEST_F(LoopRecorderTest, AFolderWithoutWritePermissionRefusesTheJob) {
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QString locked = dir.filePath("locked");
  ASSERT_TRUE(QDir().mkpath(locked));
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
  auto camera = oneCamera();
  LoopRecorder recorder(camera);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    recorder.record("", 2, locked + "/loop.mov", [](std::optional<Recording>) {});
    if (!recorder.state().isIdle()) ::_exit(1);
    ::_exit(recorder.status().english() == "Cannot store the loop: there is no permission to write there" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: counted down anyway, 2: another status, 3: could not give up root";
  EXPECT_TRUE(QDir(locked).isEmpty());
}

// However a loop fails once its movie file exists, the file goes with it.
TEST_F(LoopRecorderTest, AFailedLoopLeavesNoFile) {
  tamberlo::testing::SmallFilesystem disk(2 * 1024 * 1024);
  if (disk.path().empty()) GTEST_SKIP() << disk.unavailable();
  const struct {
    const char* what;
    QString movie;
    std::function<void(ScriptedCamera&)> onRecording;  // at recording(1), the movie under way
    const char* status;                                  // what the status starts with
  } cases[] = {
      {"the camera stops", moviePath("stopped.mov"), [](ScriptedCamera& camera) { camera.stopSending(); },
       "The camera stopped sending video"},
      {"the disk fills", QString::fromStdString(disk.file("full.mov")), [&](ScriptedCamera&) { ASSERT_TRUE(disk.fill()); },
       "Could not save the loop: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto camera = oneCamera();
    LoopRecorder recorder(camera);
    recorder.setCountdownStep(kQuickCountdownStep);
    bool existed = false;
    QObject::connect(&recorder, &LoopRecorder::stateChanged, [&] {
      if (recorder.state() != State::recording(1)) return;
      existed = QFile::exists(c.movie);
      c.onRecording(*camera);
    });
    LoopResult result;
    recorder.record("", 2, c.movie, collect(result));
    ASSERT_TRUE(waitFor([&] { return result.calls > 0; }, kJobTimeoutMs));
    EXPECT_FALSE(result.recording);
    EXPECT_TRUE(recorder.status().english().startsWith(QString::fromUtf8(c.status))) << recorder.status().english().toStdString();
    EXPECT_TRUE(existed) << "the movie was under way when it failed";
    EXPECT_FALSE(QFile::exists(c.movie));
  }
  EXPECT_EQ(QDir(QString::fromStdString(disk.path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({".filler"}));
}

TEST_F(LoopRecorderTest, CameraThatStopsSendingFailsTheLoopThreeSecondsAfterItsLength) {
  auto camera = oneCamera();
  LoopRecorder recorder(camera);
  recorder.setCountdownStep(kQuickCountdownStep);
  StateLog states(recorder);
  QObject::connect(&recorder, &LoopRecorder::stateChanged, [&] {
    if (recorder.state() == State::recording(1)) camera->stopSending();
  });
  LoopLog log;
  LoopResult result;
  recorder.record("", 1, moviePath(), collect(result));
  ASSERT_TRUE(waitFor([&] { return result.calls > 0; }, kJobTimeoutMs));
  EXPECT_FALSE(result.recording);
  EXPECT_EQ(recorder.status().english(), "The camera stopped sending video");
  EXPECT_EQ(log.errors(), std::vector<std::string>{"loop failed: The camera stopped sending video"});
  // N + 3 seconds after recording began, N = 1: never sooner. A loaded machine runs timers late,
  // so the upper bound only catches a deadline that is wrong, not one that is a little late.
  const qint64 failedAfter = states.timeOf(State::idle()) - states.timeOf(State::recording(1));
  EXPECT_GE(failedAfter, 3900);
  EXPECT_LE(failedAfter, 3900 + 10000);
  EXPECT_EQ(states.states().back(), State::idle());
  EXPECT_NE(states.timeOf(State::finishing()), -1) << states.text();
}

TEST_F(LoopRecorderTest, CameraThatStopsSendingFailsTheStillTwoSecondsAfterTheCountdown) {
  auto camera = oneCamera();
  LoopRecorder recorder(camera);
  recorder.setCountdownStep(kQuickCountdownStep);
  StateLog states(recorder);
  QObject::connect(&recorder, &LoopRecorder::stateChanged, [&] {
    if (recorder.state() == State::finishing()) camera->stopSending();
  });
  LoopLog log;
  StillResult result;
  recorder.grabStill("", collect(result));
  ASSERT_TRUE(waitFor([&] { return result.calls > 0; }, kJobTimeoutMs));
  EXPECT_FALSE(result.image);
  EXPECT_EQ(recorder.status().english(), "The camera stopped sending video");
  EXPECT_EQ(log.errors(), std::vector<std::string>{"still failed: The camera stopped sending video"});
  const qint64 failedAfter = states.timeOf(State::idle()) - states.timeOf(State::finishing());
  EXPECT_GE(failedAfter, 1950);
  EXPECT_LE(failedAfter, 1950 + 10000) << "a deadline that is wrong, not one a busy machine ran late";
}

// The one job here that counts down at people's pace, so a fault in the real timer shows.
TEST_F(LoopRecorderTest, StillIsTheFirstFrameAfterTheCountdown) {
  auto camera = oneCamera();
  LoopRecorder recorder(camera);
  StateLog states(recorder);
  int64_t deliveredBeforeFinishing = -2;
  QObject::connect(&recorder, &LoopRecorder::stateChanged, [&] {
    if (recorder.state() == State::finishing()) deliveredBeforeFinishing = camera->lastDelivered();
  });
  StillResult result;
  recorder.grabStill("", collect(result));
  EXPECT_EQ(recorder.status().english(), "Still from Camera A");
  ASSERT_TRUE(waitFor([&] { return result.calls > 0; }, kJobTimeoutMs));
  ASSERT_TRUE(result.image);
  EXPECT_EQ(result.image->size(), QSize(1280, 720));
  EXPECT_EQ(recorder.status().english(), "");
  const std::vector<State> expected{State::stillIn(3), State::stillIn(2), State::stillIn(1), State::finishing(),
                                    State::idle()};
  EXPECT_EQ(states.states(), expected) << states.text();
  // The real countdown, a second a step: the other tests shorten it. Timers never fire early; a
  // busy machine may run them late.
  EXPECT_GE(states.timeOf(State::stillIn(2)) - states.timeOf(State::stillIn(3)), 990);
  EXPECT_GE(states.timeOf(State::stillIn(1)) - states.timeOf(State::stillIn(2)), 990);
  EXPECT_GE(states.timeOf(State::finishing()) - states.timeOf(State::stillIn(1)), 990);
  EXPECT_LE(states.timeOf(State::finishing()) - states.timeOf(State::stillIn(3)), 3000 + 10000);
  // About three seconds of countdown frames went by unused.
  ASSERT_GE(deliveredBeforeFinishing, 60);
  // Not a countdown frame; and one that came about when the countdown ended, not seconds later
  // (the camera sends 30 a second: ten seconds' worth only a wrong choice of frame explains).
  const int still = ScriptedCamera::frameNumberOf(*result.image);
  EXPECT_GT(still, deliveredBeforeFinishing);
  EXPECT_LE(still, deliveredBeforeFinishing + 300);
}

TEST_F(LoopRecorderTest, BusyRecorderIgnoresRequestsAndNeverCallsTheirCallbacks) {
  for (const bool stillFirst : {true, false}) {
    SCOPED_TRACE(stillFirst ? "record during a still" : "grabStill during a loop");
    auto camera = oneCamera();
    LoopRecorder recorder(camera);
    recorder.setCountdownStep(kQuickCountdownStep);
    LoopResult loop;
    StillResult still;
    int ignoredCalls = 0;
    if (stillFirst) {
      recorder.grabStill("", collect(still));
      recorder.record("", 2, moviePath(), [&](std::optional<Recording>) { ++ignoredCalls; });
      EXPECT_EQ(recorder.state(), State::stillIn(3));
      EXPECT_EQ(recorder.status().english(), "Still from Camera A");
    } else {
      recorder.record("", 1, moviePath(), collect(loop));
      recorder.grabStill("", [&](std::optional<QImage>) { ++ignoredCalls; });
      EXPECT_EQ(recorder.state(), State::startingIn(3));
      EXPECT_EQ(recorder.status().english(), "Recording from Camera A");
    }
    // The job that was accepted runs to its end; then a little longer for stray callbacks.
    ASSERT_TRUE(waitFor([&] { return still.calls + loop.calls > 0; }, kJobTimeoutMs));
    QTest::qWait(300);
    EXPECT_EQ(still.calls + loop.calls, 1);
    EXPECT_EQ(ignoredCalls, 0);
    if (stillFirst) {
      EXPECT_TRUE(still.image);
    }
  }
}

TEST_F(LoopRecorderTest, NoCameraLeavesTheRecorderIdleWithoutCallingBack) {
  for (const bool still : {false, true}) {
    SCOPED_TRACE(still ? "grabStill" : "record");
    auto camera = std::make_shared<ScriptedCamera>(std::vector{
        ScriptedCamera::device(camera::kDeviceID, "Tamberlo")});  // only our own camera
    LoopRecorder recorder(camera);
    StateLog states(recorder);
    int calls = 0;
    if (still)
      recorder.grabStill("", [&](std::optional<QImage>) { ++calls; });
    else
      recorder.record("", 2, moviePath(), [&](std::optional<Recording>) { ++calls; });
    EXPECT_EQ(recorder.status().english(), "No camera found");
    EXPECT_TRUE(recorder.state().isIdle());
    QTest::qWait(300);
    EXPECT_TRUE(states.states().empty());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(camera->openedID(), "");
  }
}

TEST_F(LoopRecorderTest, CameraThatCannotBeOpenedEndsTheJobAtOnce) {
  for (const bool still : {false, true}) {
    SCOPED_TRACE(still ? "grabStill" : "record");
    ScriptedCamera::Options refuses;
    refuses.failOpen = true;
    LoopRecorder recorder(oneCamera(refuses));
    StateLog states(recorder);
    LoopLog log;
    int calls = 0;
    bool present = true;
    if (still)
      recorder.grabStill("", [&](std::optional<QImage> image) { ++calls, present = image.has_value(); });
    else
      recorder.record("", 2, moviePath(), [&](std::optional<Recording> r) { ++calls, present = r.has_value(); });
    ASSERT_TRUE(waitFor([&] { return calls > 0; }, kJobTimeoutMs));
    EXPECT_FALSE(present);
    EXPECT_EQ(recorder.status().english(), "Could not open Camera A");
    const State first = still ? State::stillIn(3) : State::startingIn(3);
    EXPECT_EQ(states.states(), (std::vector<State>{first, State::idle()}));
    EXPECT_EQ(log.errors(), std::vector<std::string>{std::string(still ? "still" : "loop") +
                                                     " failed: Could not open Camera A"});
  }
}

TEST_F(LoopRecorderTest, ChoosesTheStoredCameraElseTheFirstAndNeverItsOwn) {
  const std::vector<capture::CaptureDeviceRef> devices{
      ScriptedCamera::device(QString::fromUtf8(camera::kDeviceID).toLower().toStdString(), "Tamberlo"),
      ScriptedCamera::device("cam-a", "Camera A"), ScriptedCamera::device(camera::kDeviceID, "Tamberlo"),
      ScriptedCamera::device("cam-b", "Camera B")};
  {
    LoopRecorder recorder(std::make_shared<ScriptedCamera>(devices));
    recorder.refreshCameras();
    ASSERT_EQ(recorder.cameras().size(), 2);
    EXPECT_EQ(recorder.cameras()[0]->uniqueID(), "cam-a");
    EXPECT_EQ(recorder.cameras()[1]->uniqueID(), "cam-b");
    // The views read them as Qt properties.
    EXPECT_EQ(recorder.property("cameras").value<recording::CameraList>(), recorder.cameras());
    EXPECT_EQ(recorder.property("state").value<State>(), State::idle());
    EXPECT_EQ(recorder.property("status").toString(), "");
  }
  struct Case {
    const char* stored;
    const char* chosen;
  };
  const Case cases[] = {{"", "cam-a"},        {"cam-b", "cam-b"}, {"CAM-B", "cam-a"},
                        {"unplugged", "cam-a"}, {camera::kDeviceID, "cam-a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto camera = std::make_shared<ScriptedCamera>(devices);
    // The recorder is released in the middle of its countdown, which must be harmless.
    LoopRecorder recorder(camera);
    recorder.grabStill(QString::fromUtf8(c.stored), [](std::optional<QImage>) {});
    EXPECT_EQ(recorder.status().english(), std::string(c.chosen) == "cam-a" ? "Still from Camera A" : "Still from Camera B");
    ASSERT_TRUE(waitFor([&] { return !camera->openedID().empty(); }, kJobTimeoutMs));
    EXPECT_EQ(camera->openedID(), c.chosen);
  }
}

TEST_F(LoopRecorderTest, CamerasFollowPluggingAndUnplugging) {
  const auto a = ScriptedCamera::device("cam-a", "Camera A");
  const auto b = ScriptedCamera::device("cam-b", "Camera B");
  auto camera = std::make_shared<ScriptedCamera>(std::vector{a});
  LoopRecorder recorder(camera);
  recorder.setCountdownStep(kQuickCountdownStep);
  QSignalSpy changed(&recorder, &LoopRecorder::camerasChanged);
  const auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& device : recorder.cameras()) out.push_back(device->uniqueID());
    return out;
  };
  EXPECT_EQ(ids(), std::vector<std::string>{"cam-a"}) << "listed from the start";
  StillResult first;
  recorder.grabStill("", collect(first));
  ASSERT_TRUE(waitFor([&] { return first.calls > 0; }, kJobTimeoutMs));

  // Plugged in after the first job: listed, and the remembered camera is found.
  camera->setDevices({a, b});
  EXPECT_EQ(ids(), (std::vector<std::string>{"cam-a", "cam-b"}));
  EXPECT_EQ(changed.count(), 1);
  StillResult second;
  recorder.grabStill("cam-b", collect(second));
  EXPECT_EQ(recorder.status().english(), "Still from Camera B");
  ASSERT_TRUE(waitFor([&] { return second.calls > 0; }, kJobTimeoutMs));

  // Unplugged: gone from the list, so the next job goes to the camera that is there.
  camera->setDevices({b});
  EXPECT_EQ(ids(), std::vector<std::string>{"cam-b"});
  StillResult third;
  recorder.grabStill("cam-a", collect(third));
  EXPECT_EQ(recorder.status().english(), "Still from Camera B");
  ASSERT_TRUE(waitFor([&] { return third.calls > 0; }, kJobTimeoutMs));
  EXPECT_EQ(camera->openedID(), "cam-b");

  // A discovery that finds the same cameras announces nothing.
  camera->setDevices({b});
  EXPECT_EQ(changed.count(), 2);
}

// The system's backend over a folder of stand-in device nodes: the same watching, settling and
// discovery as over /dev, with a probe that answers for each file as a driver would.
TEST_F(LoopRecorderTest, SystemCamerasFollowTheDeviceFolder) {
  capture::DiscoveryEnvironment environment;
  environment.devDir = dir.filePath("dev").toStdString();
  environment.byIdDir = environment.devDir + "/v4l/by-id";
  environment.byPathDir = environment.devDir + "/v4l/by-path";
  environment.sysfsDir = dir.filePath("sys").toStdString();
  environment.testCamera = "pattern";
  environment.probe = [](const std::string& node) -> std::optional<capture::V4l2Capabilities> {
    std::ifstream in(node);
    std::string card;
    if (!std::getline(in, card)) return std::nullopt;
    return capture::V4l2Capabilities{"uvcvideo", card, "usb-" + card, true};
  };
  ASSERT_TRUE(QDir().mkpath(dir.filePath("dev")));
  LoopRecorder recorder(recording::systemCaptureBackend(environment));
  recorder.setCountdownStep(kQuickCountdownStep);
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& device : recorder.cameras()) out.push_back(device->localizedName());
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(), Names{capture::kTestPatternName});

  std::ofstream(environment.devDir + "/video0") << "Desk Camera\n";
  std::ofstream(environment.devDir + "/tty0") << "not a camera\n";
  EXPECT_TRUE(waitFor([&] { return names().size() == 2; }, 10000));
  EXPECT_EQ(names(), (Names{capture::kTestPatternName, "Desk Camera"}));

  // A node that becomes a camera only once udev has set it up (here: once it says what it is).
  std::ofstream(environment.devDir + "/video2");
  QTest::qWait(500);
  EXPECT_EQ(names().size(), 2u);
  std::ofstream(environment.devDir + "/video2") << "Document Camera\n";
  QFile::setPermissions(QString::fromStdString(environment.devDir + "/video2"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
  EXPECT_TRUE(waitFor([&] { return names().size() == 3; }, 10000));

  QFile::remove(QString::fromStdString(environment.devDir + "/video0"));
  EXPECT_TRUE(waitFor([&] { return names() == Names{capture::kTestPatternName, "Document Camera"}; }, 10000));

  // The synthetic camera still records.
  StillResult still;
  recorder.grabStill(capture::kTestPatternID, collect(still));
  ASSERT_TRUE(waitFor([&] { return still.calls > 0; }, kJobTimeoutMs));
  EXPECT_TRUE(still.image);
}

}  // namespace
