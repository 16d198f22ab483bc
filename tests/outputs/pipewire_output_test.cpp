#include "platform/pipewire/pipewire_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>

#include <spa/param/video/raw.h>

#include "platform/dispatch/dispatch_queue.h"
#include "tests/outputs/browser_like_reader.h"
#include "tests/outputs/output_test_support.h"
#include "tests/outputs/pipewire_session.h"

namespace tamberlo::pipewire {
namespace {

using namespace std::chrono_literals;
using outputs::testing::arrivalFigures;
using outputs::testing::BrowserLikeReader;
using outputs::testing::LogCapture;
using outputs::testing::PipeWireSession;
using outputs::testing::programExists;
using outputs::testing::readFile;
using outputs::testing::runCommand;
using outputs::testing::solidFrame;
using outputs::testing::waitUntil;

constexpr const char* kSubsystem = "test.pipewire";
constexpr size_t kFrameBytes = 1280 * 720 * 4;

// The extension's timer, as far as an output sees it: a frame every 1/30 s on a serial queue.
class Ticker {
 public:
  Ticker(PipeWireOutput& output, media::Frame frame) : output_(output), frame_(std::move(frame)) {
    timer_ = dispatch::TimerSource::create(queue_);
    timer_->setEventHandler([this] {
      std::lock_guard lock(frameMutex_);
      output_.submit(frame_);
    });
    timer_->schedule(dispatch::Clock::now(), 1.0 / 30.0);
    timer_->resume();
  }
  ~Ticker() { timer_->cancel(); }

  // From the next tick on, this frame is offered (a Cut, as far as the output can tell).
  void show(media::Frame frame) {
    std::lock_guard lock(frameMutex_);
    frame_ = std::move(frame);
  }

 private:
  PipeWireOutput& output_;
  std::mutex frameMutex_;
  media::Frame frame_;
  dispatch::DispatchQueue queue_{"test.ticker", dispatch::QoS::UserInteractive};
  std::shared_ptr<dispatch::TimerSource> timer_;
};

struct Received {
  int exitCode = -1;
  std::string output;
  std::vector<double> timestamps;  // seconds, one per buffer that reached the sink
  std::vector<uint8_t> lastFrame;
};

// pipewiresrc links only when its caps pin format and size. With `keepFrames` the buffers are
// written to one file (so keep it to a frame or two), else they are only counted and timed.
Received readWithGStreamer(const PipeWireSession& session, const std::string& target, int buffers,
                           bool keepFrames) {
  const std::string file = session.path("frames.raw");
  Received received;
  std::vector<std::string> command = {"gst-launch-1.0", "-v", "pipewiresrc", "target-object=" + target,
                                      "num-buffers=" + std::to_string(buffers), "!",
                                      "video/x-raw,format=BGRA,width=1280,height=720", "!", "identity",
                                      "silent=false", "!"};
  if (keepFrames) {
    command.insert(command.end(), {"filesink", "location=" + file});
  } else {
    command.insert(command.end(), {"fakesink"});
  }
  received.exitCode = runCommand(command, session.environment(), 30s, &received.output);
  const std::regex chain(R"(identity0:sink\) \((\d+) bytes,.*?pts: (\d+):(\d+):(\d+\.\d+))");
  for (std::sregex_iterator it(received.output.begin(), received.output.end(), chain), end; it != end; ++it) {
    if (std::stoul((*it)[1]) != kFrameBytes) continue;
    received.timestamps.push_back(std::stod((*it)[2]) * 3600 + std::stod((*it)[3]) * 60 + std::stod((*it)[4]));
  }
  if (keepFrames) {
    const std::string bytes = readFile(file);
    if (bytes.size() >= kFrameBytes) received.lastFrame.assign(bytes.end() - kFrameBytes, bytes.end());
    std::filesystem::remove(file);
  }
  return received;
}

// Pixels of a BGRA frame that are not the colour, fully opaque: a reader that takes the alpha
// byte at its word must see an opaque picture.
size_t pixelsNotOfColour(const std::vector<uint8_t>& frame, uint8_t red, uint8_t green, uint8_t blue) {
  size_t wrong = 0;
  for (size_t i = 0; i + 3 < frame.size(); i += 4) {
    if (frame[i] != blue || frame[i + 1] != green || frame[i + 2] != red || frame[i + 3] != 0xFF) ++wrong;
  }
  return wrong;
}

class PipeWireOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    if (!session.start(&whyNot)) GTEST_SKIP() << "no private PipeWire session here: " << whyNot;
    ASSERT_TRUE(programExists("gst-launch-1.0")) << "gst-launch-1.0 missing (scripts/install-deps installs it)";
  }

  PipeWireOutputSettings quickSettings() {
    PipeWireOutputSettings settings;
    settings.retryInterval = 200ms;
    return settings;
  }

  PipeWireSession session;
  LogCapture logs{kSubsystem};
  log::Logger logger{kSubsystem, "camera"};
};

TEST_F(PipeWireOutputTest, ConsumerReceivesTheSubmittedFramesAtThirtyPerSecond) {
  PipeWireOutput output(quickSettings(), logger);
  std::mutex changesMutex;
  std::vector<bool> changes;
  output.setConsumingHandler([&](bool consuming) {
    std::lock_guard lock(changesMutex);
    changes.push_back(consuming);
  });
  output.start();
  ASSERT_TRUE(waitUntil([&] { return output.nodeID() != PipeWireOutput::kNoNode; })) << session.daemonLogs();
  EXPECT_FALSE(output.isConsuming());

  std::string info;
  runCommand({"pw-cli", "info", std::to_string(output.nodeID())}, session.environment(), 10s, &info);
  for (const char* property : {"node.name = \"Tamberlo\"", "media.class = \"Video/Source\"",
                               "media.role = \"Camera\"", "node.description = \"Tamberlo\""}) {
    EXPECT_NE(info.find(property), std::string::npos) << property << " missing from:\n" << info;
  }

  Ticker ticker(output, solidFrame(230, 120, 20));
  const int kBuffers = 45;
  const Received timed = readWithGStreamer(session, "Tamberlo", kBuffers, false);
  ASSERT_EQ(timed.exitCode, 0) << timed.output << session.daemonLogs();
  ASSERT_EQ(timed.timestamps.size(), static_cast<size_t>(kBuffers)) << timed.output;
  const double seconds = timed.timestamps.back() - timed.timestamps.front();
  ASSERT_GT(seconds, 0.0);
  const double rate = (kBuffers - 1) / seconds;
  RecordProperty("frames_per_second", std::to_string(rate));
  // Buffers keep coming (all 45 arrived) and never faster than the 30 Hz grid: a loaded machine
  // only slows them, which is the benchmark's figure, not a fault.
  EXPECT_LT(rate, 40.0);

  const Received kept = readWithGStreamer(session, "Tamberlo", 2, true);
  ASSERT_EQ(kept.exitCode, 0) << kept.output;
  ASSERT_EQ(kept.lastFrame.size(), kFrameBytes);
  EXPECT_EQ(pixelsNotOfColour(kept.lastFrame, 230, 120, 20), 0u);

  // The consumer has gone: the node no longer counts as a client.
  EXPECT_TRUE(waitUntil([&] { return !output.isConsuming(); }));
  EXPECT_GE(output.statistics().framesSent, static_cast<uint64_t>(kBuffers));
  output.stop();
  std::lock_guard lock(changesMutex);
  // Two consumers, one after the other.
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(logs.count(log::Level::Error), 0);
}

// What Chromium and Firefox do: offer every format WebRTC can convert, each fixed, and take
// whichever the node fixes. The node must fix BGRA at 1280 × 720, 30/1, and stream.
TEST_F(PipeWireOutputTest, ABrowserLikeReaderStreamsTheFramesInBGRA) {
  PipeWireOutput output(quickSettings(), logger);
  output.start();
  ASSERT_TRUE(waitUntil([&] { return output.nodeID() != PipeWireOutput::kNoNode; })) << session.daemonLogs();
  Ticker ticker(output, solidFrame(230, 120, 20));

  BrowserLikeReader reader("Tamberlo");
  const Result<void> started = reader.start();
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(waitUntil([&] { return reader.frameCount() >= 30 || !reader.error().empty(); }))
      << "streaming " << reader.streaming() << "\n" << session.daemonLogs();
  ASSERT_EQ(reader.error(), "");
  const BrowserLikeReader::Negotiated format = reader.negotiated();
  EXPECT_TRUE(format.raw);
  EXPECT_EQ(format.videoFormat, static_cast<uint32_t>(SPA_VIDEO_FORMAT_BGRA));
  EXPECT_EQ(format.width, 1280u);
  EXPECT_EQ(format.height, 720u);
  EXPECT_EQ(format.rateNumerator, 30u);
  EXPECT_EQ(format.rateDenominator, 1u);
  EXPECT_TRUE(reader.streaming());

  const std::vector<uint8_t> frame = reader.nextFrame(5s);
  ASSERT_EQ(frame.size(), kFrameBytes);
  EXPECT_EQ(pixelsNotOfColour(frame, 230, 120, 20), 0u);

  // The node's buffers skip the copy of a frame they already hold: a change of picture, and a
  // change back to a frame seen before, must still reach the reader whole.
  const media::Frame first = solidFrame(230, 120, 20);
  const media::Frame second = solidFrame(10, 40, 250);
  for (const auto& [shown, colour] : {std::pair{second, std::array<uint8_t, 3>{10, 40, 250}},
                                      std::pair{first, std::array<uint8_t, 3>{230, 120, 20}},
                                      std::pair{second, std::array<uint8_t, 3>{10, 40, 250}}}) {
    ticker.show(shown);
    const std::array<uint8_t, 4> centre{colour[2], colour[1], colour[0], 0xFF};
    ASSERT_TRUE(waitUntil([&] { return reader.centrePixel() == centre; }));
    // Every buffer in the rotation shows it, not only the one that was written last.
    for (int i = 0; i < 8; ++i) {
      const std::vector<uint8_t> whole = reader.nextFrame(5s);
      ASSERT_EQ(whole.size(), kFrameBytes);
      EXPECT_EQ(pixelsNotOfColour(whole, colour[0], colour[1], colour[2]), 0u) << "frame " << i;
    }
  }
  EXPECT_EQ(logs.count(log::Level::Error), 0);
}

// A browser, a second browser and a GStreamer reader asking for BGRA all stream at once: the first
// reader fixes the node's one format, and that format is one each of the others accepts.
TEST_F(PipeWireOutputTest, SeveralReadersStreamTogether) {
  PipeWireOutput output(quickSettings(), logger);
  output.start();
  ASSERT_TRUE(waitUntil([&] { return output.nodeID() != PipeWireOutput::kNoNode; })) << session.daemonLogs();
  Ticker ticker(output, solidFrame(16, 200, 90));

  BrowserLikeReader first("Tamberlo");
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(waitUntil([&] { return first.frameCount() >= 5; })) << first.error() << session.daemonLogs();
  BrowserLikeReader second("Tamberlo");
  ASSERT_TRUE(second.start());
  ASSERT_TRUE(waitUntil([&] { return second.frameCount() >= 5 || !second.error().empty(); }))
      << "the reader that linked second got nothing\n" << session.daemonLogs();
  EXPECT_EQ(second.error(), "");

  const Received gstreamer = readWithGStreamer(session, "Tamberlo", 15, false);
  EXPECT_EQ(gstreamer.exitCode, 0) << gstreamer.output;
  EXPECT_EQ(gstreamer.timestamps.size(), 15u);

  // Both browsers kept streaming while the third reader came and went.
  const auto since = std::chrono::steady_clock::now();
  const size_t firstBefore = first.frameCount();
  const size_t secondBefore = second.frameCount();
  EXPECT_TRUE(waitUntil([&] { return first.frameCount() >= firstBefore + 15 && second.frameCount() >= secondBefore + 15; }));
  for (const BrowserLikeReader* reader : {&first, &second}) {
    EXPECT_EQ(reader->negotiated().videoFormat, static_cast<uint32_t>(SPA_VIDEO_FORMAT_BGRA));
    const std::array<uint8_t, 4> centre = reader->centrePixel();
    EXPECT_EQ(centre, (std::array<uint8_t, 4>{90, 200, 16, 0xFF}));
    EXPECT_GE(arrivalFigures(reader->arrivals(), since).frames, 15u);
  }
}

TEST_F(PipeWireOutputTest, PublishesAgainAfterPipeWireRestarts) {
  PipeWireOutput output(quickSettings(), logger);
  output.start();
  ASSERT_TRUE(waitUntil([&] { return output.nodeID() != PipeWireOutput::kNoNode; })) << session.daemonLogs();

  session.stopPipeWire();
  ASSERT_TRUE(waitUntil([&] { return output.nodeID() == PipeWireOutput::kNoNode; }));
  std::string whyNot;
  ASSERT_TRUE(session.startPipeWire(&whyNot)) << whyNot;
  ASSERT_TRUE(waitUntil([&] { return output.nodeID() != PipeWireOutput::kNoNode; })) << session.daemonLogs();

  Ticker ticker(output, solidFrame(32, 36, 40));
  const Received received = readWithGStreamer(session, "Tamberlo", 2, true);
  EXPECT_EQ(received.exitCode, 0) << received.output;
  ASSERT_EQ(received.lastFrame.size(), kFrameBytes);
  EXPECT_EQ(pixelsNotOfColour(received.lastFrame, 32, 36, 40), 0u);
  EXPECT_EQ(logs.count(log::Level::Default, "published on PipeWire"), 2);
  EXPECT_EQ(logs.count(log::Level::Error), 0);
}

// No daemon at all: the output stays off with one info line, however often it looks again.
TEST(PipeWireOutputOffTest, NoDaemonMeansOffWithOneInfoLine) {
  PipeWireSession emptySession;  // never started: its runtime folder holds no socket
  setenv("XDG_RUNTIME_DIR", emptySession.runtimeDir().c_str(), 1);
  setenv("PIPEWIRE_RUNTIME_DIR", emptySession.runtimeDir().c_str(), 1);
  unsetenv("PIPEWIRE_REMOTE");
  LogCapture logs(kSubsystem);
  PipeWireOutputSettings settings;
  settings.retryInterval = 50ms;
  PipeWireOutput output(settings, log::Logger(kSubsystem, "camera"));
  output.start();
  ASSERT_TRUE(waitUntil([&] { return logs.count(log::Level::Info, "PipeWire is not reachable") == 1; }));
  std::this_thread::sleep_for(300ms);
  output.submit(solidFrame(1, 2, 3));
  output.stop();
  EXPECT_EQ(logs.records().size(), 1u);
  EXPECT_FALSE(output.isConsuming());
  EXPECT_EQ(output.nodeID(), PipeWireOutput::kNoNode);
  EXPECT_EQ(output.statistics().framesSent, 0u);
}

TEST(PipeWireOutputSettingsTest, EnvironmentAndArguments) {
  setenv("TAMBERLO_PIPEWIRE_OUTPUT", "no", 1);
  EXPECT_FALSE(PipeWireOutputSettings::fromEnvironment().enabled);
  unsetenv("TAMBERLO_PIPEWIRE_OUTPUT");
  EXPECT_TRUE(PipeWireOutputSettings::fromEnvironment().enabled);

  struct Case {
    std::vector<std::string> arguments;
    bool ok;
    bool enabled;
  };
  const Case cases[] = {
      {{"-pipewireOutput", "NO"}, true, false},
      {{"-pipewireOutput", "0", "-pipewireOutput", "1"}, true, true},
      {{"-v4l2Output", "NO"}, true, true},
      {{"-pipewireOutput", "sometimes"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    PipeWireOutputSettings settings;
    const Result<void> applied = settings.applyArguments(c.arguments);
    EXPECT_EQ(applied.ok(), c.ok);
    if (!applied) {
      EXPECT_EQ(applied.error().message, "-pipewireOutput takes YES or NO, not \"sometimes\"");
    }
    EXPECT_EQ(settings.enabled, c.enabled);
  }
}

// Switched off, it never reaches for PipeWire.
TEST(PipeWireOutputOffTest, SwitchedOffStaysSilent) {
  LogCapture logs(kSubsystem);
  PipeWireOutputSettings settings;
  settings.enabled = false;
  PipeWireOutput output(settings, log::Logger(kSubsystem, "camera"));
  output.start();
  output.submit(solidFrame(1, 2, 3));
  output.stop();
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(output.nodeID(), PipeWireOutput::kNoNode);
}

}  // namespace
}  // namespace tamberlo::pipewire
