// The camera extension as other processes see it: the real program in a private folder.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/media/sample_buffer.h"
#include "shared/camera_identity.h"
#include "tests/extension/camera_test_support.h"

using namespace tamberlo;
using namespace tamberlo::testing;

namespace {

// Read as a little-endian word, so the bytes in memory are 00 blue, C0 green, 00 red and FF alpha.
// It matches the colour 00C000 that the feeder is given further down, so one constant recognises
// frames from both sources.
constexpr uint32_t kGreen = 0xFF00C000;  // BGRA word: opaque green

class ExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, which is why the tests use the
    // camera's objects without checking them again.
    ASSERT_TRUE(extension.started()) << extension.log();
    auto found = findCamera();
    ASSERT_TRUE(found) << "camera not found\n" << extension.log();
    camera = *found;
  }

  // Takes the input stream's queue and starts the stream, as the application does.
  cmio::SimpleQueueRef startInput() {
    const auto copied = cmio::streamCopyBufferQueue(camera.input, nullptr);
    EXPECT_EQ(cmio::statusOf(copied), cmio::ServiceStatus::Ok);
    const cmio::SimpleQueueRef queue = copied ? *copied : nullptr;
    EXPECT_EQ(cmio::statusOf(cmio::deviceStartStream(camera.device, camera.input)), cmio::ServiceStatus::Ok);
    return queue;
  }

  // The sample is stamped with the host time of this call and refers to the frame it is given, so
  // the frame's use count also covers samples still in flight.
  static media::SampleBufferRef sampleOf(const media::Frame& frame) {
    const auto description = media::makeFormatDescriptionForImageBuffer(frame);
    return media::makeReadySampleBuffer(frame, *description,
                                        {media::MediaTime::make(1, 10), media::hostTimeNow(), media::MediaTime::invalid()})
        .value();
  }

  // Enqueues once the queue has room (the extension takes each buffer at once).
  static cmio::ServiceStatus push(const cmio::SimpleQueueRef& queue, const media::Frame& frame) {
    const auto deadline = Clock::now() + 5s;
    while (queue->count() >= queue->capacity() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return cmio::statusOf(queue->enqueue(sampleOf(frame)));
  }

  // Declared before the camera's objects, so it is destroyed after them.
  ExtensionProcess extension;
  CameraObjects camera;
};

std::string stringProperty(cmio::ObjectID object, cmio::PropertySelector selector) {
  // A missing property turns into a text that the comparison prints, so it is told apart from a
  // property that is present but empty.
  return cmio::readStringProperty(object, selector).value_or("<absent>");
}

TEST_F(ExtensionTest, PublishesOneDeviceWithOutputThenInputStream) {
  const auto devices = cmio::readObjectList(cmio::kSystemObject, cmio::kPropertyDevices);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(stringProperty(devices[0], cmio::kPropertyDeviceUID), camera::kDeviceID);
  EXPECT_EQ(stringProperty(devices[0], cmio::kPropertyName), "Tamberlo");
  EXPECT_EQ(stringProperty(devices[0], cmio::kPropertyManufacturer), "Tamberlo");
  EXPECT_EQ(stringProperty(devices[0], cmio::kPropertyModelUID), "Tamberlo Virtual Camera");
  EXPECT_EQ(cmio::readUInt32Property(devices[0], cmio::kPropertyTransportType), 0x76697274u);

  const auto streams = cmio::readObjectList(devices[0], cmio::kPropertyStreams);
  ASSERT_EQ(streams.size(), 2u);
  struct Expected {
    const char* name;
    const char* uid;
    uint32_t direction;
  } expected[] = {{"Tamberlo Video", camera::kOutputStreamID, 1}, {"Tamberlo Input", camera::kInputStreamID, 0}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(stringProperty(streams[i], cmio::kPropertyName), expected[i].name);
    EXPECT_EQ(stringProperty(streams[i], cmio::kPropertyDeviceUID), expected[i].uid);
    EXPECT_EQ(cmio::readUInt32Property(streams[i], cmio::kPropertyDirection), expected[i].direction);
    const auto format = cmio::readFormatDescription(streams[i]);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->pixelFormat, camera::kPixelFormatBGRA);
    EXPECT_EQ(format->width, 1280);
    EXPECT_EQ(format->height, 720);
    const auto rate = cmio::readDoubleProperty(streams[i], cmio::kPropertyFrameRate);
    ASSERT_TRUE(rate);
    EXPECT_DOUBLE_EQ(*rate, 30.0);
  }
}

TEST_F(ExtensionTest, PropertyRequestsAnswerWithStatusCodes) {
  struct Case {
    const char* what;
    cmio::ObjectID object;
    cmio::PropertyAddress address;
    cmio::ServiceStatus status;
  } cases[] = {
      {"device list", cmio::kSystemObject, {cmio::kPropertyDevices}, cmio::ServiceStatus::Ok},
      {"unknown object", 999, {cmio::kPropertyDeviceUID}, cmio::ServiceStatus::NoSuchObject},
      {"selector the system object lacks", cmio::kSystemObject, {cmio::kPropertyDeviceUID},
       cmio::ServiceStatus::UnknownProperty},
      {"direction of a device", camera.device, {cmio::kPropertyDirection}, cmio::ServiceStatus::UnknownProperty},
      {"other scope", camera.device, {cmio::kPropertyDeviceUID, cmio::fourCC("inpt"), 0},
       cmio::ServiceStatus::UnknownProperty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cmio::statusOf(cmio::readProperty(c.object, c.address)), c.status);
  }
  const auto uid = cmio::readProperty(camera.device, {cmio::kPropertyDeviceUID});
  ASSERT_EQ(cmio::statusOf(uid), cmio::ServiceStatus::Ok);
  EXPECT_TRUE(uid->isString);
  EXPECT_EQ(uid->bytes, camera::kDeviceID);
  const auto streams = cmio::readProperty(camera.device, {cmio::kPropertyStreams});
  ASSERT_EQ(cmio::statusOf(streams), cmio::ServiceStatus::Ok);
  EXPECT_FALSE(streams->isString);
  EXPECT_EQ(streams->bytes.size(), 8u);
}

// A typed reader takes a value only of its own kind and size: a string is no number and no list,
// a list of two identifiers is no uint32, and no reader is handed part of a value.
TEST_F(ExtensionTest, TypedReadersRefuseAValueOfAnotherKind) {
  EXPECT_FALSE(cmio::readUInt32Property(camera.device, cmio::kPropertyDeviceUID));
  EXPECT_TRUE(cmio::readObjectList(camera.device, cmio::kPropertyDeviceUID).empty());
  EXPECT_FALSE(cmio::readStringProperty(camera.device, cmio::kPropertyStreams));
  EXPECT_FALSE(cmio::readUInt32Property(camera.device, cmio::kPropertyStreams));
  EXPECT_FALSE(cmio::readDoubleProperty(camera.device, cmio::kPropertyName));
  EXPECT_FALSE(cmio::readFormatDescription(camera.device));
  // And each reads what is of its kind.
  EXPECT_EQ(cmio::readObjectList(camera.device, cmio::kPropertyStreams).size(), 2u);
  EXPECT_EQ(cmio::readStringProperty(camera.device, cmio::kPropertyDeviceUID), camera::kDeviceID);
}

// Every 32-bit word of the placeholder, row padding included, as a client receives it; and it
// comes at no more than 30 per second (the timer never runs fast).
TEST_F(ExtensionTest, PlaceholderAtThirtyPerSecondWithNoWriter) {
  FrameRecorder client;
  ASSERT_EQ(client.start(camera), cmio::ServiceStatus::Ok);
  ASSERT_TRUE(client.waitForCount(31, 20s)) << client.count();
  const auto arrivals = client.arrivals();
  for (const auto& a : arrivals) ASSERT_EQ(a.word, camera::kPlaceholderWord);
  const double span = (arrivals[30].hostTimeNs - arrivals[0].hostTimeNs) / 1e9;
  EXPECT_GE(span, 30 / 30.0 - 0.01) << "30 frame periods cannot pass faster than at 30 Hz";

  const media::Frame frame = client.lastFrame();
  ASSERT_TRUE(frame);
  EXPECT_GE(frame->bytesPerRow(), 4u * 1280);
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const size_t words = frame->bytesPerRow() * frame->height() / 4;
  size_t wrong = 0;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word;
    std::memcpy(&word, lock.data() + i * 4, 4);
    wrong += word != camera::kPlaceholderWord;
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(ExtensionTest, TwoClientsAndOneStops) {
  FrameRecorder first, second;
  ASSERT_EQ(first.start(camera), cmio::ServiceStatus::Ok);
  ASSERT_EQ(second.start(camera), cmio::ServiceStatus::Ok);
  ASSERT_TRUE(first.waitForCount(5));
  ASSERT_TRUE(second.waitForCount(5));
  ASSERT_EQ(second.stop(), cmio::ServiceStatus::Ok);
  const uint64_t stoppedAt = media::hostTimeNanoseconds(media::hostTimeNow());
  const size_t firstBefore = first.count();
  EXPECT_TRUE(first.waitForCount(firstBefore + 10)) << "frames stopped for the client that stayed";
  for (const auto& a : second.arrivals()) EXPECT_LT(a.hostTimeNs, stoppedAt) << "a frame reached a stopped client";
}

// A stop from a client that never started changes nothing: the count stays at zero (a later
// start still serves) and another client's frames keep coming.
TEST_F(ExtensionTest, StopWithoutStartChangesNothing) {
  FrameRecorder stranger;
  ASSERT_EQ(stranger.stop(), cmio::ServiceStatus::Ok);
  ASSERT_EQ(cmio::statusOf(cmio::deviceStopStream(camera.device, camera.output)), cmio::ServiceStatus::Ok);
  FrameRecorder watcher;
  ASSERT_EQ(watcher.start(camera), cmio::ServiceStatus::Ok);
  ASSERT_TRUE(watcher.waitForCount(3));
  ASSERT_EQ(cmio::statusOf(cmio::deviceStopStream(camera.device, camera.output)), cmio::ServiceStatus::Ok);
  const size_t before = watcher.count();
  EXPECT_TRUE(watcher.waitForCount(before + 10));
}

TEST_F(ExtensionTest, OneFrameIsRepeatedIndefinitely) {
  FrameRecorder client;
  ASSERT_EQ(client.start(camera), cmio::ServiceStatus::Ok);
  auto queue = startInput();
  ASSERT_EQ(push(queue, solidFrame(kGreen)), cmio::ServiceStatus::Ok);
  auto greens = [](const std::vector<FrameRecorder::Arrival>& a) {
    size_t n = 0;
    for (const auto& x : a) n += x.word == kGreen;
    return n;
  };
  ASSERT_TRUE(client.waitUntil([&](const auto& a) { return greens(a) >= 45; }, 20s));
  // Once the frame arrived, nothing else is shown.
  const auto arrivals = client.arrivals();
  bool seen = false;
  for (const auto& a : arrivals) {
    if (a.word == kGreen) {
      seen = true;
    } else {
      EXPECT_FALSE(seen) << "the held frame was replaced";
    }
  }
}

TEST_F(ExtensionTest, PlaceholderOnTheTickAfterTheInputStops) {
  FrameRecorder client;
  ASSERT_EQ(client.start(camera), cmio::ServiceStatus::Ok);
  auto queue = startInput();
  ASSERT_EQ(push(queue, solidFrame(kGreen)), cmio::ServiceStatus::Ok);
  ASSERT_TRUE(client.waitUntil([](const auto& a) { return !a.empty() && a.back().word == kGreen; }));
  ASSERT_EQ(cmio::statusOf(cmio::deviceStopStream(camera.device, camera.input)), cmio::ServiceStatus::Ok);
  const uint64_t stoppedAt = media::hostTimeNanoseconds(media::hostTimeNow());
  ASSERT_TRUE(client.waitUntil([&](const auto& a) { return a.back().hostTimeNs > stoppedAt + 100'000'000; }));
  for (const auto& a : client.arrivals()) {
    if (a.hostTimeNs > stoppedAt) {
      EXPECT_EQ(a.word, camera::kPlaceholderWord);
    }
  }
  EXPECT_TRUE(extension.waitForLog("sink started"));
  EXPECT_TRUE(extension.waitForLog("sink stopped"));
}

// An empty consume (a sample buffer without an image) is retried 20 ms later, not at once.
TEST_F(ExtensionTest, EmptyConsumeIsRetriedAfterTwentyMilliseconds) {
  auto queue = startInput();
  auto empty = std::make_shared<const media::SampleBuffer>(
      media::SampleBuffer{nullptr, {}, {media::MediaTime::make(1, 10), media::hostTimeNow(), media::MediaTime::invalid()}});
  int informative = 0;
  for (int attempt = 0; attempt < 20 && informative < 3; ++attempt) {
    const uint64_t before = queue->lastDequeueHostTime();
    ASSERT_EQ(cmio::statusOf(queue->enqueue(empty)), cmio::ServiceStatus::Ok);
    const auto deadline = Clock::now() + 10s;
    while (queue->lastDequeueHostTime() == before && Clock::now() < deadline) std::this_thread::sleep_for(100us);
    const uint64_t emptyTaken = queue->lastDequeueHostTime();
    ASSERT_NE(emptyTaken, before);
    const uint64_t enqueuedAt = media::hostTimeNanoseconds(media::hostTimeNow());
    ASSERT_EQ(cmio::statusOf(queue->enqueue(sampleOf(solidFrame(kGreen)))), cmio::ServiceStatus::Ok);
    while (queue->lastDequeueHostTime() == emptyTaken && Clock::now() < deadline) std::this_thread::sleep_for(100us);
    const uint64_t frameTaken = queue->lastDequeueHostTime();
    // Only a frame that was waiting well before the retry was due tells anything.
    if (enqueuedAt > emptyTaken + 15'000'000) continue;
    ++informative;
    EXPECT_GE(frameTaken - emptyTaken, 19'000'000u) << "the next consume came before 20 ms";
    std::this_thread::sleep_for(30ms);  // let the frame's consume loop settle on a pending request
  }
  if (informative == 0) GTEST_SKIP() << "the machine was too busy to measure: no frame waited for the retry";
}

TEST_F(ExtensionTest, KilledFeederMeansPlaceholderAndServingGoesOn) {
  FrameRecorder client;
  ASSERT_EQ(client.start(camera), cmio::ServiceStatus::Ok);
  TempFolder temp;
  ChildProcess feeder({binPath("tamberlo-camera"), "feed", "--color", "00C000"}, {}, temp.path() + "/feed.log");
  ASSERT_TRUE(client.waitUntil([](const auto& a) { return !a.empty() && a.back().word == kGreen; }, 20s))
      << feeder.output();
  feeder.signal(SIGKILL);
  ASSERT_TRUE(feeder.wait(10s));
  ASSERT_TRUE(client.waitUntil([](const auto& a) { return a.back().word == camera::kPlaceholderWord; }, 10s));
  const size_t firstPlaceholder = client.count();
  ASSERT_TRUE(client.waitForCount(firstPlaceholder + 10));
  const auto arrivals = client.arrivals();
  for (size_t i = firstPlaceholder; i < arrivals.size(); ++i) EXPECT_EQ(arrivals[i].word, camera::kPlaceholderWord);
  EXPECT_TRUE(extension.process().running());
}

TEST_F(ExtensionTest, KilledClientLeavesTheExtensionServing) {
  TempFolder temp;
  ChildProcess watcher({binPath("tamberlo-camera"), "watch", "--seconds", "60"}, {}, temp.path() + "/watch.log");
  ASSERT_TRUE(extension.waitForLog("connected", 20s));
  std::this_thread::sleep_for(300ms);
  watcher.signal(SIGKILL);
  ASSERT_TRUE(watcher.wait(10s));
  FrameRecorder client;
  ASSERT_EQ(client.start(camera), cmio::ServiceStatus::Ok);
  EXPECT_TRUE(client.waitForCount(10));
  EXPECT_TRUE(extension.process().running());
}

// A buffer that went to the extension and on to a client comes back to its owner once both
// have let it go, or once the client has kept it past the bound (500 ms), whichever is first.
TEST_F(ExtensionTest, FedBufferIsHeldUntilEveryHolderReleasedIt) {
  FrameRecorder client;
  ASSERT_EQ(client.start(camera), cmio::ServiceStatus::Ok);
  auto queue = startInput();
  media::Frame frame = solidFrame(kGreen);
  ASSERT_EQ(push(queue, frame), cmio::ServiceStatus::Ok);
  ASSERT_TRUE(client.waitUntil([](const auto& a) { return !a.empty() && a.back().word == kGreen; }));
  client.keepFramesWithWord(kGreen);
  const size_t seen = client.count();
  ASSERT_TRUE(client.waitForCount(seen + 1));
  ASSERT_EQ(client.stop(), cmio::ServiceStatus::Ok);
  ASSERT_EQ(cmio::statusOf(cmio::deviceStopStream(camera.device, camera.input)), cmio::ServiceStatus::Ok);
  std::this_thread::sleep_for(50ms);  // for a wrongful release to come back, were there one
  const long holders = frame.use_count();
  // The service takes a kept frame back once it has been kept for its bound (500 ms), counted
  // from the first kept frame's send: until then the owner must not have it back. Past that,
  // its having it back proves nothing either way. (The frame before the first kept one is the
  // safe side of that.)
  const auto firstKept = client.arrivals().at(seen - 1).at;
  const bool inTime = Clock::now() - firstKept < 400ms;
  if (inTime) {
    EXPECT_GT(holders, 1) << "released while a client still holds it";
  }
  // The client keeps the frame: after the bound it is taken back all the same.
  const auto deadline = Clock::now() + 10s;
  while (frame.use_count() > 1 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(frame.use_count(), 1) << "a client that keeps a frame holds the owner's buffer for ever";
  EXPECT_TRUE(extension.waitForLog("taken back")) << extension.log();
  client.releaseKeptFrames();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(extension.process().running());
  if (!inTime)
    GTEST_SKIP() << "the machine took over 400 ms from the first kept frame to the check, past which the service "
                    "may rightly have taken it back: whether the buffer was held while the client kept it was not checked";
}

}  // namespace
