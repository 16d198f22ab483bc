/*
 * Runs capture sessions on made-up cameras, a moving test pattern or a movie file, and checks the
 * frames that come out. The tests that look at frame contents and timing go through capture(),
 * which joins a device input to a video output, lets the session run for a set time and returns
 * what a callback gathered. The callback runs on a dispatch queue while the test thread waits, so
 * the queue is drained after stopping and before results are read. The remaining tests build
 * inputs, outputs and sessions directly to check refusals, ownership and restarts.
 */
#include "platform/capture/capture_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/capture/device_discovery.h"
#include "tests/media/movie_fixtures.h"

namespace tamberlo::capture {
namespace {

using namespace std::chrono_literals;
using tamberlo::testing::TempFolder;

// The device directory does not exist, so a real camera on the machine cannot be picked instead of
// the one described by value. Returns null when discovery lists nothing.
CaptureDeviceRef testCamera(const std::string& value) {
  DiscoveryEnvironment environment;
  environment.devDir = "/nonexistent";
  environment.testCamera = value;
  auto devices = DeviceDiscoverySession::devices(environment);
  return devices.empty() ? nullptr : devices.front();
}

struct Delivery {
  media::Frame frame;
  media::MediaTime time;
  // Taken inside the callback, the one place where the current queue can be told.
  bool onQueue;
};

// Runs a session on the device for `duration` and returns what reached the receiver.
std::vector<Delivery> capture(const CaptureDeviceRef& device, std::chrono::milliseconds duration,
                              VideoSettings settings = {}, std::chrono::milliseconds receiverWork = 0ms,
                              uint64_t* dropped = nullptr) {
  auto created = CaptureDeviceInput::create(device);
  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded here
  // and an empty list returned; callers check the size before indexing.
  EXPECT_TRUE(created) << created.error().message;
  if (!created) return {};
  const std::shared_ptr<CaptureDeviceInput> input = *created;
  auto output = std::make_shared<VideoDataOutput>();
  output->setVideoSettings(settings);
  dispatch::DispatchQueue queue("tamberlo.test.camera", dispatch::QoS::UserInitiated);
  std::mutex mutex;
  std::vector<Delivery> deliveries;
  output->setSink(
      capture::callbackSink([&](const media::SampleBufferRef& sample) {
        // Sleeps before taking the lock, so a slow receiver holds up the queue but not the test
        // thread.
        std::this_thread::sleep_for(receiverWork);
        std::lock_guard lock(mutex);
        deliveries.push_back({sample->imageBuffer, sample->timing.presentationTimeStamp, queue.isCurrent()});
      }),
      &queue);
  // Declared after the queue, the mutex and the list that the callback refers to, so the session
  // is destroyed before them.
  CaptureSession session;
  EXPECT_TRUE(session.canAddInput(input));
  EXPECT_TRUE(session.canAddOutput(output));
  session.beginConfiguration();
  session.addInput(input);
  session.addOutput(output);
  session.commitConfiguration();
  const Result<void> started = session.startRunning();
  EXPECT_TRUE(started) << started.error().message;
  EXPECT_TRUE(session.isRunning());
  std::this_thread::sleep_for(duration);
  session.stopRunning();
  EXPECT_FALSE(session.isRunning());
  // An empty block run with sync waits for callbacks queued before it, so one still at work when
  // the session stopped is counted in atStop.
  queue.sync([] {});
  size_t atStop;
  {
    std::lock_guard lock(mutex);
    atStop = deliveries.size();
  }
  // About three times the gap between frames at 30 a second, so a camera still running would show
  // up in the count.
  std::this_thread::sleep_for(100ms);
  queue.sync([] {});
  EXPECT_EQ(deliveries.size(), atStop) << "nothing after stopRunning";
  if (dropped) *dropped = output->droppedFrames();
  return deliveries;
}

TEST(CaptureSessionTest, TheTestPatternCameraDeliversRealTimeFramesNoFasterThan30ASecond) {
  auto camera = testCamera("pattern");
  ASSERT_TRUE(camera);
  const media::MediaTime before = media::hostTimeNow();
  const auto deliveries = capture(camera, 2000ms);
  const media::MediaTime after = media::hostTimeNow();
  // Frames keep coming; how many a loaded machine manages is the benchmark's business.
  ASSERT_GE(deliveries.size(), 6u);
  for (size_t i = 0; i < deliveries.size(); ++i) {
    SCOPED_TRACE(i);
    const Delivery& d = deliveries[i];
    EXPECT_TRUE(d.onQueue);
    ASSERT_TRUE(d.frame);
    EXPECT_EQ(d.frame->width(), 1280);
    EXPECT_EQ(d.frame->height(), 720);
    EXPECT_EQ(d.frame->pixelFormat(), camera::kPixelFormatBGRA);
    ASSERT_TRUE(d.time.isValid());
    // Real time: stamped with the host clock while the session ran.
    EXPECT_FALSE(d.time < before);
    EXPECT_FALSE(after < d.time);
    if (i > 0) {
      EXPECT_LT(deliveries[i - 1].time, d.time) << "timestamps rise";
    }
  }
  // Never faster than the camera's rate: a late machine only spaces frames further apart.
  const double span = (deliveries.back().time - deliveries.front().time).seconds();
  // At 30 a second the mean gap is 0.033 s and the limit is 0.03 s, which leaves a tenth for
  // jitter. The six frames required above also keep the divisor from being zero.
  EXPECT_GE(span / (deliveries.size() - 1), 0.9 / 30);
  // The picture moves.
  EXPECT_NE(tamberlo::testing::findBar(deliveries[0].frame), tamberlo::testing::findBar(deliveries[5].frame));
}

TEST(CaptureSessionTest, ScalesToTheSizeTheOutputAsksFor) {
  const auto deliveries = capture(testCamera("pattern"), 300ms, VideoSettings{camera::kPixelFormatBGRA, 640, 360});
  ASSERT_FALSE(deliveries.empty());
  EXPECT_EQ(deliveries[0].frame->width(), 640);
  EXPECT_EQ(deliveries[0].frame->height(), 360);
}

TEST(CaptureSessionTest, ASlowReceiverMakesItDropLateFrames) {
  uint64_t dropped = 0;
  const auto deliveries = capture(testCamera("pattern"), 1000ms, {}, 100ms, &dropped);
  ASSERT_GE(deliveries.size(), 2u);
  // No backlog builds up behind a 100 ms receiver: what it gets are frames made at least about
  // 100 ms apart, not every frame in turn; the ones in between were dropped.
  const double span = (deliveries.back().time - deliveries.front().time).seconds();
  // Timestamps tell when a frame was made, not when it was received. A backlog would hand over
  // frames 0.033 s apart, well under 0.09.
  EXPECT_GE(span / (deliveries.size() - 1), 0.09) << "frames queued up behind the receiver";
  EXPECT_GT(dropped, 0u);
}

TEST(CaptureSessionTest, TheTestMovieCameraPlaysItsMovie) {
  TempFolder dir;
  const std::string movie = dir.file("camera.mov");
  ASSERT_TRUE(tamberlo::testing::writeFfmpegMovie(movie, 640, 360, 1.0));
  const auto deliveries = capture(testCamera(movie), 1500ms);
  EXPECT_GE(deliveries.size(), 6u);
  for (size_t i = 1; i < deliveries.size(); ++i) EXPECT_LT(deliveries[i - 1].time, deliveries[i].time);
  ASSERT_FALSE(deliveries.empty());
  // The movie is 640x360, and the default settings scale it up to 1280x720.
  EXPECT_EQ(deliveries[0].frame->width(), 1280);
  EXPECT_EQ(deliveries[0].frame->height(), 720);
}

// An MJPEG movie stands in for an MJPEG camera: its pictures, decoded as a camera's are, at the
// movie's rate, and again from the start once the movie is over.
TEST(CaptureSessionTest, AnMjpegTestMoviePlaysAsAnMjpegCameraAndLoops) {
  TempFolder dir;
  const std::string movie = dir.file("camera.avi");
  ASSERT_TRUE(tamberlo::testing::runCommand("ffmpeg -v error -f lavfi -i color=c=0xff0000:s=1280x720:r=20 -t 0.5 "
                                            "-pix_fmt yuvj422p -c:v mjpeg " + movie + " </dev/null"));
  const auto deliveries = capture(testCamera(movie), 1500ms);
  // 20 a second for 1.5 s is 30 pictures from a movie of 10: it looped.
  EXPECT_GE(deliveries.size(), 20u);
  EXPECT_LE(deliveries.size(), 34u) << "faster than the movie's rate";
  for (size_t i = 1; i < deliveries.size(); ++i) EXPECT_LT(deliveries[i - 1].time, deliveries[i].time);
  ASSERT_FALSE(deliveries.empty());
  const media::Frame& frame = deliveries.back().frame;
  ASSERT_EQ(frame->width(), 1280);
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  // Row 360, column 640 is the middle of the picture, at 4 bytes a pixel in the order blue, green,
  // red, alpha. bytesPerRow() is used because rows may be padded.
  const uint8_t* centre = lock.data() + 360 * frame->bytesPerRow() + 640 * 4;
  EXPECT_GT(centre[2], 230) << "red";
  EXPECT_LT(centre[1], 25);
  EXPECT_LT(centre[0], 25);
}

TEST(CaptureSessionTest, ADeviceThatCannotBeOpenedIsAFailure) {
  TempFolder dir;
  // The temporary stream closes at the end of the statement, so the text is written out before
  // create() opens the file. video7 is not created at all.
  std::ofstream(dir.file("video0")) << "not a device";
  std::ofstream(dir.file("noise.mov")) << "not a movie";
  const CaptureDeviceRef devices[] = {
      std::make_shared<CaptureDevice>(CaptureDevice::Kind::V4L2, "gone", "Gone", dir.file("video7")),
      std::make_shared<CaptureDevice>(CaptureDevice::Kind::V4L2, "file", "File", dir.file("video0")),
      testCamera(dir.file("missing.mov")),
      testCamera(dir.file("noise.mov")),
      nullptr,
  };
  for (const auto& device : devices) {
    SCOPED_TRACE(device ? device->uniqueID() : "null");
    const auto input = CaptureDeviceInput::create(device);
    ASSERT_FALSE(input);
    EXPECT_FALSE(input.error().message.empty());
  }
}

TEST(CaptureSessionTest, OneInputFeedsOneSessionAtATimeAndCanRunAgain) {
  auto input = CaptureDeviceInput::create(testCamera("pattern")).value();
  ASSERT_TRUE(input);
  auto output = std::make_shared<VideoDataOutput>();
  dispatch::DispatchQueue queue("tamberlo.test.camera", dispatch::QoS::UserInitiated);
  std::atomic<int> frames{0};
  output->setSink(capture::callbackSink([&](const media::SampleBufferRef&) { ++frames; }), &queue);
  {
    // The block ends the life of the first session, which is what frees the input for the third
    // one.
    CaptureSession first;
    first.addInput(input);
    first.addOutput(output);
    CaptureSession second;
    EXPECT_FALSE(second.canAddInput(input)) << "the camera is taken";
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      const int before = frames;
      EXPECT_TRUE(first.startRunning());
      EXPECT_TRUE(first.isRunning());
      std::this_thread::sleep_for(300ms);
      first.stopRunning();
      queue.sync([] {});
      EXPECT_GT(frames, before);
    }
  }
  CaptureSession third;
  EXPECT_TRUE(third.canAddInput(input)) << "free again once its session is gone";
}

TEST(CaptureSessionTest, RefusesAnOutputThatAsksForAnotherPixelFormat) {
  auto output = std::make_shared<VideoDataOutput>();
  // The size is one that other tests receive, so the pixel format is the reason for the refusal.
  output->setVideoSettings({0x32767579 /* 'yuv2' */, 1280, 720});
  CaptureSession session;
  EXPECT_FALSE(session.canAddOutput(output));
}

}  // namespace
}  // namespace tamberlo::capture
