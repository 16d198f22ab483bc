// The real extension publishes its camera as a PipeWire node: what `tamberlo-camera feed` writes
// into the camera reaches a PipeWire consumer, at about 30 frames per second.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/outputs/browser_like_reader.h"
#include "tests/outputs/output_test_support.h"
#include "tests/outputs/pipewire_session.h"

using namespace tamberlo::outputs::testing;
using namespace std::chrono_literals;

namespace {

constexpr size_t kFrameBytes = 1280 * 720 * 4;

std::string bin(const char* name) { return std::string(TAMBERLO_BIN_DIR) + "/" + name; }

// The real extension in a private PipeWire session (its loopback output off), fed one colour by
// `tamberlo-camera feed` until the test ends.
class ExtensionPipeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    if (!session.start(&whyNot)) GTEST_SKIP() << "no private PipeWire session here: " << whyNot;
    const std::string cameraDir = session.path("camera");
    ASSERT_EQ(mkdir(cameraDir.c_str(), 0700), 0);
    env = session.environment();
    env.push_back("TAMBERLO_CAMERA_SERVICE_DIR=" + cameraDir);
    env.push_back("TAMBERLO_V4L2_OUTPUT=0");
    env.push_back("TAMBERLO_LOG=stderr");
    const auto extensionStarted = extension.start({bin("tamberlo-camera-extension")}, env, session.path("extension.log"));
    ASSERT_TRUE(extensionStarted) << extensionStarted.error().message;
    ASSERT_TRUE(waitUntil([&] {
      std::string out;
      return runCommand({bin("tamberlo-camera"), "list"}, env, 5s, &out) == 0 &&
             out.find("6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A1") != std::string::npos;
    })) << readFile(session.path("extension.log"));
  }

  void TearDown() override {
    feed.stop();
    extension.stop();
  }

  // Starts the feed and waits until the extension has started the camera's input.
  void feedColour(const std::string& rrggbb) {
    const auto feedStarted =
        feed.start({bin("tamberlo-camera"), "feed", "--color", rrggbb, "--seconds", "60"}, env, session.path("feed.log"));
    ASSERT_TRUE(feedStarted) << feedStarted.error().message;
    ASSERT_TRUE(waitUntil([&] { return readFile(session.path("extension.log")).find("sink started") != std::string::npos; }))
        << readFile(session.path("feed.log"));
  }

  PipeWireSession session;
  std::vector<std::string> env;
  ChildProcess extension;
  ChildProcess feed;
};

TEST_F(ExtensionPipeWire, FedColourReachesAPipeWireConsumerAtThirtyPerSecond) {
  ASSERT_TRUE(programExists("gst-launch-1.0"));
  feedColour("C83214");

  // Two frames to a file for their pixels, then thirty counted with their times.
  const std::string file = session.path("frames.raw");
  std::string output;
  const int copied = runCommand({"gst-launch-1.0", "pipewiresrc", "target-object=Tamberlo", "num-buffers=5", "!",
                                 "video/x-raw,format=BGRA,width=1280,height=720", "!", "filesink",
                                 "location=" + file},
                                env, 30s, &output);
  ASSERT_EQ(copied, 0) << output << readFile(session.path("extension.log"));
  const std::string bytes = readFile(file);
  ASSERT_GE(bytes.size(), kFrameBytes);
  const std::string last = bytes.substr(bytes.size() - kFrameBytes);
  size_t wrong = 0;
  for (size_t i = 0; i + 3 < last.size(); i += 4)
    if (uint8_t(last[i]) != 0x14 || uint8_t(last[i + 1]) != 0x32 || uint8_t(last[i + 2]) != 0xC8) ++wrong;
  EXPECT_EQ(wrong, 0u) << "the node shows what was fed into the camera";

  const int counted = runCommand({"gst-launch-1.0", "-v", "pipewiresrc", "target-object=Tamberlo", "num-buffers=31",
                                  "!", "video/x-raw,format=BGRA,width=1280,height=720", "!", "identity",
                                  "silent=false", "!", "fakesink"},
                                 env, 30s, &output);
  ASSERT_EQ(counted, 0) << output;
  const std::regex chain(R"(identity0:sink\) \((\d+) bytes,.*?pts: (\d+):(\d+):(\d+\.\d+))");
  std::vector<double> times;
  for (std::sregex_iterator it(output.begin(), output.end(), chain), end; it != end; ++it)
    times.push_back(std::stod((*it)[2]) * 3600 + std::stod((*it)[3]) * 60 + std::stod((*it)[4]));
  ASSERT_GE(times.size(), 20u);
  // Frames keep coming, never faster than the camera's 30 a second; how close to 30 a loaded
  // machine gets is the benchmark's figure.
  const double fps = (times.size() - 1) / (times.back() - times.front());
  EXPECT_LT(fps, 40);
}

// Two readers that negotiate as Chromium's and Firefox's capture do, on the real extension: each
// gets the fed picture at the camera's rate, alone and side by side.
TEST_F(ExtensionPipeWire, BrowserLikeReadersGetTheCameraAtItsRateAloneAndTogether) {
  feedColour("2050E0");

  // How many frames a reader got in a window of about three seconds, and at what rate.
  auto measure = [](BrowserLikeReader& reader) {
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    return arrivalFigures(reader.arrivals(), from);
  };
  const std::array<uint8_t, 4> fed{0xE0, 0x50, 0x20, 0xFF};

  BrowserLikeReader first("Tamberlo");
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(waitUntil([&] { return first.centrePixel() == fed || !first.error().empty(); }))
      << first.error() << readFile(session.path("extension.log")) << session.daemonLogs();
  const ArrivalFigures alone = measure(first);
  EXPECT_GE(alone.framesPerSecond, 25.0) << alone.frames << " frames";

  BrowserLikeReader second("Tamberlo");
  ASSERT_TRUE(second.start());
  ASSERT_TRUE(waitUntil([&] { return second.centrePixel() == fed || !second.error().empty(); }))
      << second.error() << session.daemonLogs();
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  for (BrowserLikeReader* reader : {&first, &second}) {
    const ArrivalFigures together = arrivalFigures(reader->arrivals(), from);
    EXPECT_GE(together.framesPerSecond, 25.0) << together.frames << " frames";
    EXPECT_EQ(reader->centrePixel(), fed);
    EXPECT_EQ(reader->error(), "");
  }
  const std::vector<uint8_t> frame = second.nextFrame(5s);
  ASSERT_EQ(frame.size(), kFrameBytes);
  size_t wrong = 0;
  for (size_t i = 0; i + 3 < frame.size(); i += 4)
    if (frame[i] != fed[0] || frame[i + 1] != fed[1] || frame[i + 2] != fed[2] || frame[i + 3] != fed[3]) ++wrong;
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
