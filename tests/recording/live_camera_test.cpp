// The live camera and the one open device it shares with the recorder: a camera in a stand-in
// device folder (unplugged and plugged back in by removing and making its node, watched by the
// real device monitor), a camera another program holds, and a loop and a still recorded from the
// synthetic pattern camera while it is live.
#include "app/recording/live_camera.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <pthread.h>

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <cstring>

#include "app/library/card_library.h"
#include "app/recording/loop_recorder.h"
#include "app/recording/shared_capture_backend.h"
#include "app/render/frame_renderer.h"
#include "app/stage/stage.h"
#include "platform/capture/device_discovery.h"
#include "platform/settings/settings.h"
#include "recorder_test_support.h"
#include "scripted_camera.h"
#include "tests/support/stand_in_cameras.h"
#include "tests/support/frame_sinks.h"

using namespace tamberlo;
using namespace tamberlo::recording;
using recording::testing::kJobTimeoutMs;
using recording::testing::kQuickCountdownStep;
using recording::testing::ScriptedCamera;

namespace {

// An upper bound, not a delay: qWaitFor returns as soon as its condition holds, so only a failing
// wait takes the full 20 seconds. The slow reader further down uses it too, to let go by itself
// when its test ends early.
constexpr int kWaitMs = 20000;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Judges the frame by one pixel, 20 rows down and 20 across at 4 bytes a pixel. Its first three
// bytes may be up to 7 off 0xC0 (192), so 185 to 199 passes; the fourth is not looked at.
bool isPattern(const media::Frame& frame) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const uint8_t* p = lock.data() + frame->bytesPerRow() * 20 + 20 * 4;
  return std::abs(p[0] - 0xC0) < 8 && std::abs(p[1] - 0xC0) < 8 && std::abs(p[2] - 0xC0) < 8;
}

// The scripted camera's dark grey background.
bool isScripted(const media::Frame& frame) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const uint8_t* p = lock.data() + frame->bytesPerRow() * 20 + 20 * 4;
  return p[0] == 0x30 && p[1] == 0x30 && p[2] == 0x30;
}

// Compares row by row because the two buffers may differ in bytesPerRow; only width * 4 bytes of a
// row count, so padding after them is ignored. The size is taken from a, so b must be at least as
// large: here both are 1280 by 720.
bool samePixels(const media::Frame& a, const media::Frame& b) {
  media::PixelBufferLock la(a, media::kLockReadOnly), lb(b, media::kLockReadOnly);
  for (int y = 0; y < a->height(); ++y)
    if (std::memcmp(la.data() + y * a->bytesPerRow(), lb.data() + y * b->bytesPerRow(), a->width() * 4) != 0)
      return false;
  return true;
}

using StandInCameras = tamberlo::testing::StandInCameras;

class LiveCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Made here because plug() only creates files, and opening a file for writing does not create
    // its folder.
    ASSERT_TRUE(QDir(dir.path()).mkpath("dev"));
    qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8());
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
  }

  // Plugging in makes an empty file, unplugging removes it, and removing one that is not there
  // fails. A failed ASSERT here only leaves plug(), so the test itself runs on with the failure
  // recorded.
  void plug(bool in, const char* name = "video0") {
    const QString node = dir.filePath(QString("dev/") + name);
    if (in) {
      QFile file(node);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    } else {
      ASSERT_TRUE(QFile::remove(node));
    }
  }

  QTemporaryDir dir;
};

TEST_F(LiveCameraTest, AnUnpluggedCameraShowsCameraUnavailableAndComesBackWhenPluggedIn) {
  plug(true);
  auto standIn = std::make_shared<StandInCameras>(dir.filePath("dev"));
  auto cameras = std::make_shared<SharedCaptureBackend>(standIn);
  LoopRecorder recorder(cameras);
  LiveCamera camera(cameras, recorder);
  library::CardLibrary library(QList<library::Starter>{});
  // Declared before the sink and the stage, so it outlives both, since the sink's lambda writes to
  // it by reference. There is no lock: this relies on frames reaching the sink on the test's
  // thread, while qWaitFor runs the event loop.
  std::vector<media::Frame> out;
  test::FunctionSink sink([&](const media::Frame& f) { out.push_back(f); });
  stage::Stage stage(library, "video", &sink, QSizeF(1280, 720));
  stage.attachCamera(camera);
  stage.setDraft(render::liveCameraContent());
  stage.take(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !out.empty() && isPattern(out.back()); }, kWaitMs))
      << camera.status().english().toStdString();
  EXPECT_EQ(camera.status().english(), "Live from Desk Camera");

  plug(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera.state() == LiveCamera::State::unavailable; }, kWaitMs));
  EXPECT_TRUE(camera.status().english().startsWith("Desk Camera ")) << camera.status().english().toStdString();
  // On air the picture does not freeze: the caption card "Camera unavailable" goes out.
  const media::Frame card = render::renderCardFrame(QImage(), "Camera unavailable", 1280, 720);
  ASSERT_TRUE(QTest::qWaitFor([&] { return samePixels(out.back(), card); }, kWaitMs));
  EXPECT_TRUE(samePixels(stage.liveFrame(), card));
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera.status().english() == "Desk Camera went away: plug it back in to go on"; },
                              kWaitMs))
      << camera.status().english().toStdString();

  // Taken while the camera is away, so the check after plugging in proves one single open: a
  // second one would make it opensBefore + 2.
  const int opensBefore = standIn->opens.load();
  plug(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera.state() == LiveCamera::State::live; }, kWaitMs))
      << camera.status().english().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return isPattern(out.back()); }, kWaitMs)) << "the live picture came back by itself";
  EXPECT_EQ(standIn->opens.load(), opensBefore + 1);
  EXPECT_EQ(camera.status().english(), "Live from Desk Camera");
}

TEST_F(LiveCameraTest, ACameraThatAnotherProgramHoldsSaysSoAtOnce) {
  plug(true);
  // The marker is there before the camera is wanted, so the very first attempt to open meets a
  // busy device.
  plug(true, "video0.busy");
  auto cameras = std::make_shared<SharedCaptureBackend>(std::make_shared<StandInCameras>(dir.filePath("dev")));
  LoopRecorder recorder(cameras);
  LiveCamera camera(cameras, recorder);
  camera.setWanted(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera.state() == LiveCamera::State::unavailable; }, kWaitMs));
  EXPECT_EQ(camera.status().english(), "Desk Camera is in use by another program");
  EXPECT_EQ(cameras->openCameras(), 0);
  // Freed by the other program: taken up again on the next try.
  plug(false, "video0.busy");
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera.state() == LiveCamera::State::live; }, kWaitMs))
      << camera.status().english().toStdString();
}

TEST_F(LiveCameraTest, ALoopAndAStillFromTheLiveCameraShareItsOneOpenDevice) {
  capture::DiscoveryEnvironment environment;
  environment.devDir = dir.filePath("dev").toStdString();
  environment.testCamera = "pattern";
  auto cameras = std::make_shared<SharedCaptureBackend>(systemCaptureBackend(environment));
  // The recorder and the live camera must be given the same backend object, because the sharing
  // and its counts live in it.
  LoopRecorder recorder(cameras);
  recorder.setCountdownStep(kQuickCountdownStep);
  LiveCamera camera(cameras, recorder);
  camera.setWanted(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera.state() == LiveCamera::State::live; }, kWaitMs));
  ASSERT_EQ(cameras->camerasOpened(), 1);

  std::optional<Recording> loop;
  // A flag of its own, because an empty optional can mean both not finished yet and failed.
  bool loopDone = false;
  recorder.record("", 2, dir.filePath("loop.mov"), [&](std::optional<Recording> r) {
    loop = std::move(r);
    loopDone = true;
  });
  // Frames the live camera took while the loop was being recorded.
  qint64 liveAtStart = -1, liveAtEnd = -1;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The condition doubles as a probe: it notes the frame count when it first sees recording
        // and when it first sees finishing, with -1 for not seen yet. With 12 at the first and 70
        // at the second, 58 live frames came during the loop; a state that slipped by between two
        // polls leaves -1 and fails the checks below.
        if (recorder.state().kind() == RecorderState::Kind::recording && liveAtStart < 0) {
          liveAtStart = camera.framesReceived();
        }
        if (recorder.state().kind() == RecorderState::Kind::finishing && liveAtEnd < 0)
          liveAtEnd = camera.framesReceived();
        return loopDone;
      },
      kJobTimeoutMs));
  ASSERT_TRUE(loop) << recorder.status().english().toStdString();
  EXPECT_TRUE(QFile::exists(loop->movie));
  EXPECT_EQ(cameras->camerasOpened(), 1) << "the loop read the camera the live picture had open";
  ASSERT_GE(liveAtStart, 0);
  ASSERT_GE(liveAtEnd, 0);
  // About 60 pictures in the two seconds; half of that holds on a machine busy compiling.
  EXPECT_GE(liveAtEnd - liveAtStart, 30) << "the live picture kept coming while the loop was recorded";
  EXPECT_GE(recorder.lastLoopStatistics().middleWritten, 10) << "the loop got its frames too";

  std::optional<QImage> still;
  bool stillDone = false;
  recorder.grabStill("", [&](std::optional<QImage> picture) {
    still = std::move(picture);
    stillDone = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return stillDone; }, kJobTimeoutMs));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->size(), QSize(1280, 720));
  EXPECT_EQ(cameras->camerasOpened(), 1);
  EXPECT_EQ(cameras->openCameras(), 1) << "the recorder's end leaves the live picture's camera open";
  EXPECT_EQ(camera.state(), LiveCamera::State::live);

  // With the recorder done, the live picture is the last user, so the count only falls to 0 if the
  // loop and the still gave up their hold on the device.
  camera.setWanted(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return cameras->openCameras() == 0; }, kWaitMs));
}

// The road of a shared camera's pictures: a sink without a queue (the live camera's slot) is
// handed each picture on the camera's own capture thread, a reader stuck on its queue holds back
// neither the camera nor that sink and is offered no backlog, and after stopRunning nothing more
// reaches a sink.
TEST_F(LiveCameraTest, ASharedCamerasPicturesGoStraightFromItsCaptureThreadPastASlowReader) {
  capture::DiscoveryEnvironment environment;
  environment.devDir = dir.filePath("dev").toStdString();
  environment.testCamera = "pattern";
  auto cameras = std::make_shared<SharedCaptureBackend>(systemCaptureBackend(environment));
  // dev is empty, so the pattern camera is what comes first; front() needs a list that is not
  // empty.
  const capture::CaptureDeviceRef device = cameras->devices().front();

  std::mutex mutex;
  std::set<std::string> threads;
  std::atomic<int> direct{0};
  auto onCaptureThread = capture::callbackSink([&](const media::SampleBufferRef& sample) {
    // Linux limits a thread name to 16 bytes with its ending null, and tamberlo.webcam fills that
    // exactly: 15 characters and the null.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    threads.insert(name);
    if (sample && sample->imageBuffer) ++direct;
  });
  std::atomic<int> slowCalls{0};
  std::atomic<bool> release{false};
  dispatch::DispatchQueue slowQueue("tamberlo.test.slow");
  auto slow = capture::callbackSink([&](const media::SampleBufferRef&) {
    ++slowCalls;
    QElapsedTimer held;
    held.start();
    while (!release && held.elapsed() < kWaitMs) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });

  // The slow session starts first, so the direct one joins a camera that already has a reader
  // about to block; if the camera waited for that reader, direct would not reach 15 below.
  auto slowSession = cameras->startSession(device, slow, &slowQueue);
  ASSERT_TRUE(slowSession) << slowSession.error().message;
  auto session = cameras->startSession(device, onCaptureThread, nullptr);
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(cameras->camerasOpened(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return direct.load() >= 15; }, kWaitMs)) << direct.load();
  EXPECT_EQ(slowCalls.load(), 1) << "a reader busy on its queue is offered no frame until it is done";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(threads, std::set<std::string>{"tamberlo.webcam"}) << "no hop between the camera and the sink";
  }

  (*session)->stopRunning();
  // Read once stopRunning has returned, and compared only after the slow reader has been given at
  // least two more frames. Those prove the camera kept running for the other session, so an
  // unchanged count really comes from the stop.
  const int atStop = direct.load();
  release = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return slowCalls.load() >= 3; }, kWaitMs)) << "the slow reader goes on";
  EXPECT_EQ(direct.load(), atStop) << "nothing reaches a sink after its session stopped";
  (*slowSession)->stopRunning();
  EXPECT_EQ(cameras->openCameras(), 0);
}

// A camera that stays listed and open but stops sending: On Air turns to "Camera unavailable"
// within a second instead of keeping its last picture, and the picture comes back by itself once
// frames flow again.
TEST_F(LiveCameraTest, ACameraThatStopsSendingShowsCameraUnavailableUntilItSendsAgain) {
  auto scripted = std::make_shared<ScriptedCamera>(std::vector{ScriptedCamera::device("cam-a", "Desk Camera")});
  auto cameras = std::make_shared<SharedCaptureBackend>(scripted);
  LoopRecorder recorder(cameras);
  LiveCamera camera(cameras, recorder);
  library::CardLibrary library(QList<library::Starter>{});
  std::vector<media::Frame> out;
  // Runs in step with out: outTimes[i] is when out[i] reached the sink. The delay can then be
  // measured from the frame itself and not from the moment a polling wait noticed it.
  std::vector<qint64> outTimes;
  QElapsedTimer clock;
  clock.start();
  test::FunctionSink sink([&](const media::Frame& f) {
    out.push_back(f);
    outTimes.push_back(clock.elapsed());
  });
  stage::Stage stage(library, "video", &sink, QSizeF(1280, 720));
  stage.attachCamera(camera);
  stage.setDraft(render::liveCameraContent());
  stage.take(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !out.empty() && isScripted(out.back()); }, kWaitMs))
      << camera.status().english().toStdString();
  ASSERT_EQ(camera.status().english(), "Live from Desk Camera");

  scripted->stopSending();
  const qint64 stopped = clock.elapsed();
  const media::Frame card = render::renderCardFrame(QImage(), "Camera unavailable", 1280, 720);
  ASSERT_TRUE(QTest::qWaitFor([&] { return samePixels(out.back(), card); }, 5000))
      << "the last picture stayed on air; the camera says: " << camera.status().english().toStdString();
  qint64 shown = -1;
  // Walks back from the newest frame through the unbroken run of cards and ends with the time of
  // the first of them. With a picture at 100 and cards at 900 and 933, shown becomes 933, then
  // 900, and the picture stops the loop. i is compared before it is lowered, so the unsigned index
  // is not used below 0.
  for (size_t i = out.size(); i-- > 0 && samePixels(out[i], card);) shown = outTimes[i];
  EXPECT_EQ(camera.state(), LiveCamera::State::unavailable);
  EXPECT_EQ(camera.status().english(), "Desk Camera stopped sending video");
  EXPECT_EQ(recorder.cameras().size(), qsizetype(1)) << "the camera is still listed";
  // Within a second of the last picture; a loaded machine may add a little to the watch timer.
  EXPECT_LE(shown - stopped, LiveCamera::kStallMs + 4 * LiveCamera::kWatchMs) << "ms until Camera unavailable";
  EXPECT_TRUE(samePixels(stage.liveFrame(), card));

  // Nothing comes for a while: the card stays, through the tries to open it again.
  QTest::qWait(LiveCamera::kRetryMs + 500);
  // The wait outlasts the retry interval by half a second, which leaves room for a new try; a
  // device that opens but sends nothing must not count as live.
  EXPECT_TRUE(samePixels(out.back(), card));
  EXPECT_EQ(camera.state(), LiveCamera::State::unavailable);

  scripted->resumeSending();
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera.state() == LiveCamera::State::live; }, kWaitMs))
      << camera.status().english().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return isScripted(out.back()); }, kWaitMs)) << "the picture came back by itself";
  EXPECT_EQ(camera.status().english(), "Live from Desk Camera");
}

}  // namespace
