// Cameras through PipeWire: which nodes count as cameras, how they join the V4L2 list, and a
// camera made in the test on a private PipeWire session (YUY2 and MJPG) read by a capture session
// while a second reader outside Tamberlo reads the same node, then taken away.
#include "platform/capture/pipewire_cameras.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/capture/capture_device_input.h"
#include "platform/capture/capture_session.h"
#include "platform/capture/device_discovery.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/media/media_time.h"
#include "platform/pipewire/pipewire_output.h"
#include "shared/camera_identity.h"
#include "tests/support/child_process.h"
#include "tests/support/error_printing.h"
#include "tests/support/pipewire_session.h"
#include "tests/support/pipewire_test_camera.h"
#include "tests/support/temp_folder.h"

namespace tamberlo::capture {
namespace {

using namespace std::chrono_literals;
using tamberlo::testing::PipeWireSession;
using tamberlo::testing::PipeWireTestCamera;
using tamberlo::testing::TempFolder;
using Properties = std::map<std::string, std::string>;

// Evaluates the expression once and binds the result by reference, which keeps a temporary alive
// while its message is read. ASSERT_TRUE returns from the enclosing function, so this fits only
// functions that return void, and a failure in a helper does not stop its caller.
#define ASSERT_OK(result)                                      \
  do {                                                         \
    const auto& checked = (result);                            \
    ASSERT_TRUE(checked.ok()) << checked.error().message;      \
  } while (false)

// Runs the condition on the calling thread, at once and then about every 10 ms, so a condition
// that locks a mutex needs the caller not to hold it. The deadline is checked only between runs: a
// slow condition can overrun it, and even a timeout of zero gives one run. The steady clock keeps
// changes of the system time out of the wait.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(PipeWireCameraNodeTest, OnlyCamerasOfOthersCount) {
  struct Case {
    const char* what;
    // A video source counts through its camera role or a device behind it; the screen cast has
    // neither. The name shown is the node's description or nick where it has one, else node.name:
    // the nick HD Webcam is used instead of v4l2_input.pci-0000, while the card label USB Cam is
    // passed over.
    Properties properties;
    bool listed;
    // Stays empty for a camera without a V4L2 device. When only object.path is there, its prefix
    // comes off: v4l2:/dev/video2 gives /dev/video2.
    std::string devicePath;
    std::string description;
  };
  const Case cases[] = {
      {"a program's camera", {{"media.class", "Video/Source"}, {"media.role", "Camera"}, {"node.name", "cam"},
                              {"node.description", "Desk Camera"}}, true, "", "Desk Camera"},
      {"V4L2 monitor's node", {{"media.class", "Video/Source"}, {"node.name", "v4l2_input.pci-0000"},
                               {"device.api", "v4l2"}, {"api.v4l2.path", "/dev/video4"}, {"node.nick", "HD Webcam"}},
       true, "/dev/video4", "HD Webcam"},
      {"path only in object.path", {{"media.class", "Video/Source"}, {"node.name", "v4l2_input.usb"},
                                    {"api.v4l2.cap.card", "USB Cam"}, {"object.path", "v4l2:/dev/video2"}},
       true, "/dev/video2", "v4l2_input.usb"},
      {"libcamera monitor's node", {{"media.class", "Video/Source"}, {"node.name", "libcamera_input._SB_"},
                                    {"device.api", "libcamera"}, {"node.description", "Built-in Front Camera"}},
       true, "", "Built-in Front Camera"},
      {"a screen cast", {{"media.class", "Video/Source"}, {"node.name", "screen"}, {"node.description", "Screen"}},
       false, "", ""},
      {"a microphone", {{"media.class", "Audio/Source"}, {"media.role", "Camera"}, {"node.name", "mic"}}, false, "", ""},
      {"Tamberlo's own node", {{"media.class", "Video/Source"}, {"media.role", "Camera"}, {"node.name", "Tamberlo"},
                               {"application.name", "Tamberlo"}}, false, "", ""},
      {"Tamberlo's node renamed", {{"media.class", "Video/Source"}, {"media.role", "Camera"}, {"node.name", "other"},
                                   {"application.name", "Tamberlo"}}, false, "", ""},
      {"Tamberlo's loopback device", {{"media.class", "Video/Source"}, {"node.name", "v4l2_input.platform-v4l2loopback"},
                                      {"device.api", "v4l2"}, {"api.v4l2.cap.driver", "v4l2 loopback"},
                                      {"api.v4l2.cap.card", "Tamberlo"}, {"api.v4l2.path", "/dev/video9"}},
       false, "", ""},
      {"another loopback device", {{"media.class", "Video/Source"}, {"node.name", "v4l2_input.loop"},
                                   {"device.api", "v4l2"}, {"api.v4l2.cap.driver", "v4l2 loopback"},
                                   {"api.v4l2.cap.card", "OBS"}, {"api.v4l2.path", "/dev/video8"}},
       true, "/dev/video8", "v4l2_input.loop"},
      {"no name to link to", {{"media.class", "Video/Source"}, {"media.role", "Camera"}}, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto camera = cameraFromNode(7, c.properties);
    ASSERT_EQ(camera.has_value(), c.listed);
    if (!camera) continue;
    EXPECT_EQ(camera->devicePath, c.devicePath);
    EXPECT_EQ(camera->description, c.description);
    EXPECT_EQ(camera->id, 7u);
  }
}

// Gives discovery a fixed set of PipeWire cameras, so that joining the two lists can be tested
// without a daemon.
class FixedList final : public PipeWireCameraList {
 public:
  explicit FixedList(std::vector<PipeWireCamera> cameras) : cameras_(std::move(cameras)) {}
  std::vector<PipeWireCamera> cameras() override { return cameras_; }

 private:
  std::vector<PipeWireCamera> cameras_;
};

TEST(PipeWireDiscoveryTest, ADeviceThatPipeWireReadsIsListedOnceUnderItsOwnIdentity) {
  TempFolder dir;
  // The files need only exist under valid node names; the probe below answers by path and does not
  // open them.
  for (const char* name : {"video0", "video2", "video4"}) std::ofstream(dir.file(name));
  DiscoveryEnvironment environment;
  environment.devDir = dir.path();
  environment.byIdDir = dir.file("by-id");
  environment.byPathDir = dir.file("by-path");
  environment.sysfsDir = dir.file("sys");
  environment.probe = [&](const std::string& node) -> std::optional<V4l2Capabilities> {
    // Driver and card label together mark video4 as Tamberlo's loopback; the other nodes pass for
    // ordinary USB cameras.
    if (node == dir.file("video4")) return V4l2Capabilities{"v4l2 loopback", camera::kLoopbackCardLabel, "platform:v4l2loopback-000", true};
    return V4l2Capabilities{"uvcvideo", node == dir.file("video0") ? "Desk Camera" : "Side Camera", "usb-" + node, true};
  };
  // With the three nodes this makes seven candidates for four places. Two entries claim video0, of
  // which the first is used, and the one for the loopback gives way to its V4L2 entry.
  environment.pipewire = std::make_shared<FixedList>(std::vector<PipeWireCamera>{
      {"v4l2_input.desk", "Desk Camera (V4L2)", dir.file("video0"), "v4l2", 40},
      {"v4l2_input.desk-again", "Desk Camera again", dir.file("video0"), "v4l2", 41},
      {"libcamera_input.front", "Built-in Front Camera", "", "libcamera", 42},
      {"v4l2_input.loopback", "Tamberlo", dir.file("video4"), "v4l2", 43},
  });
  const auto devices = DeviceDiscoverySession::devices(environment);
  ASSERT_EQ(devices.size(), 4u);
  // video0 read through PipeWire, in its V4L2 place and under its V4L2 identity.
  EXPECT_EQ(devices[0]->kind(), CaptureDevice::Kind::PipeWire);
  EXPECT_EQ(devices[0]->localizedName(), "Desk Camera (V4L2)");
  // The location is the node's name, which a reader links to, while the identity below stays that
  // of V4L2. A camera remembered by its ID is thus still found when PipeWire does the reading.
  EXPECT_EQ(devices[0]->location(), "v4l2_input.desk");
  // No by-id or by-path link exists here, so the identity falls back to driver, bus and index; the
  // probe's bus is "usb-" plus the node's path.
  EXPECT_EQ(devices[0]->uniqueID(), "v4l2:uvcvideo:usb-" + dir.file("video0") + ":video-index0");
  // video2 has no PipeWire node: as V4L2 lists it.
  EXPECT_EQ(devices[1]->kind(), CaptureDevice::Kind::V4L2);
  EXPECT_EQ(devices[1]->localizedName(), "Side Camera");
  // The loopback stays V4L2's, with Tamberlo's identity, for the recorder to leave out.
  EXPECT_EQ(devices[2]->kind(), CaptureDevice::Kind::V4L2);
  EXPECT_EQ(devices[2]->uniqueID(), camera::kDeviceID);
  // A camera only PipeWire has comes last.
  EXPECT_EQ(devices[3]->kind(), CaptureDevice::Kind::PipeWire);
  // There is no V4L2 identity to take over, so the ID is made from the node's name.
  EXPECT_EQ(devices[3]->uniqueID(), std::string(kPipeWireIDPrefix) + "libcamera_input.front");
  EXPECT_EQ(devices[3]->localizedName(), "Built-in Front Camera");
}

// ---- on a private PipeWire session ---------------------------------------------------------

struct Received {
  // Guards samples, which the sink fills on the receiver's queue while the test's thread counts
  // them. Because the sink also signals under this mutex, a waiter cannot miss a sample between
  // checking the count and going to sleep.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<media::SampleBufferRef> samples;
};

// A device read as the application reads one: a video output that collects every sample into
// `received` and wakes whoever waits on it, and the session that joins the two. The queue is
// declared first so that it outlives the session and the output.
struct Reading {
  dispatch::DispatchQueue queue{"test.receiver"};
  std::shared_ptr<Received> received = std::make_shared<Received>();
  std::shared_ptr<VideoDataOutput> output = std::make_shared<VideoDataOutput>();
  CaptureSession capture;
};

// Opens `device` and starts `reading` it; call under ASSERT_NO_FATAL_FAILURE.
void startReading(const CaptureDeviceRef& device, Reading& reading) {
  // A failed ASSERT_OK leaves only this function. Without ASSERT_NO_FATAL_FAILURE around the call,
  // the test would go on to wait for frames from a session that never started.
  auto input = CaptureDeviceInput::create(device);
  ASSERT_OK(input);
  // Set before the session starts, so the first frames already have a receiver. The callback holds
  // its own reference to received, so a late sample still finds it alive.
  reading.output->setSink(
      capture::callbackSink([received = reading.received](const media::SampleBufferRef& sample) {
        std::lock_guard lock(received->mutex);
        received->samples.push_back(sample);
        received->arrived.notify_all();
      }),
      &reading.queue);
  reading.capture.addInput(*input);
  reading.capture.addOutput(reading.output);
  ASSERT_OK(reading.capture.startRunning());
}

// The x of the bar's middle in a BGRA frame, from its brightest column on row 360.
int barMiddle(const media::Frame& frame) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const uint8_t* row = lock.data() + frame->bytesPerRow() * 360;
  int first = -1, last = -1;
  for (int x = 0; x < frame->width(); ++x) {
    // Offset 1 is the green byte. 0xD0 is 208, well above the grey of about 130 that is expected
    // beside the bar.
    if (row[x * 4 + 1] > 0xD0) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return first < 0 ? -1 : (first + last) / 2;
}

class PipeWireSessionTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and marks the test as skipped, so its body does not run without
  // a session.
  void SetUp() override {
    std::string whyNot;
    if (!session.start(&whyNot)) GTEST_SKIP() << "no private PipeWire session here: " << whyNot;
  }

  // The pointer is valid only as long as the list, or another reference, keeps the device alive.
  // Null means that no device has this name.
  const CaptureDevice* find(const std::vector<CaptureDeviceRef>& devices, const std::string& name) {
    for (const CaptureDeviceRef& device : devices) {
      if (device->localizedName() == name) return device.get();
    }
    return nullptr;
  }

  // A camera offering `first` and `others`: its picture reaches 1280 × 720 with the bar as wide
  // as the size PipeWire should have chosen makes it.
  void checkNearestSize(std::pair<int, int> first, const std::vector<std::pair<int, int>>& others, int barWidth);

  PipeWireSession session;
};

// Runs the same test for both formats, because YUY2 arrives as raw pixels while MJPG has to be
// decoded first.
class PipeWireCameraTest : public PipeWireSessionTest,
                           public ::testing::WithParamInterface<PipeWireTestCamera::Format> {};

TEST_P(PipeWireCameraTest, IsListedReadAlongsideAnotherReaderAndLostWhenItGoes) {
  PipeWireTestCamera camera("test-desk-camera", "Desk Camera In Test", GetParam());
  ASSERT_OK(camera.start());
  // Tamberlo's own output runs beside the camera and must be filtered out. The wait for its node
  // ID matters: without it, the list could hold one entry merely because this node had not
  // appeared yet.
  pipewire::PipeWireOutput own(pipewire::PipeWireOutputSettings{});
  own.start();
  ASSERT_TRUE(waitFor([&] { return own.nodeID() != pipewire::PipeWireOutput::kNoNode; })) << session.daemonLogs();

  auto directory = std::make_shared<PipeWireCameraDirectory>();
  ASSERT_TRUE(directory->connected());
  DiscoveryEnvironment environment;
  // Turns V4L2 discovery away from the real /dev, so the machine's cameras cannot add to the
  // count.
  environment.devDir = session.path("no-dev");
  environment.pipewire = directory;
  std::vector<CaptureDeviceRef> devices;
  // Nodes become known as the daemon reports them, so early lists may lack the camera. devices
  // keeps the list from the last run, the one that ended the wait.
  ASSERT_TRUE(waitFor([&] {
    devices = DeviceDiscoverySession::devices(environment);
    return find(devices, "Desk Camera In Test") != nullptr;
  })) << session.daemonLogs();
  EXPECT_EQ(devices.size(), 1u) << "Tamberlo's own node must not be listed";
  const CaptureDeviceRef device = devices.front();
  EXPECT_EQ(device->kind(), CaptureDevice::Kind::PipeWire);
  EXPECT_EQ(device->uniqueID(), "pipewire:test-desk-camera");

  Reading reading;
  ASSERT_NO_FATAL_FAILURE(startReading(device, reading));
  const std::shared_ptr<Received>& received = reading.received;
  CaptureSession& capture = reading.capture;

  {
    std::unique_lock lock(received->mutex);
    // wait_for releases the mutex while it sleeps; otherwise the sink could not add the samples
    // being waited for.
    ASSERT_TRUE(received->arrived.wait_for(lock, 5s, [&] { return received->samples.size() >= 10; }))
        << "frames: " << received->samples.size() << "\n" << session.daemonLogs();
  }
  // Another program reads the same node meanwhile (pipewiresrc links only with its caps pinned).
  const std::string caps = GetParam() == PipeWireTestCamera::Format::YUY2
                               ? "video/x-raw,format=YUY2,width=1280,height=720"
                               : "image/jpeg,width=1280,height=720";
  // The lambda is called on the spot so that the mutex is held just for reading the count. Held
  // during the other program's run, it would block the sink.
  const auto countBefore = [&] {
    std::lock_guard lock(received->mutex);
    return received->samples.size();
  }();
  std::string otherOutput;
  // The reader ends by itself after 15 buffers, so exit code 0 means it linked and got them. The
  // 20 seconds bound a reader that receives nothing.
  const int otherExit = tamberlo::testing::runCommand(
      {"gst-launch-1.0", "pipewiresrc", "target-object=test-desk-camera", "num-buffers=15", "!", caps, "!", "fakesink"},
      session.environment(), 20s, &otherOutput);
  EXPECT_EQ(otherExit, 0) << otherOutput;
  const auto countAfter = [&] {
    std::lock_guard lock(received->mutex);
    return received->samples.size();
  }();
  // Both read the same camera, so while the other program takes 15 buffers about as many should
  // arrive here. Asking for ten leaves room for a few late ones.
  EXPECT_GE(countAfter - countBefore, 10u) << "Tamberlo's reading stalled while the other program read";

  std::vector<media::SampleBufferRef> samples;
  {
    std::lock_guard lock(received->mutex);
    // Copied under the lock because the session is still delivering: a growing vector may move its
    // storage while the checks below read it.
    samples = received->samples;
  }
  const media::Frame first = samples.front()->imageBuffer;
  const media::Frame last = samples.back()->imageBuffer;
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->width(), camera::kFrameWidth);
  EXPECT_EQ(first->height(), camera::kFrameHeight);
  const int from = barMiddle(first);
  const int to = barMiddle(last);
  EXPECT_GE(from, 0) << "no bar in the first picture";
  EXPECT_NE(from, to) << "the picture does not move";
  // The grey beside the bar comes through as grey.
  {
    media::PixelBufferLock lock(first, media::kLockReadOnly);
    // Looks on the side away from the bar: a middle beyond 640 gives column 100, otherwise 1100.
    const int x = from > 640 ? 100 : 1100;
    const uint8_t* pixel = lock.data() + first->bytesPerRow() * 360 + x * 4;
    // 0x82 is 130, so blue, green and red may each lie between 118 and 142; alpha is left out.
    for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(pixel[channel], 0x82, 12) << "channel " << channel;
  }
  // Each frame keeps the time the camera stamped on it: on the host clock, a little in the past,
  // and in order.
  const double now = media::hostTimeNow().seconds();
  const double stamp = samples.back()->timing.presentationTimeStamp.seconds();
  EXPECT_LT(now - stamp, 1.0);
  EXPECT_GE(now - stamp, 0.0);
  for (size_t i = 1; i < samples.size(); ++i) {
    EXPECT_GT(samples[i]->timing.presentationTimeStamp.seconds(), samples[i - 1]->timing.presentationTimeStamp.seconds());
  }

  // Taken away: the session stops by itself at once and the list no longer has it.
  const auto gone = std::chrono::steady_clock::now();
  camera.stop();
  EXPECT_TRUE(waitFor([&] { return !capture.isRunning(); }, 1s)) << "the session did not notice the camera went";
  // The list is a temporary that dies after the comparison, so the pointer may be compared with
  // null but not followed.
  EXPECT_TRUE(waitFor([&] { return find(DeviceDiscoverySession::devices(environment), "Desk Camera In Test") == nullptr; }, 1s));
  EXPECT_LT(std::chrono::steady_clock::now() - gone, 1s);
  // The session has already stopped by itself, so this also covers stopping one that no longer
  // runs.
  capture.stopRunning();
  own.stop();
}

INSTANTIATE_TEST_SUITE_P(Formats, PipeWireCameraTest,
                         ::testing::Values(PipeWireTestCamera::Format::YUY2, PipeWireTestCamera::Format::MJPG),
                         [](const auto& info) {
                           return std::string(info.param == PipeWireTestCamera::Format::YUY2 ? "YUY2" : "MJPG");
                         });

TEST_F(PipeWireSessionTest, ACameraThatIsGoneBeforeItIsOpenedFailsAtOnce) {
  PipeWireTestCamera camera("test-brief-camera", "Brief Camera", PipeWireTestCamera::Format::YUY2);
  ASSERT_OK(camera.start());
  // The camera was there and is gone, so discovery would not offer it. The device is built by hand
  // instead, like one kept from an earlier list.
  camera.stop();
  const auto device = std::make_shared<CaptureDevice>(CaptureDevice::Kind::PipeWire, "pipewire:test-brief-camera",
                                                      "Brief Camera", "test-brief-camera");
  const auto started = std::chrono::steady_clock::now();
  auto input = CaptureDeviceInput::create(device);
  ASSERT_FALSE(input.ok());
  // The missing camera must show up when the input is created, not when a session starts, and with
  // a code that tells it from other failures.
  EXPECT_TRUE(isErrno(input.error(), ENODEV)) << input.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(PipeWireSessionTest, ACameraInAFormatTamberloCannotReadSaysSoWithoutHanging) {
  PipeWireTestCamera camera("test-rgb-camera", "RGB Camera", PipeWireTestCamera::Format::RGB);
  ASSERT_OK(camera.start());
  const auto device = std::make_shared<CaptureDevice>(CaptureDevice::Kind::PipeWire, "pipewire:test-rgb-camera",
                                                      "RGB Camera", "test-rgb-camera");
  auto input = CaptureDeviceInput::create(device);
  // Opening succeeds because the node exists; the mismatch of formats must come out of
  // startRunning.
  ASSERT_OK(input);
  dispatch::DispatchQueue queue("test.receiver");
  auto output = std::make_shared<VideoDataOutput>();
  output->setSink(capture::callbackSink([](const media::SampleBufferRef&) {}), &queue);
  CaptureSession capture;
  capture.addInput(*input);
  capture.addOutput(output);
  const auto started = std::chrono::steady_clock::now();
  const Result<void> running = capture.startRunning();
  ASSERT_FALSE(running.ok());
  // Without a common format no frame would ever arrive, so startRunning has to notice this and
  // give up by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_NE(running.error().message.find("format"), std::string::npos) << running.error().message;
  EXPECT_FALSE(capture.isRunning());
}

TEST_F(PipeWireSessionTest, ADaemonThatRestartsBringsItsCamerasBackByItself) {
  auto camera = std::make_unique<PipeWireTestCamera>("test-restart-camera", "Restart Camera",
                                                     PipeWireTestCamera::Format::YUY2);
  ASSERT_OK(camera->start());
  PipeWireCameraDirectory directory;
  // The camera must be listed before the daemon stops, or the empty list further down would prove
  // nothing.
  ASSERT_TRUE(waitFor([&] { return directory.cameras().size() == 1; }));
  camera.reset();
  session.stopPipeWire();
  ASSERT_TRUE(waitFor([&] { return !directory.connected(); }));
  EXPECT_TRUE(directory.cameras().empty());
  std::string whyNot;
  ASSERT_TRUE(session.startPipeWire(&whyNot)) << whyNot;
  // Nobody asks for the list meanwhile: the directory finds the daemon again on its own.
  ASSERT_TRUE(waitFor([&] { return directory.connected(); }, 5s)) << session.daemonLogs();
  // Uses up the changes reported so far, such as those from reconnecting. Otherwise changeFd could
  // be readable before the new camera exists, and the wait below would pass for the wrong reason.
  while (directory.takeChange()) {
  }
  camera = std::make_unique<PipeWireTestCamera>("test-restart-camera", "Restart Camera", PipeWireTestCamera::Format::YUY2);
  ASSERT_OK(camera->start());
  ASSERT_TRUE(waitFor([&] {
    // The poll timeout of 0 only looks at the descriptor; waitFor does the waiting. takeChange is
    // not called here, so the signal stays pending.
    pollfd ready{directory.changeFd(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  })) << "no change was told";
  EXPECT_EQ(directory.cameras().size(), 1u);
}

TEST_F(PipeWireSessionTest, ACameraWithout720pGivesItsNearestSizeScaledTo720p) {
  // The bar's width reveals the chosen size: from 640 it grows to 32 * 1280 / 640 = 64, from 1600
  // it shrinks to 25.6, about 26, and from 1280 it stays 32. From 1920 it would be about 21,
  // outside the tolerance of 2.
  struct Case {
    const char* what;
    std::pair<int, int> first;
    std::vector<std::pair<int, int>> others;
    int barWidth;  // the camera's 32 pixels, scaled to 1280
  };
  // In the second case 1600 is 320 away from 1280, while 640 and 1920 are each 640 away. In the
  // third the exact size comes last, so taking the first one offered would fail.
  const Case cases[] = {
      {"one size only", {640, 480}, {}, 64},
      {"the nearest of three", {640, 480}, {{1920, 1080}, {1600, 900}}, 26},
      {"720p among others", {1920, 1080}, {{640, 480}, {1280, 720}}, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed ASSERT inside the helper ends just that case; the loop goes on to the next size.
    checkNearestSize(c.first, c.others, c.barWidth);
  }
}

void PipeWireSessionTest::checkNearestSize(std::pair<int, int> first, const std::vector<std::pair<int, int>>& others,
                                           int barWidth) {
  PipeWireTestCamera camera("test-small-camera", "Small Camera", PipeWireTestCamera::Format::YUY2);
  camera.setSize(first.first, first.second, others);
  ASSERT_OK(camera.start());
  const auto device = std::make_shared<CaptureDevice>(CaptureDevice::Kind::PipeWire, "pipewire:test-small-camera",
                                                      "Small Camera", "test-small-camera");
  Reading reading;
  ASSERT_NO_FATAL_FAILURE(startReading(device, reading));
  const std::shared_ptr<Received>& received = reading.received;
  CaptureSession& capture = reading.capture;
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(received->mutex);
    return received->samples.size() >= 5;
  }));
  // Stopped before the mutex is taken, because the sink needs that mutex: a stop that waits for a
  // running callback could not finish while this thread held it.
  capture.stopRunning();
  std::lock_guard lock(received->mutex);
  const media::Frame frame = received->samples.back()->imageBuffer;
  EXPECT_EQ(frame->width(), camera::kFrameWidth);
  EXPECT_EQ(frame->height(), camera::kFrameHeight);
  // The bar, 32 pixels wide in the camera's 640, is twice as wide in 1280.
  media::PixelBufferLock pixels(frame, media::kLockReadOnly);
  const uint8_t* row = pixels.data() + frame->bytesPerRow() * 360;
  int bright = 0;
  for (int x = 0; x < frame->width(); ++x) bright += row[x * 4 + 1] > 0xD0 ? 1 : 0;
  // Scaling softens the bar's edges, so a column or two may fall on either side of the threshold.
  EXPECT_NEAR(bright, barWidth, 2);
}

// The road of a sandboxed Tamberlo: access asked of the camera portal, then a PipeWire
// connection the portal hands out.
class CameraPortalTest : public PipeWireSessionTest {
 protected:
  // A skip in the base SetUp returns from that function only, so IsSkipped must be asked before
  // going on. The variable is set before the test body creates the directory and input it is meant
  // to steer.
  void SetUp() override {
    PipeWireSessionTest::SetUp();
    if (IsSkipped()) return;
    std::string whyNot;
    if (!session.startCameraPortal(&whyNot)) GTEST_SKIP() << whyNot;
    setenv("TAMBERLO_CAMERA_PORTAL", "1", 1);
  }
  // gtest calls this after a skipped SetUp too, where unsetting an absent variable does nothing.
  // Left set, it would carry over to later tests in the same process.
  void TearDown() override { unsetenv("TAMBERLO_CAMERA_PORTAL"); }
};

TEST_F(CameraPortalTest, GrantedAccessListsAndReadsTheCameraThroughThePortalsConnection) {
  std::string whyNot;
  // Settled before the directory is created, so the answer is in place whenever access is asked
  // for.
  ASSERT_TRUE(session.setCameraPermission(true, &whyNot)) << whyNot;
  PipeWireTestCamera camera("test-portal-camera", "Portal Camera", PipeWireTestCamera::Format::YUY2);
  ASSERT_OK(camera.start());
  PipeWireCameraDirectory directory;
  std::vector<PipeWireCamera> cameras;
  // Access and connection take time, so the first lists may be empty. The assignment inside the
  // condition keeps the list that ended the wait.
  ASSERT_TRUE(waitFor([&] { return !(cameras = directory.cameras()).empty(); }))
      << directory.trouble() << "\n" << session.daemonLogs();
  EXPECT_EQ(cameras.front().description, "Portal Camera");
  EXPECT_FALSE(directory.accessRefused());

  const auto device =
      std::make_shared<CaptureDevice>(CaptureDevice::Kind::PipeWire, "pipewire:test-portal-camera", "Portal Camera",
                                      "test-portal-camera");
  auto input = CaptureDeviceInput::create(device);
  ASSERT_OK(input);
  dispatch::DispatchQueue queue("test.receiver");
  // Raised on the queue and read on the test's thread, hence atomic.
  std::atomic<int> frames{0};
  auto output = std::make_shared<VideoDataOutput>();
  output->setSink(capture::callbackSink([&](const media::SampleBufferRef&) { ++frames; }), &queue);
  CaptureSession capture;
  capture.addInput(*input);
  capture.addOutput(output);
  ASSERT_OK(capture.startRunning());
  EXPECT_TRUE(waitFor([&] { return frames.load() >= 10; })) << frames.load();
  capture.stopRunning();
}

TEST_F(CameraPortalTest, RefusedAccessListsNothingAndSaysWhy) {
  std::string whyNot;
  ASSERT_TRUE(session.setCameraPermission(false, &whyNot)) << whyNot;
  PipeWireTestCamera camera("test-portal-camera", "Portal Camera", PipeWireTestCamera::Format::YUY2);
  // A camera is running, so the empty list below comes from the refusal and not from a lack of
  // cameras.
  ASSERT_OK(camera.start());
  PipeWireCameraDirectory directory;
  // Waits for the refusal first, because the list may also be empty while the answer is still on
  // its way.
  ASSERT_TRUE(waitFor([&] { return directory.accessRefused(); })) << directory.trouble();
  EXPECT_TRUE(directory.cameras().empty());
  EXPECT_EQ(directory.trouble(), PipeWireCameraDirectory::kAccessRefused);
}

}  // namespace
}  // namespace tamberlo::capture
