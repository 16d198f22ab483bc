// A PipeWire camera made in the test, on a private PipeWire session with the real extension
// publishing its own node there: listed without Tamberlo's node, on air through the real extension
// to a camera client, a loop and a still recorded from it on the one stream the live picture has
// open, read by another program meanwhile, and taken away and brought back while on air.
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/recording/live_camera.h"
#include "app/recording/loop_recorder.h"
#include "app/recording/shared_capture_backend.h"
#include "app/render/frame_renderer.h"
#include "app/stage/stage.h"
#include "platform/capture/device_discovery.h"
#include "platform/capture/pipewire_cameras.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/client/stream_client.h"
#include "platform/settings/settings.h"
#include "recorder_test_support.h"
#include "movie_probe.h"
#include "shared/camera_identity.h"
#include "tests/cmio/status_printing.h"
#include "tests/support/child_process.h"
#include "tests/support/extension_under_qt.h"
#include "tests/support/pattern_bar.h"
#include "tests/support/pipewire_session.h"
#include "tests/support/pipewire_test_camera.h"
#include "tests/support/frame_sinks.h"

using namespace tamberlo;
using namespace tamberlo::recording;
using namespace std::chrono_literals;
using tamberlo::testing::PipeWireTestCamera;

namespace {

// Upper bound in milliseconds for the polling waits. qWaitFor keeps the Qt event loop running and
// returns once its condition holds, so the ten seconds are spent in full only when something
// fails.
constexpr int kWaitMs = 10000;
constexpr const char* kNodeName = "test-desk-camera";
constexpr const char* kCameraName = "Desk Camera In Test";

// The camera's output stream as a camera client reads it: the latest frame.
class Watcher {
 public:
  // Connects, looks up the device and its output stream, then starts reading. gtest's ASSERT
  // macros cannot be used in a constructor, so failures are recorded with EXPECT; after an early
  // return latest() stays empty and a test waiting for a picture times out.
  explicit Watcher(const std::string& folder) {
    auto connected = cmio::StreamClient::connect(folder);
    EXPECT_TRUE(connected) << connected.error().message;
    if (!connected) return;
    client_ = std::move(*connected);
    auto device = cmio::findDeviceByUID(camera::kDeviceID);
    EXPECT_TRUE(device);
    auto output = cmio::findOutputStream(*device);
    EXPECT_TRUE(output);
    if (!device || !output) return;
    // The callback captures this, so the Watcher must stay at its address while the stream runs;
    // the mutex member already rules out copying and moving it.
    const auto started = client_->start(*device, *output, [this](const cmio::StreamClient::Sample& s) {
      std::lock_guard lock(mutex_);
      latest_ = s.sampleBuffer->imageBuffer;
    });
    EXPECT_EQ(cmio::statusOf(started), cmio::ServiceStatus::Ok);
  }
  // Members are destroyed in reverse order, latest_ and mutex_ before client_. Stopping here, in
  // the destructor body, ends the stream while the fields its callback writes still exist. client_
  // is null when connecting failed.
  ~Watcher() {
    if (client_) static_cast<void>(client_->stop());
  }
  // Hands out the frame under the lock, so the caller can go on examining it after a newer sample
  // has replaced latest_. Empty until the first sample arrives.
  media::Frame latest() {
    std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  std::unique_ptr<cmio::StreamClient> client_;
  std::mutex mutex_;
  media::Frame latest_;
};

// Exact comparison, row by row, because the two buffers may pad their rows differently: at 1280
// pixels, 5120 bytes of a row count and the padding does not. Both frames must have the same size
// and four bytes a pixel. An empty frame equals nothing, not even another empty one.
bool samePixels(const media::Frame& a, const media::Frame& b) {
  if (!a || !b) return false;
  media::PixelBufferLock la(a, media::kLockReadOnly), lb(b, media::kLockReadOnly);
  for (int y = 0; y < a->height(); ++y)
    if (std::memcmp(la.data() + y * a->bytesPerRow(), lb.data() + y * b->bytesPerRow(), a->width() * 4) != 0)
      return false;
  return true;
}

// The test camera's picture: mid grey away from the bar (the renderer mirrors nothing on air).
bool isTestCamera(const media::Frame& frame) {
  if (!frame) return false;
  const int bar = tamberlo::testing::patternBarX(frame);
  // Samples on the side away from the bar, in the middle row of a 720-line picture. A bar at 700
  // gives x = 100, a bar at 300 gives x = 1100.
  const int x = bar > 640 ? 100 : 1100;
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const uint8_t* p = lock.data() + frame->bytesPerRow() * 360 + x * 4;
  // 0x82 is 130, so values from 119 to 141 pass. All three colour bytes must be in that range,
  // which turns away a tinted picture; the fourth byte is ignored.
  return std::abs(p[0] - 0x82) < 12 && std::abs(p[1] - 0x82) < 12 && std::abs(p[2] - 0x82) < 12;
}

// Our input streams on the daemon: each one is a pw_stream Tamberlo opened on a camera.
int tamberloStreams(const tamberlo::testing::PipeWireSession& session) {
  // Counts occurrences of the name in the listing text rather than parsed nodes, so the result is
  // right as long as a node prints that name once. An empty listing gives 0.
  std::string listing;
  tamberlo::testing::runCommand({"pw-cli", "ls", "Node"}, session.environment(), 10s, &listing);
  int count = 0;
  for (size_t at = listing.find("tamberlo-camera-input"); at != std::string::npos;
       at = listing.find("tamberlo-camera-input", at + 1))
    ++count;
  return count;
}

// The closing quote in the search text makes the whole name match: looking for "test-desk" does
// not find "test-desk-camera".
bool daemonHasNode(const tamberlo::testing::PipeWireSession& session, const std::string& name) {
  std::string listing;
  tamberlo::testing::runCommand({"pw-cli", "ls", "Node"}, session.environment(), 10s, &listing);
  return listing.find("node.name = \"" + name + "\"") != std::string::npos;
}

class PipeWireLiveCameraTest : public ::testing::Test {
 protected:
  // Order matters: the session must run before the extension and the camera can join it, and the
  // library folder and settings file are redirected into the temporary folder before the extension
  // starts. A skip or failed ASSERT here leaves the remaining members null, and the test body does
  // not run.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    std::string whyNot;
    if (!session.start(&whyNot)) GTEST_SKIP() << "no private PipeWire session here: " << whyNot;
    qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8());
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
    // The real extension, publishing its own PipeWire node into the same session.
    ASSERT_TRUE(extension.folderReady());
    ASSERT_TRUE(extension.start()) << "the extension did not publish its device";
    // Waits until the extension's node is on the daemon before going on. Otherwise a camera list
    // without it could just mean it had not appeared yet, not that it was filtered out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemonHasNode(session, camera::kDeviceName); }, kWaitMs))
        << session.daemonLogs();
    ASSERT_TRUE(testCamera.start().ok()) << session.daemonLogs();

    capture::DiscoveryEnvironment environment;
    // Nothing creates this folder, so device files of the machine running the test do not add
    // cameras to a list expected to hold exactly one.
    environment.devDir = dir.filePath("no-dev").toStdString();
    environment.pipewire = std::make_shared<capture::PipeWireCameraDirectory>();
    // The recorder and the live picture are given the same backend, so its counts of opened
    // cameras cover both of them.
    cameras = std::make_shared<SharedCaptureBackend>(systemCaptureBackend(environment));
    recorder = std::make_unique<LoopRecorder>(cameras);
    recorder->setCountdownStep(recording::testing::kQuickCountdownStep);
    live = std::make_unique<LiveCamera>(cameras, *recorder);
    library = std::make_unique<library::CardLibrary>(QList<library::Starter>{});
  }

  // Users go before what they refer to: the stage was given *live, and live was given *recorder.
  // gtest also runs this after a skipped or failed SetUp, when resetting a null pointer does
  // nothing.
  void TearDown() override {
    stage.reset();
    live.reset();
    recorder.reset();
  }

  // Declaration order is lifetime order: the folder and session come first, so they are destroyed
  // after the extension, camera and backend that use them.
  QTemporaryDir dir;
  tamberlo::testing::PipeWireSession session;
  tamberlo::testing::ExtensionUnderQt extension;
  PipeWireTestCamera testCamera{kNodeName, kCameraName, PipeWireTestCamera::Format::YUY2};
  std::shared_ptr<SharedCaptureBackend> cameras;
  std::unique_ptr<LoopRecorder> recorder;
  std::unique_ptr<LiveCamera> live;
  std::unique_ptr<library::CardLibrary> library;
  // What a stage puts on air, for the tests that watch it: made before the stage, gone after it.
  std::vector<media::Frame> out;
  test::FunctionSink outSink{[this](const media::Frame& f) { out.push_back(f); }};
  std::unique_ptr<stage::Stage> stage;
};

// Follows one camera stream through its whole life: opened for the live picture, shared by a loop
// and then a still, and closed once nothing shows it.
TEST_F(PipeWireLiveCameraTest, OnAirThroughTheExtensionWhileALoopAndAnotherProgramReadTheSameStream) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->cameras().isEmpty(); }, kWaitMs));
  recorder->refreshCameras();
  ASSERT_EQ(recorder->cameras().size(), 1) << "Tamberlo's own node must not be listed";
  EXPECT_EQ(recorder->cameras().first()->localizedName(), kCameraName);

  camera::CameraFeeder feeder;
  stage = std::make_unique<stage::Stage>(*library, "video", &feeder, QSizeF(1280, 720));
  stage->attachCamera(*live);
  stage->setDraft(render::liveCameraContent());
  stage->take(false);
  feeder.connect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return feeder.isConnected(); }, kWaitMs)) << feeder.status().english().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return live->state() == LiveCamera::State::live; }, kWaitMs))
      << live->status().english().toStdString();
  EXPECT_EQ(live->status().english(), QString("Live from ") + kCameraName);

  // A camera client of the extension gets the moving camera picture.
  Watcher client(extension.folder().toStdString());
  media::Frame seen;
  // The predicate assigns seen, so after the wait it holds the very frame that passed and its bar
  // position can serve as the starting point.
  ASSERT_TRUE(QTest::qWaitFor([&] { return isTestCamera(seen = client.latest()); }, kWaitMs));
  const int barBefore = tamberlo::testing::patternBarX(seen);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const media::Frame now = client.latest();
        // The picture is checked again along with the bar, so a change to some other picture does
        // not count as movement.
        return isTestCamera(now) && tamberlo::testing::patternBarX(now) != barBefore;
      },
      kWaitMs))
      << "the picture on air does not move";

  // A loop from the same camera reads the live picture's stream; another program reads the node.
  std::optional<Recording> loop;
  // Kept apart from loop because a failed recording also finishes, with an empty optional. The
  // wait ends on loopDone and success is judged afterwards.
  bool loopDone = false;
  recorder->record("", 2, dir.filePath("loop.mov"), [&](std::optional<Recording> r) {
    loop = std::move(r);
    loopDone = true;
  });
  // Starts at -1 so that a command that never ran is not taken for a clean exit.
  std::atomic<int> otherExit{-1};
  std::string otherOutput;
  // runCommand blocks until the program ends, up to 20 seconds, so it gets its own thread; the
  // main thread has to keep the event loop turning for the recording. The program stops by itself
  // after 30 buffers.
  std::thread other([&] {
    otherExit = tamberlo::testing::runCommand({"gst-launch-1.0", "pipewiresrc", std::string("target-object=") + kNodeName,
                                               "num-buffers=30", "!", "video/x-raw,format=YUY2,width=1280,height=720",
                                               "!", "fakesink"},
                                              session.environment(), 20s, &otherOutput);
  });
  bool sawOneStream = false;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The streams are counted once, at the first poll that finds the recorder recording, since
        // the count launches a process. The flag is checked later to prove that this moment was
        // really seen.
        if (recorder->state().kind() == RecorderState::Kind::recording && !sawOneStream) {
          EXPECT_EQ(tamberloStreams(session), 1) << "a second pw_stream was opened on the camera";
          sawOneStream = true;
        }
        return loopDone;
      },
      recording::testing::kJobTimeoutMs));
  // otherOutput is a plain string written by the thread, so it may be read only after the join.
  other.join();
  EXPECT_EQ(otherExit.load(), 0) << otherOutput;
  ASSERT_TRUE(loop) << recorder->status().english().toStdString();
  EXPECT_TRUE(sawOneStream);
  EXPECT_EQ(cameras->camerasOpened(), 1) << "the loop read the stream the live picture had open";
  const auto info = recording::testing::probeMovie(loop->movie);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 1280);
  // Two seconds less the half second that the seam folds into the start.
  EXPECT_NEAR(info->duration, 2 - 0.5 + 1.0 / 30, 0.3);
  // The loop plays back the camera's moving bar.
  const auto rows = recording::testing::decodeGreyRows(loop->movie, 360, 1);
  // At least 30 frames also keeps the first and middle frames well apart: with exactly 30, the
  // middle one is index 15.
  ASSERT_GE(rows.size(), 30u);
  const auto firstBar = recording::testing::barLeftEdge(rows.front().data(), 1280);
  const auto middleBar = recording::testing::barLeftEdge(rows[rows.size() / 2].data(), 1280);
  ASSERT_TRUE(firstBar && middleBar);
  EXPECT_NE(*firstBar, *middleBar);

  std::optional<QImage> still;
  bool stillDone = false;
  recorder->grabStill("", [&](std::optional<QImage> picture) {
    still = std::move(picture);
    stillDone = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return stillDone; }, recording::testing::kJobTimeoutMs));
  ASSERT_TRUE(still) << recorder->status().english().toStdString();
  // Still 1 after the still: the live picture has kept the camera open, so the grab must not open
  // it again.
  EXPECT_EQ(cameras->camerasOpened(), 1);

  // Nothing shows the camera: its stream is closed within two seconds.
  const render::CardContent card{std::nullopt, QString("card"), std::nullopt};
  stage->setDraft(card);
  stage->take(false);
  stage->setDraft(card);  // the take put the camera into Up Next
  QElapsedTimer closing;
  closing.start();
  // The backend's count is tested first, so pw-cli is launched only once that has reached zero.
  // The wait allows 3000 ms, more than the two-second limit, so that a slightly late close is
  // reported with its measured time.
  ASSERT_TRUE(QTest::qWaitFor([&] { return cameras->openCameras() == 0 && tamberloStreams(session) == 0; }, 3000));
  EXPECT_LT(closing.elapsed(), 2000);
}

// Here the stage feeds outSink directly, without the extension, so out.back() is the newest frame
// on air. out is never cleared, so once the first wait has passed, back() is valid.
TEST_F(PipeWireLiveCameraTest, ACameraThatGoesAwayShowsCameraUnavailableAndComesBackByItself) {
  stage = std::make_unique<stage::Stage>(*library, "video", &outSink, QSizeF(1280, 720));
  stage->attachCamera(*live);
  stage->setDraft(render::liveCameraContent());
  stage->take(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !out.empty() && isTestCamera(out.back()); }, kWaitMs))
      << live->status().english().toStdString();

  // The expected card is drawn by the renderer at the stage's own size, because samePixels allows
  // no difference at all.
  const media::Frame card = render::renderCardFrame(QImage(), "Camera unavailable", 1280, 720);
  QElapsedTimer gone;
  gone.start();
  testCamera.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return samePixels(out.back(), card); }, kWaitMs));
  EXPECT_LT(gone.elapsed(), 1000) << "\"Camera unavailable\" went on air late";
  EXPECT_EQ(live->state(), LiveCamera::State::unavailable);
  EXPECT_TRUE(live->status().english().startsWith(kCameraName)) << live->status().english().toStdString();

  // Restarts the same camera object under the same node name. Nothing is asked of the stage, live
  // or the recorder, so the recovery has to come from their own watching.
  ASSERT_TRUE(testCamera.start().ok());
  ASSERT_TRUE(QTest::qWaitFor([&] { return live->state() == LiveCamera::State::live; }, kWaitMs))
      << live->status().english().toStdString();
  // Waited for separately from the state, since the last frame in out may still be the card when
  // the state turns live.
  ASSERT_TRUE(QTest::qWaitFor([&] { return isTestCamera(out.back()); }, kWaitMs)) << "the picture came back by itself";
  EXPECT_EQ(live->status().english(), QString("Live from ") + kCameraName);
}

// Inside a sandbox the cameras come through the camera portal; a refusal is said in the capture
// row at once, and again when a loop is asked for.
TEST(PipeWireCameraPortalTest, RefusedAccessIsSaidInTheCaptureRow) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8());
  Settings::shared().useFile(dir.filePath("settings.ini"));
  tamberlo::testing::PipeWireSession session;
  std::string whyNot;
  if (!session.start(&whyNot)) GTEST_SKIP() << "no private PipeWire session here: " << whyNot;
  if (!session.startCameraPortal(&whyNot)) GTEST_SKIP() << whyNot;
  // Access is refused before the backend and recorder exist, so their first look at the cameras
  // already meets the refusal.
  ASSERT_TRUE(session.setCameraPermission(false, &whyNot)) << whyNot;
  PipeWireTestCamera testCamera{kNodeName, kCameraName, PipeWireTestCamera::Format::YUY2};
  ASSERT_TRUE(testCamera.start().ok());
  qputenv("TAMBERLO_CAMERA_PORTAL", "1");
  capture::DiscoveryEnvironment environment;
  environment.devDir = dir.filePath("no-dev").toStdString();
  environment.pipewire = std::make_shared<capture::PipeWireCameraDirectory>();
  auto cameras = std::make_shared<SharedCaptureBackend>(systemCaptureBackend(environment));
  LoopRecorder recorder(cameras);
  const QString refused = QString::fromUtf8(LoopRecorder::kAccessRefused);
  // No recording has been asked for yet, so the message has to appear from discovery alone. This
  // is an EXPECT, so a failure still reaches the qunsetenv at the end.
  EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.status().english() == refused; }, kWaitMs)) << recorder.status().english().toStdString();
  EXPECT_TRUE(recorder.cameras().isEmpty());
  bool called = false;
  recorder.record("", 2, dir.filePath("loop.mov"), [&](std::optional<Recording>) { called = true; });
  // Checked straight after record returns, without running the event loop: the refusal is stated
  // within the call itself, and the callback has not run during it.
  EXPECT_EQ(recorder.status().english(), refused);
  EXPECT_FALSE(called);
  // The environment belongs to the whole process, so the variable would otherwise send later tests
  // through the portal too.
  qunsetenv("TAMBERLO_CAMERA_PORTAL");
}

}  // namespace
