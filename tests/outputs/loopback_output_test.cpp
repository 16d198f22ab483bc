/*
 * Runs a LoopbackOutput against a fake V4L2 device and checks what reaches the node, what is
 * logged and what state the node is left in. The output works on its own writer thread, so a test
 * adds its nodes, calls start(), waits for isConsuming(), submits a frame, and then waits for the
 * write count to move. Checks on final totals, closed descriptors and the sequence of events come
 * after stop() or destruction, when that thread no longer changes them. One further test pins down
 * how the fake itself behaves, and another covers the settings read from the environment and the
 * command line.
 */
#include "platform/v4l2out/loopback_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "platform/v4l2out/yuyv_conversion.h"
#include "tests/outputs/fake_loopback_device.h"
#include "tests/outputs/output_test_support.h"

namespace tamberlo::v4l2out {
namespace {

using namespace std::chrono_literals;
using outputs::testing::LogCapture;
using outputs::testing::solidFrame;
using outputs::testing::waitUntil;
using testing::FakeLoopbackDevice;

constexpr const char* kSubsystem = "test.v4l2out";
// YUYV stores two pixels in four bytes, so a row takes 1280 * 2 = 2560 bytes and 720 rows take
// 1,843,200.
constexpr size_t kImageSize = 1280 * 2 * 720;

// Sets both the listed name and the card to the label, because a search by label accepts a node
// when the two agree; the "card disagrees with sysfs" case below changes the card alone and
// expects the node to be passed over.
FakeLoopbackDevice::Node loopbackNode(const std::string& label = "Tamberlo") {
  FakeLoopbackDevice::Node node;
  node.name = label;
  node.card = label;
  return node;
}

// A node the output must refuse: its driver is not v4l2loopback and it offers capture without
// output. Found by search it is to be left unopened; named by path it gives an error that quotes
// the driver.
FakeLoopbackDevice::Node realCamera() {
  FakeLoopbackDevice::Node node;
  node.name = node.card = "Integrated Camera";
  node.driver = "uvcvideo";
  node.deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  node.exclusiveCaps = false;
  return node;
}

// Masks the two direction bits out of a node's capabilities, so that comparisons do not depend on
// other bits such as V4L2_CAP_STREAMING.
constexpr uint32_t kOutputAndCapture = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_CAPTURE;

// The writer's events on one node, split into openings: each from "open" to its "close".
std::vector<std::vector<std::string>> openingsOf(const std::vector<std::string>& events, const std::string& path) {
  std::vector<std::vector<std::string>> openings;
  for (const std::string& event : events) {
    // An event reads "STREAMOFF /dev/video7": the part before the first space is the action, the
    // rest the path. Without a space, npos + 1 wraps to 0, the whole text is compared with the
    // path, and the event is skipped.
    const size_t space = event.find(' ');
    if (event.substr(space + 1) != path) continue;
    const std::string what = event.substr(0, space);
    if (what == "open") openings.emplace_back();
    // An "open" has just started a new list and becomes its first entry. Events ahead of the first
    // "open" have no list to go to and are dropped, which also keeps back() off an empty vector.
    if (!openings.empty()) openings.back().push_back(what);
  }
  return openings;
}

// Every opening that wrote streamed from before its first write, and stopped its stream right
// before it closed.
void expectStreamedAround(const std::vector<std::vector<std::string>>& openings) {
  // An ASSERT in here returns from this helper, not from the test that called it, so the caller
  // carries on with its own checks afterwards.
  for (size_t i = 0; i < openings.size(); ++i) {
    SCOPED_TRACE("opening " + std::to_string(i) + ": " + ::testing::PrintToString(openings[i]));
    const auto& o = openings[i];
    const auto firstWrite = std::find(o.begin(), o.end(), "write");
    // An attempt that opened the node and gave up before writing owes no stream, so it is passed
    // over.
    if (firstWrite == o.end()) continue;
    // The search ends at the first write: getting firstWrite back means no STREAMON came before
    // it, even if one came later.
    EXPECT_NE(std::find(o.begin(), firstWrite, "STREAMON"), firstWrite) << "wrote before STREAMON";
    // Keeps o.size() - 2 below from wrapping round, since the size is unsigned.
    ASSERT_GE(o.size(), 2u);
    EXPECT_EQ(o.back(), "close") << "still open";
    EXPECT_EQ(o[o.size() - 2], "STREAMOFF") << "closed without STREAMOFF";
  }
}

// The short retry interval lets tests see several attempts within a fraction of a second. The
// expected text "trying again every 0.04 s" is this same 40 ms, so the two must change together.
LoopbackOutputSettings quickSettings() {
  LoopbackOutputSettings settings;
  settings.retryInterval = 40ms;
  return settings;
}

// True when every pixel pair of a written image is the given pair.
bool imageIs(const std::vector<uint8_t>& image, const YUYVPair& pair) {
  // Besides catching a short or long write, this keeps the indexes up to i + 3 in range: 1,843,200
  // is a multiple of 4, so the loop covers 460,800 whole pairs.
  if (image.size() != kImageSize) return false;
  for (size_t i = 0; i < image.size(); i += 4) {
    if (image[i] != pair.y0 || image[i + 1] != pair.cb || image[i + 2] != pair.y1 || image[i + 3] != pair.cr) {
      return false;
    }
  }
  return true;
}

// The test and the output share the device, so the test can still read what was recorded once the
// output is gone. Tests that loop over cases build a fake of their own for each, so that counts
// and events start from nothing.
class LoopbackOutputTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeLoopbackDevice> device = std::make_shared<FakeLoopbackDevice>();
  LogCapture logs{kSubsystem};
  log::Logger logger{kSubsystem, "camera"};
};

// The real camera is added beside the loopback node so that the search has something to pass over;
// the closing checks show that it was never opened.
TEST_F(LoopbackOutputTest, SetsTheFormatOnceAndWritesOneWholeFramePerTick) {
  device->addNode("/dev/video0", realCamera());
  device->addNode("/dev/video7", loopbackNode());
  LoopbackOutput output(quickSettings(), device, logger);
  std::vector<bool> consumingChanges;
  output.setConsumingHandler([&](bool consuming) { consumingChanges.push_back(consuming); });
  output.start();
  ASSERT_TRUE(waitUntil([&] { return output.isConsuming(); }));
  EXPECT_EQ(output.devicePath(), "/dev/video7");

  const struct {
    uint8_t r, g, b;
  } colours[] = {{32, 36, 40}, {255, 0, 0}, {18, 20, 26}};
  size_t expectedWrites = 0;
  for (const auto& c : colours) {
    output.submit(solidFrame(c.r, c.g, c.b));
    ++expectedWrites;
    // The next frame waits until this one is written. The writer's mailbox holds a single frame,
    // so submitting all three at once could replace one of them, and the count would never reach
    // three.
    ASSERT_TRUE(waitUntil([&] { return device->writeCount() == expectedWrites; }));
  }
  output.stop();

  const auto formats = device->formatsSet();
  // Three frames but one format: it is set when the node is opened, not for each frame.
  ASSERT_EQ(formats.size(), 1u);
  const v4l2_format& format = formats[0];
  EXPECT_EQ(format.type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
  EXPECT_EQ(format.fmt.pix.width, 1280u);
  EXPECT_EQ(format.fmt.pix.height, 720u);
  EXPECT_EQ(format.fmt.pix.pixelformat, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(format.fmt.pix.field, V4L2_FIELD_NONE);
  EXPECT_EQ(format.fmt.pix.bytesperline, 2560u);
  EXPECT_EQ(format.fmt.pix.sizeimage, kImageSize);
  EXPECT_EQ(format.fmt.pix.colorspace, V4L2_COLORSPACE_SMPTE170M);
  EXPECT_EQ(format.fmt.pix.quantization, V4L2_QUANTIZATION_LIM_RANGE);

  const auto parameters = device->parametersSet();
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_EQ(parameters[0].type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
  EXPECT_EQ(parameters[0].parm.output.timeperframe.numerator, 1u);
  // One thirtieth of a second per frame, which announces 30 frames a second to readers.
  EXPECT_EQ(parameters[0].parm.output.timeperframe.denominator, 30u);

  const auto writes = device->writes();
  ASSERT_EQ(writes.size(), std::size(colours));
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[i].path, "/dev/video7");
    const auto& c = colours[i];
    // convertPixelPair() is given two pixels, each as blue, green, red, whereas the table holds
    // red, green, blue. The frame is a single colour, so both pixels are the same and one pair
    // describes the whole image.
    EXPECT_TRUE(imageIs(writes[i].bytes, convertPixelPair(c.b, c.g, c.r, c.b, c.g, c.r)));
  }

  // The real camera was never opened, the loopback node is closed again.
  for (const auto& path : device->openedPaths()) EXPECT_EQ(path, "/dev/video7");
  EXPECT_EQ(device->openDescriptors(), 0);
  EXPECT_FALSE(output.isConsuming());
  // The handler hears changes, not frames: one call when the node is taken and one on stop, with
  // three frames written in between.
  EXPECT_EQ(consumingChanges, (std::vector<bool>{true, false}));
  EXPECT_EQ(output.statistics().framesWritten, std::size(colours));
  EXPECT_EQ(logs.count(log::Level::Error), 0);
}

// Each case gets a fresh device and log, and must produce exactly one line with the expected level
// and text. A case that stays off must also go on retrying, hold nothing open between attempts and
// never write.
TEST_F(LoopbackOutputTest, FindsTheDeviceOrStaysOffWithOneLine) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, FakeLoopbackDevice::Node>> nodes;
    // Empty means search by label; otherwise the node at this path is used whatever its label, and
    // a search is not the fallback when it fails.
    std::string devicePath;
    bool expectConsuming;
    std::string expectedPath;
    log::Level expectedLevel;
    std::string expectedText;
  };
  auto otherWriter = loopbackNode();  // another program streams to it, and a reader reads
  otherWriter.readyForOutput = false;
  otherWriter.readyForCapture = 1;
  auto leftUnusable = loopbackNode();  // a writer that never streamed has closed it
  leftUnusable.readyForOutput = false;
  leftUnusable.readers = 0;
  // Differs from leftUnusable by one reader alone, to show that the advice follows the openers:
  // with nobody there the line explains the module reload, with a reader it says that other
  // programs have the node open.
  auto unusableAndOpen = leftUnusable;
  unusableAndOpen.readers = 1;
  auto refusesStreaming = loopbackNode();
  refusesStreaming.streamOnError = EINVAL;
  auto refusesFormat = loopbackNode();
  refusesFormat.formatError = EBUSY;
  // A V4L2 driver may accept a format request and answer with other values, so success alone
  // proves nothing: the output has to compare the answer with the 1280x720 it asked for.
  auto smallerFormat = loopbackNode();
  smallerFormat.adjustFormat = [](v4l2_pix_format& pix) {
    pix.width = 640;
    pix.height = 480;
  };
  // Width and height stay as requested, so the image size is all that is wrong. 0x7fffffff is the
  // 2147483647 in the expected line.
  auto absurdImageSize = loopbackNode();
  absurdImageSize.adjustFormat = [](v4l2_pix_format& pix) { pix.sizeimage = 0x7fffffff; };
  auto labelOnlyInSysfs = loopbackNode();
  labelOnlyInSysfs.card = "Dummy video device";
  const Case cases[] = {
      {"no video nodes", {}, "", false, "", log::Level::Info, "no V4L2 loopback device labelled \"Tamberlo\""},
      {"only a real camera", {{"/dev/video0", realCamera()}}, "", false, "", log::Level::Info, "no V4L2 loopback"},
      {"another label", {{"/dev/video3", loopbackNode("OBS Virtual Camera")}}, "", false, "", log::Level::Info,
       "no V4L2 loopback"},
      {"card disagrees with sysfs", {{"/dev/video3", labelOnlyInSysfs}}, "", false, "", log::Level::Info,
       "no V4L2 loopback"},
      {"second of two nodes",
       {{"/dev/video2", loopbackNode("OBS Virtual Camera")}, {"/dev/video5", loopbackNode()}},
       "", true, "/dev/video5", log::Level::Default, "writing the camera to /dev/video5"},
      {"explicit path, any label", {{"/dev/video3", loopbackNode("Dummy")}, {"/dev/video4", loopbackNode()}},
       "/dev/video3", true, "/dev/video3", log::Level::Default, "writing the camera to /dev/video3"},
      {"explicit path to a real camera", {{"/dev/video0", realCamera()}}, "/dev/video0", false, "",
       log::Level::Error, "/dev/video0 takes no video output (its driver is \"uvcvideo\", not v4l2loopback)"},
      {"explicit path missing", {}, "/dev/video9", false, "", log::Level::Error, "cannot open /dev/video9"},
      {"another program writes", {{"/dev/video6", otherWriter}}, "", false, "", log::Level::Error,
       "/dev/video6 takes no video output: it offers only video capture, as while another program writes to it; "
       "other programs of this user have it open; trying again every 0.04 s"},
      {"left unusable, nobody there", {{"/dev/video6", leftUnusable}}, "", false, "", log::Level::Error,
       "/dev/video6 takes no video output: it offers neither output nor capture, as v4l2loopback 0.12 is left after "
       "a program wrote to it without streaming; no other program of this user has it open; it works again once "
       "the module is reloaded (sudo modprobe -r v4l2loopback, then load it again) with every program that uses "
       "it closed"},
      {"left unusable, a reader still there", {{"/dev/video6", unusableAndOpen}}, "", false, "", log::Level::Error,
       "offers neither output nor capture, as v4l2loopback 0.12 is left after a program wrote to it without "
       "streaming; other programs of this user have it open"},
      {"refuses to stream", {{"/dev/video6", refusesStreaming}}, "", false, "", log::Level::Error,
       "/dev/video6 refused to start streaming (Invalid argument)"},
      {"format refused", {{"/dev/video6", refusesFormat}}, "", false, "", log::Level::Error,
       "refused 1280x720 YUYV"},
      {"format adjusted", {{"/dev/video6", smallerFormat}}, "", false, "", log::Level::Error, "it answers 640x480"},
      {"absurd image size", {{"/dev/video6", absurdImageSize}}, "", false, "", log::Level::Error,
       "2147483647-byte images"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeLoopbackDevice>();
    for (const auto& [path, node] : c.nodes) fake->addNode(path, node);
    // Capturing starts before the output exists, so that its very first line is counted, and ends
    // with the case, so that lines of earlier cases are not.
    LogCapture caseLogs(kSubsystem);
    auto settings = quickSettings();
    settings.devicePath = c.devicePath;
    LoopbackOutput output(settings, fake, logger);
    output.start();
    ASSERT_TRUE(waitUntil([&] { return caseLogs.count(c.expectedLevel, c.expectedText) == 1; }));
    // The writer thread says what it found before the pump hears of it: wait for that too.
    EXPECT_TRUE(waitUntil([&] { return output.isConsuming() == c.expectConsuming; }));
    EXPECT_EQ(output.isConsuming(), c.expectConsuming);
    EXPECT_EQ(output.devicePath(), c.expectedPath);
    if (!c.expectConsuming) {
      // It keeps looking, and says so only once.
      const size_t lookupsBefore = fake->lookups();
      EXPECT_TRUE(waitUntil([&] { return fake->lookups() >= lookupsBefore + 2; })) << "no retry";
      // Counts records of any level, so a second line with other wording or a lower level would
      // fail as well.
      EXPECT_EQ(caseLogs.records().size(), 1u);
      // Nothing stays open between attempts. An attempt holds the node for a moment, and a
      // busy machine may pause the writer inside one, so a single look could catch it there.
      EXPECT_TRUE(waitUntil([&] { return fake->openDescriptors() == 0; })) << "holds the device while off";
      // A node it cannot stream to is never written: a write alone would leave it unusable.
      EXPECT_EQ(fake->writeCount(), 0u);
    }
    // Opening a camera can disturb whoever uses it, so a search must tell from the listing alone
    // that it is no loopback. Only the case that names /dev/video0 may open it.
    for (const auto& path : fake->openedPaths()) {
      EXPECT_TRUE(path != "/dev/video0" || c.devicePath == "/dev/video0") << "opened a real camera";
    }
    output.stop();
    // Checked without waiting, unlike the check above: stop() has to have closed the node by the
    // time it returns.
    EXPECT_EQ(fake->openDescriptors(), 0) << "a descriptor outlived the output";
  }
}

TEST_F(LoopbackOutputTest, SwitchedOffTouchesNoDevice) {
  device->addNode("/dev/video7", loopbackNode());
  auto settings = quickSettings();
  settings.enabled = false;
  LoopbackOutput output(settings, device, logger);
  output.start();
  output.submit(solidFrame(1, 2, 3));
  // Nothing happening cannot be waited for, so this gives the output time to go wrong: 100 ms is
  // more than two retry intervals of 40 ms.
  std::this_thread::sleep_for(100ms);
  output.stop();
  EXPECT_TRUE(device->openedPaths().empty());
  EXPECT_FALSE(output.isConsuming());
}

// Follows one output through a loss and a recovery. It must log the failed write once, search
// quietly while the node is away, and then open and configure it anew without being restarted.
TEST_F(LoopbackOutputTest, DeviceThatGoesAwayIsLoggedOnceAndFoundAgain) {
  device->addNode("/dev/video7", loopbackNode());
  LoopbackOutput output(quickSettings(), device, logger);
  // The handler can be called from the writer's thread while the test's own thread owns the
  // vector, so both sides take this lock.
  std::mutex changesMutex;
  std::vector<bool> changes;
  output.setConsumingHandler([&](bool consuming) {
    std::lock_guard lock(changesMutex);
    changes.push_back(consuming);
  });
  output.start();
  ASSERT_TRUE(waitUntil([&] { return output.isConsuming(); }));
  output.submit(solidFrame(32, 36, 40));
  ASSERT_TRUE(waitUntil([&] { return device->writeCount() == 1; }));

  // The module goes: the node leaves the list and writes on the open descriptor fail.
  device->updateNode("/dev/video7", [](auto& node) { node.listed = false; });
  // The node was unlisted first on purpose. With the order reversed, a retry could find and take
  // it again between the failed write and its removal, and the output would start consuming again.
  device->setWriteError(ENODEV);
  output.submit(solidFrame(32, 36, 40));
  ASSERT_TRUE(waitUntil([&] { return !output.isConsuming(); }));
  ASSERT_TRUE(waitUntil([&] { return logs.count(log::Level::Info, "no V4L2 loopback") == 1; }));
  // Ten rounds of 20 ms last about five retry intervals, enough for a line repeated at each retry
  // to show up in the counts below.
  for (int i = 0; i < 10; ++i) {  // frames while it is gone are ignored, at once
    output.submit(solidFrame(32, 36, 40));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(logs.count(log::Level::Error), 1);
  EXPECT_EQ(logs.count(log::Level::Error, "cannot write to /dev/video7 (No such device)"), 1);
  EXPECT_EQ(logs.count(log::Level::Info, "no V4L2 loopback"), 1);
  // Still one after ten more submits: frames sent while the node is away are not tried and not
  // counted as failures.
  EXPECT_EQ(output.statistics().writeFailures, 1u);

  // It comes back: found again, configured again, written again.
  device->setWriteError(0);
  // Listed only after the write error is cleared; otherwise the output could take the node back
  // and lose it again on the next frame.
  device->updateNode("/dev/video7", [](auto& node) { node.listed = true; });
  ASSERT_TRUE(waitUntil([&] { return output.isConsuming(); }));
  output.submit(solidFrame(255, 255, 255));
  ASSERT_TRUE(waitUntil([&] { return device->writeCount() == 2; }));
  // White in limited range: full luma is 235 rather than 255, and a colourless pixel has both
  // chroma values at 128.
  EXPECT_TRUE(imageIs(device->writes()[1].bytes, {235, 128, 235, 128}));
  EXPECT_EQ(device->formatsSet().size(), 2u);  // once per opening
  EXPECT_EQ(logs.count(log::Level::Default, "writing the camera to /dev/video7"), 2);
  EXPECT_EQ(logs.count(log::Level::Error), 1);
  output.stop();
  std::lock_guard lock(changesMutex);
  // Taken, lost, taken again, stopped.
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
}

TEST_F(LoopbackOutputTest, BlockedDeviceNeverHoldsUpTheCaller) {
  device->addNode("/dev/video7", loopbackNode());
  LoopbackOutput output(quickSettings(), device, logger);
  output.start();
  ASSERT_TRUE(waitUntil([&] { return output.isConsuming(); }));
  device->setWritesBlocked(true);
  const media::Frame frame = solidFrame(32, 36, 40);

  // A tick's worth of submits while the writer is stuck inside write(); they must all return.
  auto ticks = std::async(std::launch::async, [&] {
    for (int i = 0; i < 100; ++i) output.submit(frame);
  });
  const bool returned = ticks.wait_for(10s) == std::future_status::ready;
  // Unblocked before the assertion, not after. The future from std::async waits for its task when
  // destroyed, so leaving the test with the writes still blocked could hang it in the very case it
  // is meant to report.
  device->setWritesBlocked(false);
  ASSERT_TRUE(returned) << "submit() waited for the device";

  ASSERT_TRUE(waitUntil([&] { return device->writeCount() >= 1; }));
  output.stop();
  const auto statistics = output.statistics();
  // At most one frame was being written and one waited in the mailbox: the rest were dropped.
  EXPECT_LE(statistics.framesWritten, 2u);
  EXPECT_GE(statistics.framesDropped, 98u);
  // Read after stop(), when no frame is pending any more, so the two counts must account for every
  // submit: 1 written and 99 dropped passes, as does 2 and 98.
  EXPECT_EQ(statistics.framesWritten + statistics.framesDropped, 100u);
}

// On a loaded machine a frame can take longer to convert and write than the pump takes to send
// the next, so one is always waiting: a reader who leaves must still be noticed between frames.
TEST_F(LoopbackOutputTest, ReadersAreFollowedWhileFramesComeFasterThanTheyAreWritten) {
  for (const bool events : {true, false}) {
    SCOPED_TRACE(events ? "driver with client-usage events" : "driver without them");
    auto fake = std::make_shared<FakeLoopbackDevice>();
    FakeLoopbackDevice::Node node = loopbackNode();
    node.clientUsageEvents = events;
    fake->addNode("/dev/video7", node);
    // A write takes 5 ms while the pump below submits about every millisecond, so a new frame is
    // normally waiting by the time the last one is out.
    fake->setWriteDuration(5ms);
    LoopbackOutput output(quickSettings(), fake, logger);
    output.start();
    ASSERT_TRUE(waitUntil([&] { return output.isConsuming(); }));

    std::atomic<bool> feeding{true};
    std::thread pump([&] {
      const media::Frame frame = solidFrame(32, 36, 40);
      while (feeding) {
        output.submit(frame);
        std::this_thread::sleep_for(1ms);
      }
    });
    // EXPECT rather than ASSERT from here to the join: an early return would destroy a std::thread
    // that is still joinable, which ends the whole process.
    EXPECT_TRUE(waitUntil([&] { return fake->writeCount() >= 5; }));
    fake->setReaders("/dev/video7", 0);
    EXPECT_TRUE(waitUntil([&] { return !output.isConsuming(); }, 5s)) << "the reader's leaving went unnoticed";
    feeding = false;
    // The pump uses the output by reference, so it has to be finished before the output is stopped
    // and destroyed.
    pump.join();
    output.stop();
  }
}

TEST_F(LoopbackOutputTest, MalformedFrameIsDroppedWithOneLine) {
  device->addNode("/dev/video7", loopbackNode());
  LoopbackOutput output(quickSettings(), device, logger);
  output.start();
  ASSERT_TRUE(waitUntil([&] { return output.isConsuming(); }));
  for (int i = 0; i < 3; ++i) {
    output.submit(solidFrame(1, 2, 3, 640, 480));
    // Waiting for each drop makes sure that each frame is turned down for its size. Frames
    // replaced in the mailbox count as dropped too, and would hide whether the later ones were
    // looked at.
    ASSERT_TRUE(waitUntil([&] { return output.statistics().framesDropped == static_cast<uint64_t>(i + 1); }));
  }
  // A good frame after three bad ones is still written: a wrong size costs that frame and does not
  // switch the output off.
  output.submit(solidFrame(1, 2, 3));
  ASSERT_TRUE(waitUntil([&] { return device->writeCount() == 1; }));
  output.stop();
  EXPECT_EQ(logs.count(log::Level::Error, "640x480"), 1);
  EXPECT_TRUE(output.isConsuming() == false);
}

// The stand-in holds what a real v4l2loopback 0.12 showed; the writer's tests rely on it.
TEST(FakeLoopbackDeviceTest, LeavesTheNodeAsV4l2loopback012Does) {
  struct Case {
    const char* name;
    bool streamOn, streamOff;
    bool readerStaysUntilAfter;  // a reader has it open while the writer closes
    // Both are compared under kOutputAndCapture, so 0 means that the node offers neither
    // direction, the state in which no later writer can use it.
    uint32_t capsWhileWriting, capsAfter;
  };
  // STREAMON is what decides the outcome: the rows that write without it end at 0, while the row
  // that streams and closes without STREAMOFF still gets its output back.
  const Case cases[] = {
      {"write() only", false, false, false, V4L2_CAP_VIDEO_CAPTURE, 0},
      {"write() only, a reader leaves after", false, false, true, V4L2_CAP_VIDEO_CAPTURE, 0},
      {"STREAMON, STREAMOFF", true, true, false, V4L2_CAP_VIDEO_CAPTURE, V4L2_CAP_VIDEO_OUTPUT},
      {"STREAMON, STREAMOFF, a reader leaves after", true, true, true, V4L2_CAP_VIDEO_CAPTURE, V4L2_CAP_VIDEO_OUTPUT},
      {"STREAMON, then it dies", true, false, false, V4L2_CAP_VIDEO_CAPTURE, V4L2_CAP_VIDEO_OUTPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLoopbackDevice fake;
    auto node = loopbackNode();
    node.readers = c.readerStaysUntilAfter ? 1 : 0;
    fake.addNode("/dev/video7", node);
    EXPECT_EQ(fake.capsOf("/dev/video7") & kOutputAndCapture, V4L2_CAP_VIDEO_OUTPUT);
    const int fd = fake.openDevice("/dev/video7").value();
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (c.streamOn) ASSERT_TRUE(fake.control(fd, VIDIOC_STREAMON, &type));
    const std::vector<uint8_t> image(kImageSize, 16);
    ASSERT_TRUE(fake.writeBytes(fd, image.data(), image.size()));
    EXPECT_EQ(fake.capsOf("/dev/video7") & kOutputAndCapture, c.capsWhileWriting);
    if (c.streamOff) ASSERT_TRUE(fake.control(fd, VIDIOC_STREAMOFF, &type));
    fake.closeDevice(fd);
    // In the rows with a reader, it leaves only now, after the writer's close, to show that the
    // order of the two closes does not change the result. In the others this changes nothing.
    fake.setReaders("/dev/video7", 0);
    EXPECT_EQ(fake.capsOf("/dev/video7") & kOutputAndCapture, c.capsAfter);
    // A reload brings output back from every end state, including the rows that ended at 0.
    fake.reloadModule("/dev/video7");
    EXPECT_EQ(fake.capsOf("/dev/video7") & kOutputAndCapture, V4L2_CAP_VIDEO_OUTPUT);
  }
}

// However the writer lets go of the device, it stops streaming first; and it streams from
// before its first frame. Both are what keeps the node usable for the next writer.
TEST_F(LoopbackOutputTest, StreamsFromBeforeTheFirstFrameUntilItLetsGo) {
  struct Case {
    const char* name;
    std::function<void(FakeLoopbackDevice&, LoopbackOutput&)> letGo;
  };
  const Case cases[] = {
      {"stop()", [](FakeLoopbackDevice&, LoopbackOutput& output) { output.stop(); }},
      {"a write fails", [](FakeLoopbackDevice& fake, LoopbackOutput& output) {
         fake.setWriteError(EIO);
         output.submit(solidFrame(1, 2, 3));
         EXPECT_TRUE(waitUntil([&] { return output.statistics().writeFailures == 1; }));
         // The node is still listed, so the writer may take it again 40 ms later; either sign of
         // having let go will do. A second opening can therefore appear in the events, and having
         // no write in it, expectStreamedAround() skips it.
         EXPECT_TRUE(waitUntil([&] { return fake.openDescriptors() == 0 || output.devicePath().empty(); }));
         fake.setWriteError(0);
         output.stop();
       }},
      {"its destructor", [](FakeLoopbackDevice&, LoopbackOutput&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeLoopbackDevice>();
    fake->addNode("/dev/video7", loopbackNode());
    {
      // Lives in a block of its own so that the destructor has run before the checks that follow.
      // For the "its destructor" case, that is the only thing that lets go of the device.
      LoopbackOutput output(quickSettings(), fake, logger);
      output.start();
      ASSERT_TRUE(waitUntil([&] { return output.isConsuming(); }));
      output.submit(solidFrame(32, 36, 40));
      ASSERT_TRUE(waitUntil([&] { return fake->writeCount() == 1; }));
      // While a writer streams, the node offers capture alone, and that is how applications come
      // to see it as a camera.
      EXPECT_EQ(fake->capsOf("/dev/video7") & kOutputAndCapture, V4L2_CAP_VIDEO_CAPTURE);
      c.letGo(*fake, output);
    }
    EXPECT_EQ(fake->openDescriptors(), 0);
    const auto openings = openingsOf(fake->events(), "/dev/video7");
    // Without this, a run that recorded no opening at all would pass, as the helper would have
    // nothing to loop over.
    ASSERT_FALSE(openings.empty());
    expectStreamedAround(openings);
    // The writer that streamed leaves the node taking output again.
    EXPECT_EQ(fake->capsOf("/dev/video7") & kOutputAndCapture, V4L2_CAP_VIDEO_OUTPUT);
  }
}

// A new extension takes the device after every stop of the old one, with or without a reader
// that streams all along, which goes on getting frames from the new one.
TEST_F(LoopbackOutputTest, TheDeviceIsTakenAgainAfterEveryStop) {
  for (const bool events : {true, false}) {
    for (const int readers : {0, 1}) {
      SCOPED_TRACE(std::string(events ? "client-usage events" : "openers only") + ", " + std::to_string(readers) +
                   " reader(s)");
      // One fake serves all three runs, so each new output meets the node exactly as the previous
      // one left it.
      auto fake = std::make_shared<FakeLoopbackDevice>();
      auto node = loopbackNode();
      node.clientUsageEvents = events;
      node.readers = readers;
      fake->addNode("/dev/video7", node);
      LogCapture runLogs(kSubsystem);
      for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // The fake's write count goes on from run to run, so each run measures from its own
        // starting point.
        const size_t writesBefore = fake->writeCount();
        LoopbackOutput output(quickSettings(), fake, logger);
        output.start();
        // Holds with no reader as well: the output asks for frames until its first one is written,
        // and only then do readers decide.
        ASSERT_TRUE(waitUntil([&] { return output.isConsuming(); })) << "the device was not taken";
        output.submit(solidFrame(32, 36, 40));  // the first frame, that lets applications find it
        ASSERT_TRUE(waitUntil([&] { return fake->writeCount() > writesBefore; }));
        // The output's own opening of the node must not be counted, or a run without readers would
        // report one and never stop consuming.
        EXPECT_EQ(output.readerCount(), readers);
        if (readers > 0) {
          ASSERT_TRUE(waitUntil([&] { return output.isConsuming(); }));
          output.submit(solidFrame(255, 255, 255));
          EXPECT_TRUE(waitUntil([&] { return fake->writeCount() >= writesBefore + 2; })) << "the reader got no frames";
        } else {
          // With the first frame out and nobody reading, the output stops asking for more.
          EXPECT_TRUE(waitUntil([&] { return !output.isConsuming(); }));
        }
        output.stop();
        EXPECT_EQ(output.readerCount(), 0);
        EXPECT_EQ(fake->capsOf("/dev/video7") & V4L2_CAP_VIDEO_OUTPUT, V4L2_CAP_VIDEO_OUTPUT);
      }
      // The events cover all three runs, so this checks every opening, not just the last.
      expectStreamedAround(openingsOf(fake->events(), "/dev/video7"));
      EXPECT_EQ(runLogs.count(log::Level::Error), 0);
    }
  }
}

// A node another program left unusable is told of once however long it stays so, and again only
// after a while when it changes between troubles; once the module is reloaded it is taken.
TEST_F(LoopbackOutputTest, AnUnusableNodeIsToldOfOnceAndTakenOnceReloaded) {
  auto node = loopbackNode();
  // With readyForCapture left alone, the node offers neither direction, like leftUnusable in the
  // table above.
  node.readyForOutput = false;
  node.readers = 0;
  device->addNode("/dev/video7", node);
  LoopbackOutput output(quickSettings(), device, logger);
  output.start();
  ASSERT_TRUE(waitUntil([&] { return logs.count(log::Level::Error, "neither output nor capture") == 1; }));
  // Now another program streams to it, then it is left unusable again, a few times over.
  for (int flip = 0; flip < 6; ++flip) {
    const size_t lookups = device->lookups();
    // Flips 0, 2 and 4 make the node offer capture, as under another writer; flips 1, 3 and 5 take
    // it away. The trouble changes six times, yet each of the two messages may appear once.
    device->updateNode("/dev/video7", [&](auto& n) { n.readyForCapture = flip % 2 == 0 ? 1 : 0; });
    // Four more lookups take several retry intervals, so the writer has surely met the new state
    // before the next flip.
    ASSERT_TRUE(waitUntil([&] { return device->lookups() >= lookups + 4; }));
  }
  EXPECT_EQ(logs.count(log::Level::Error, "neither output nor capture"), 1);
  EXPECT_EQ(logs.count(log::Level::Error, "offers only video capture"), 1);
  EXPECT_EQ(logs.count(log::Level::Error), 2);
  EXPECT_EQ(device->writeCount(), 0u);

  // The last flip left the node offering neither direction, so the reload starts from the unusable
  // state.
  device->reloadModule("/dev/video7");
  ASSERT_TRUE(waitUntil([&] { return output.isConsuming(); }));
  output.submit(solidFrame(32, 36, 40));
  ASSERT_TRUE(waitUntil([&] { return device->writeCount() == 1; }));
  EXPECT_EQ(logs.count(log::Level::Default, "writing the camera to /dev/video7"), 1);
  output.stop();
  EXPECT_EQ(device->capsOf("/dev/video7") & kOutputAndCapture, V4L2_CAP_VIDEO_OUTPUT);
}

TEST(LoopbackOutputSettingsTest, EnvironmentAndArguments) {
  ::setenv("TAMBERLO_V4L2_OUTPUT", "off", 1);
  ::setenv("TAMBERLO_V4L2_DEVICE", "/dev/video42", 1);
  // Read between setting and unsetting the variables, which are removed before any check so that
  // they cannot leak into other tests. The second call further down then shows the default:
  // enabled.
  auto settings = LoopbackOutputSettings::fromEnvironment();
  ::unsetenv("TAMBERLO_V4L2_OUTPUT");
  ::unsetenv("TAMBERLO_V4L2_DEVICE");
  EXPECT_FALSE(settings.enabled);
  EXPECT_EQ(settings.devicePath, "/dev/video42");
  EXPECT_TRUE(LoopbackOutputSettings::fromEnvironment().enabled);

  struct Case {
    std::vector<std::string> arguments;
    bool ok;
    bool enabled;
    std::string devicePath;
  };
  // Among the rows: the last of a repeated option wins, an unknown option and its value are
  // skipped, a bad value is an error that leaves the setting as it was, and an option at the very
  // end with no value is ignored without error.
  const Case cases[] = {
      {{}, true, true, ""},
      {{"-v4l2Output", "NO"}, true, false, ""},
      {{"-v4l2Output", "NO", "-v4l2Output", "YES"}, true, true, ""},
      {{"-other", "x", "-v4l2Device", "/dev/video3"}, true, true, "/dev/video3"},
      {{"-v4l2Output", "maybe"}, false, true, ""},
      {{"-v4l2Output"}, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    // Starts from the built-in defaults in each row, so the expected values are those defaults
    // plus what the arguments change.
    LoopbackOutputSettings s;
    const Result<void> applied = s.applyArguments(c.arguments);
    EXPECT_EQ(applied.ok(), c.ok);
    // Reached by the "maybe" row alone; the message has to quote the rejected value.
    if (!applied) {
      EXPECT_EQ(applied.error().message, "-v4l2Output takes YES or NO, not \"maybe\"");
    }
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(s.devicePath, c.devicePath);
  }
}

}  // namespace
}  // namespace tamberlo::v4l2out
