// The feeder against the real extension process in a private rendezvous folder, and against
// providers this test publishes itself for device shapes the extension never has.
#include "app/camera/camera_feeder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <QTimer>

#include <unistd.h>

#include <csignal>

#include <atomic>
#include <mutex>

#include "platform/cmio/server/extension_provider.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/wire/rendezvous.h"
#include "platform/cmio/client/stream_client.h"
#include "platform/log/log.h"
#include "shared/camera_identity.h"
#include "tests/cmio/raw_peer.h"
#include "tests/cmio/status_printing.h"
#include "tests/support/extension_under_qt.h"

using namespace tamberlo;
using camera::CameraFeeder;

namespace {

constexpr const char* kNoInput = "Camera has no input stream (2 stream(s) found)";

// Everything the feeder logs, in order.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::string> lines;
  LogCapture() {
    log::setCaptureHook([this](const log::Record& r) {
      if (r.category != "feeder") return;
      std::lock_guard lock(mutex);
      lines.push_back(r.message);
    });
  }
  ~LogCapture() { log::setCaptureHook(nullptr); }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

media::Frame solidFrame(uint32_t word) {
  media::Frame frame = media::PixelBufferPool::shared().create(1280, 720).value();
  media::PixelBufferLock lock(frame, media::kLockNone);
  for (int y = 0; y < 720; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(lock.data() + y * frame->bytesPerRow());
    std::fill(row, row + 1280, word);
  }
  return frame;
}

// Watches the camera's output stream and remembers the centre pixel of the latest frame.
class Watcher {
 public:
  explicit Watcher(const std::string& folder) {
    auto connected = cmio::StreamClient::connect(folder);
    EXPECT_TRUE(connected) << connected.error().message;
    if (connected) client_ = std::move(*connected);
    auto device = cmio::findDeviceByUID(camera::kDeviceID);
    EXPECT_TRUE(device);
    auto output = cmio::findOutputStream(*device);
    EXPECT_TRUE(output);
    const auto started = client_->start(*device, *output, [this](const cmio::StreamClient::Sample& s) {
      const media::Frame& f = s.sampleBuffer->imageBuffer;
      media::PixelBufferLock lock(f, media::kLockReadOnly);
      if (!lock.ok()) return;
      latest_ = *reinterpret_cast<const uint32_t*>(lock.data() + 360 * f->bytesPerRow() + 640 * 4);
      ++frames_;
    });
    EXPECT_EQ(cmio::statusOf(started), cmio::ServiceStatus::Ok);
  }
  ~Watcher() {
    if (client_) static_cast<void>(client_->stop());
  }
  uint32_t latest() const { return latest_.load(); }
  int frames() const { return frames_.load(); }

 private:
  std::unique_ptr<cmio::StreamClient> client_;
  std::atomic<uint32_t> latest_{0};
  std::atomic<int> frames_{0};
};

// connect() returns at once; its requests run on the link queue and the outcome comes back
// through the event loop.
::testing::AssertionResult feeding(CameraFeeder& feeder, int timeoutMs = 10000) {
  if (QTest::qWaitFor([&] { return feeder.isConnected(); }, timeoutMs)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not feeding: " << feeder.status().english().toStdString();
}

::testing::AssertionResult saysSoon(CameraFeeder& feeder, const QString& status, int timeoutMs = 10000) {
  if (QTest::qWaitFor([&] { return feeder.status().english() == status; }, timeoutMs)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "status " << feeder.status().english().toStdString();
}

class FeederTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(extension.folderReady()); }
  void stopExtension() { extension.kill(); }
  void launchExtension() { ASSERT_TRUE(extension.launch()); }
  void startExtension() { ASSERT_TRUE(extension.start()) << "the extension did not publish its device"; }

  tamberlo::testing::ExtensionUnderQt extension;
};

TEST_F(FeederTest, NoExtensionThenExtensionStarted) {
  CameraFeeder feeder;
  EXPECT_EQ(feeder.status().english(), "Not connected");
  feeder.connect();
  ASSERT_TRUE(saysSoon(feeder, CameraFeeder::kCameraNotFound));
  EXPECT_FALSE(feeder.isConnected());
  startExtension();
  feeder.connect();
  ASSERT_TRUE(feeding(feeder));
  EXPECT_EQ(feeder.status().english(), "Feeding camera");
  EXPECT_NE(feeder.deviceID(), 0u);
  EXPECT_NE(feeder.sinkStreamID(), 0u);
}

TEST_F(FeederTest, ConnectTwiceChangesNothingAndDisconnectWhileNotConnectedOnlySetsStatus) {
  startExtension();
  LogCapture log;
  CameraFeeder feeder;
  feeder.disconnect();
  EXPECT_EQ(feeder.status().english(), "Not connected");
  feeder.connect();
  ASSERT_TRUE(feeding(feeder));
  QSignalSpy changes(&feeder, &CameraFeeder::statusChanged);
  const auto linesBefore = log.snapshot().size();
  feeder.connect();
  QTest::qWait(200);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(log.snapshot().size(), linesBefore) << "a second connect logs nothing, not even the status";
  EXPECT_EQ(feeder.status().english(), "Feeding camera");
}

TEST_F(FeederTest, FrameFedBeforeConnectReachesAClientWithinATenthOfASecond) {
  startExtension();
  Watcher watcher(extension.folder().toStdString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.frames() > 0; }, 5000));
  EXPECT_EQ(watcher.latest(), camera::kPlaceholderWord);
  CameraFeeder feeder;
  const uint32_t red = 0xFFFF0000;
  feeder.feed(solidFrame(red));
  EXPECT_EQ(feeder.framesPushed(), 0) << "nothing is pushed while not connected";
  feeder.connect();
  // The push timer (0.1 s) sends it, then the extension's next tick (1/30 s) shows it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.latest() == red; }, 2000)) << std::hex << watcher.latest();
  EXPECT_GE(feeder.framesPushed(), 1);
}

TEST_F(FeederTest, DisconnectStopsTheInputAndClientsSeeThePlaceholder) {
  startExtension();
  Watcher watcher(extension.folder().toStdString());
  CameraFeeder feeder;
  feeder.connect();
  ASSERT_TRUE(feeding(feeder));
  const uint32_t green = 0xFF00FF00;
  feeder.feed(solidFrame(green));
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.latest() == green; }, 2000)) << std::hex << watcher.latest();
  feeder.disconnect();
  EXPECT_EQ(feeder.status().english(), "Not connected");
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.latest() == camera::kPlaceholderWord; }, 2000))
      << std::hex << watcher.latest();
  // The frame is kept across disconnect and goes out again after the next connect.
  feeder.connect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.latest() == green; }, 2000)) << std::hex << watcher.latest();
}

TEST_F(FeederTest, PushedLogAtOneAndEveryHundred) {
  startExtension();
  LogCapture log;
  CameraFeeder feeder;
  feeder.connect();
  ASSERT_TRUE(feeding(feeder));
  feeder.feed(solidFrame(0xFF0000FF));
  // Pushes happen at each feed and every 0.1 s; feed often to reach 200 quickly, but only when
  // the queue has room, so that each feed is one accepted push.
  const media::Frame frame = feeder.currentFrame();
  QElapsedTimer clock;
  clock.start();
  while (feeder.framesPushed() < 201 && clock.elapsed() < 20000) {
    feeder.feed(frame);
    QTest::qWait(2);
  }
  ASSERT_GE(feeder.framesPushed(), 201);
  std::vector<std::string> pushed;
  for (const auto& line : log.snapshot())
    if (line.rfind("pushed ", 0) == 0) pushed.push_back(line);
  ASSERT_GE(pushed.size(), 3u);
  EXPECT_EQ(pushed[0], "pushed 1 frames");
  EXPECT_EQ(pushed[1], "pushed 100 frames");
  EXPECT_EQ(pushed[2], "pushed 200 frames");
}

TEST_F(FeederTest, FullQueueDropsThePushWithoutCounting) {
  startExtension();
  CameraFeeder feeder;
  feeder.connect();
  ASSERT_TRUE(feeding(feeder));
  const media::Frame frame = solidFrame(0xFF123456);
  // Feed in a burst without returning to the event loop: the queue (capacity 1) fills, and
  // pushes that find it full leave the count alone.
  for (int i = 0; i < 50; ++i) feeder.feed(frame);
  EXPECT_LT(feeder.framesPushed(), 50);
  EXPECT_GE(feeder.framesPushed(), 1);
}

// A new frame that finds the queue still holding the one before (at a Cut right after the timer's
// repeat, or a Fade's step) goes in as soon as the extension took that one, not at the next timer
// push a tenth of a second later. Three times over, since a timer push could come by chance. On a
// loaded machine the extension may take the first frame before the second is fed; such a round
// found no full queue and does not count.
TEST_F(FeederTest, ANewFrameThatFindsTheQueueFullGoesInOnceThereIsRoom) {
  startExtension();
  Watcher watcher(extension.folder().toStdString());
  CameraFeeder feeder;
  feeder.connect();
  ASSERT_TRUE(feeding(feeder));
  const media::Frame first = solidFrame(0xFF101010), second = solidFrame(0xFF202020);
  int fullRounds = 0;
  for (int round = 0; round < 30 && fullRounds < 3; ++round) {
    SCOPED_TRACE(round);
    QTest::qWait(20);
    const qint64 before = feeder.framesPushed();
    feeder.feed(first);
    feeder.feed(second);  // the queue (capacity 1) still holds the first, unless it was taken
    if (feeder.framesPushed() == before + 2) continue;
    ASSERT_EQ(feeder.framesPushed(), before + 1);
    ++fullRounds;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return feeder.framesPushed() == before + 2; }, 1000));
    EXPECT_LT(clock.elapsed(), CameraFeeder::kPushIntervalMs / 2) << "waited for the timer's push";
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.latest() == 0xFF202020; }, 2000)) << std::hex << watcher.latest();
  }
  EXPECT_EQ(fullRounds, 3) << "the queue was never found full";
}

// Another program takes the camera's input over: the feeder says so, lets go, and does not take
// it back by itself, which would only start a tug of war.
TEST_F(FeederTest, AnotherProgramTakingTheInputIsTold) {
  startExtension();
  Watcher watcher(extension.folder().toStdString());
  CameraFeeder feeder;
  feeder.connect();
  ASSERT_TRUE(feeding(feeder));
  feeder.feed(solidFrame(0xFF00FF00));
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.latest() == 0xFF00FF00u; }, 2000)) << std::hex << watcher.latest();

  const auto input = cmio::findInputStream(*cmio::findDeviceByUID(camera::kDeviceID)).inputStream;
  ASSERT_TRUE(input);
  tamberlo::testing::RawPeer other(cmio::socketPathIn(extension.folder().toStdString()));
  ASSERT_TRUE(other.hello());
  other.send(cmio::wire::encode(cmio::wire::Type::CopyBufferQueue, 2, cmio::wire::QueueRequest{*input, 0}));
  ASSERT_TRUE(other.replyTo(2, std::chrono::seconds(10)));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return feeder.status().english() == QString("Another program is feeding the camera"); }, 2000))
      << feeder.status().english().toStdString();
  EXPECT_FALSE(feeder.isConnected());
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.latest() == camera::kPlaceholderWord; }, 2000))
      << std::hex << watcher.latest();
  QTest::qWait(500);
  EXPECT_EQ(feeder.status().english(), "Another program is feeding the camera");
  EXPECT_TRUE(other.drain().empty()) << "the feeder took the input back by itself";

  // Connecting again is the user's choice, and takes it back.
  feeder.connect();
  ASSERT_TRUE(feeding(feeder));
  EXPECT_EQ(feeder.status().english(), "Feeding camera");
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.latest() == 0xFF00FF00u; }, 2000)) << std::hex << watcher.latest();
}

// Another program takes the input and leaves again: while it holds the input the status says
// so; once it is gone the feeder takes the input back by itself, within about a second.
TEST_F(FeederTest, TakesTheInputBackWhenTheOtherProgramLeaves) {
  startExtension();
  Watcher watcher(extension.folder().toStdString());
  CameraFeeder feeder;
  feeder.connect();
  ASSERT_TRUE(feeding(feeder));
  const uint32_t green = 0xFF00FF00;
  feeder.feed(solidFrame(green));
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.latest() == green; }, 2000)) << std::hex << watcher.latest();

  const auto input = cmio::findInputStream(*cmio::findDeviceByUID(camera::kDeviceID)).inputStream;
  ASSERT_TRUE(input);
  {
    tamberlo::testing::RawPeer other(cmio::socketPathIn(extension.folder().toStdString()));
    ASSERT_TRUE(other.hello());
    other.send(cmio::wire::encode(cmio::wire::Type::CopyBufferQueue, 2, cmio::wire::QueueRequest{*input, 0}));
    ASSERT_TRUE(other.replyTo(2, std::chrono::seconds(10)));
    ASSERT_TRUE(saysSoon(feeder, CameraFeeder::kAnotherProgramFeeding, 2000));
    // Held for a while: the feeder keeps its hands off and keeps saying why.
    QTest::qWait(1500);
    EXPECT_EQ(feeder.status().english(), CameraFeeder::kAnotherProgramFeeding);
    EXPECT_FALSE(feeder.isConnected());
    EXPECT_TRUE(other.drain().empty()) << "the feeder took the input from a program that still holds it";
  }
  QElapsedTimer sinceLeft;
  sinceLeft.start();
  ASSERT_TRUE(feeding(feeder, 5000));
  EXPECT_LT(sinceLeft.elapsed(), 3000) << "took the input back only after " << sinceLeft.elapsed() << " ms";
  EXPECT_EQ(feeder.status().english(), CameraFeeder::kFeeding);
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.latest() == green; }, 2000)) << std::hex << watcher.latest();
}

// A camera service that stops answering (its process stopped) while the feeder connects and
// reconnects: every request waits on the link queue, none on the main thread, whose timers keep
// ticking. Once the process goes on, the feeder feeds again.
TEST_F(FeederTest, AStoppedExtensionNeverHoldsUpTheMainThread) {
  startExtension();
  CameraFeeder feeder;
  feeder.connect();
  ASSERT_TRUE(feeding(feeder));
  feeder.feed(solidFrame(0xFF0000FF));
  const qint64 pid = extension.process().processId();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  struct Resume {
    qint64 pid;
    ~Resume() { ::kill(static_cast<pid_t>(pid), SIGCONT); }
  } resume{pid};

  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  ticker.start(10);
  // A fresh connect against the stopped service, a disconnect in the middle of it, and the
  // feeder's own retries: each round trip there may wait its full time-out.
  feeder.disconnect();
  feeder.connect();
  QTest::qWait(3500);
  feeder.disconnect();
  feeder.connect();
  for (int i = 0; i < 100; ++i) feeder.feed(feeder.currentFrame());
  QTest::qWait(4000);
  ticker.stop();
  // Timers are late by the scheduler's whims on a busy machine, never by a round trip's 3 s.
  EXPECT_LT(longest, 1000) << "the main thread stood still for " << longest << " ms";

  ::kill(static_cast<pid_t>(pid), SIGCONT);
  ASSERT_TRUE(feeding(feeder, 20000));
}

// Every client slot of the camera is taken by a client with a stream started (by another
// process and by this one), so none can make room: the feeder says the camera is busy, not that
// it is missing, and feeds as soon as a slot is free.
TEST_F(FeederTest, ACameraWithEveryClientSlotTakenIsBusyNotMissing) {
  startExtension();
  const std::string socket = cmio::socketPathIn(extension.folder().toStdString());
  const auto device = cmio::findDeviceByUID(camera::kDeviceID);
  ASSERT_TRUE(device);
  const auto output = cmio::findOutputStream(*device);
  ASSERT_TRUE(output);
  const cmio::wire::StreamRequest start{*device, *output};
  tamberlo::testing::IdleCrowd crowd(socket, 200, start);
  ASSERT_TRUE(crowd.ready());
  cmio::resetApplicationConnection();
  std::vector<std::unique_ptr<tamberlo::testing::RawPeer>> mine;
  for (int i = 0; i < 200; ++i) {
    auto peer = std::make_unique<tamberlo::testing::RawPeer>(socket);
    if (!peer->hello()) break;
    peer->send(cmio::wire::encode(cmio::wire::Type::StartStream, 2, start));
    if (!peer->replyTo(2, std::chrono::seconds(10))) break;
    mine.push_back(std::move(peer));
  }
  ASSERT_FALSE(mine.empty());

  CameraFeeder feeder;
  feeder.connect();
  ASSERT_TRUE(saysSoon(feeder, CameraFeeder::kCameraBusy, 5000));
  EXPECT_FALSE(feeder.isConnected());
  mine.pop_back();
  ASSERT_TRUE(feeding(feeder, 10000));
}

// The extension dies under a connected feeder and comes back: the feeder says the camera is
// lost, logs that once (in words), and feeds again by itself once the extension is back.
TEST_F(FeederTest, ExtensionRestartIsNoticedAndOvercomeWithoutHelp) {
  startExtension();
  LogCapture log;
  CameraFeeder feeder;
  feeder.connect();
  ASSERT_TRUE(feeding(feeder));
  const uint32_t green = 0xFF00FF00;
  feeder.feed(solidFrame(green));
  {
    Watcher watcher(extension.folder().toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.latest() == green; }, 2000)) << std::hex << watcher.latest();
  }
  QSignalSpy changes(&feeder, &CameraFeeder::statusChanged);
  stopExtension();
  ASSERT_TRUE(QTest::qWaitFor([&] { return feeder.status().english() == QString(CameraFeeder::kCameraNotFound); }, 5000))
      << feeder.status().english().toStdString();
  EXPECT_FALSE(feeder.isConnected());
  // A while without the extension: retries and pushes say nothing new.
  QTest::qWait(1500);
  EXPECT_EQ(changes.count(), 1);

  launchExtension();
  ASSERT_TRUE(QTest::qWaitFor([&] { return feeder.status().english() == QString(CameraFeeder::kFeeding); }, 10000))
      << feeder.status().english().toStdString();
  Watcher watcher(extension.folder().toStdString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.latest() == green; }, 5000)) << std::hex << watcher.latest();
  EXPECT_EQ(changes.count(), 2);

  int lost = 0, notFound = 0;
  for (const auto& line : log.snapshot()) {
    SCOPED_TRACE(line);
    lost += line.rfind("camera lost: ", 0) == 0;
    notFound += line == std::string("status: ") + CameraFeeder::kCameraNotFound;
    EXPECT_EQ(line.find("enqueue failed"), std::string::npos);
    if (line.rfind("camera lost: ", 0) == 0) {
      EXPECT_EQ(line.find_first_of("0123456789"), std::string::npos);
    }
  }
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(notFound, 1);
}

// The real application, offscreen, and an extension that is killed and started again beneath
// it: a camera client sees the application's picture again without anyone touching it.
TEST_F(FeederTest, RealApplicationFeedsAgainAfterTheExtensionRestarts) {
  QTemporaryDir library, config;
  ASSERT_TRUE(library.isValid() && config.isValid());
  startExtension();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TAMBERLO_CAMERA_SERVICE_DIR", extension.folder());
  env.insert("TAMBERLO_LIBRARY_DIR", library.path());
  env.insert("XDG_CONFIG_HOME", config.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TAMBERLO_LOG", "stderr");
  // No session bus: a Tamberlo running on the desktop must not take this start over.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + config.filePath("no-bus"));
  QProcess app;
  app.setProcessEnvironment(env);
  app.setStandardOutputFile(config.filePath("app.log"));
  app.setStandardErrorFile(config.filePath("app.log"));
  app.start(QString(TAMBERLO_BIN_DIR) + "/tamberlo", {});
  ASSERT_TRUE(app.waitForStarted(5000));
  auto appLog = [&] {
    QFile file(config.filePath("app.log"));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
  };
  auto showsTheApplication = [&](Watcher& watcher) {
    return watcher.frames() > 0 && watcher.latest() != camera::kPlaceholderWord;
  };
  {
    Watcher watcher(extension.folder().toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsTheApplication(watcher); }, 20000)) << appLog().toStdString();
  }

  stopExtension();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return appLog().contains(QString("status: ") + CameraFeeder::kCameraNotFound); }, 5000))
      << appLog().toStdString();
  QTest::qWait(1000);
  startExtension();
  Watcher watcher(extension.folder().toStdString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return showsTheApplication(watcher); }, 10000)) << appLog().toStdString();

  const QString text = appLog();
  EXPECT_EQ(text.count(QString("status: ") + CameraFeeder::kCameraNotFound), 1) << text.toStdString();
  EXPECT_EQ(text.count("status: Feeding camera"), 2) << text.toStdString();
  EXPECT_FALSE(text.contains("enqueue failed")) << text.toStdString();
  app.terminate();
  if (!app.waitForFinished(5000)) app.kill();
}

// ---- Device shapes published by the test itself ----

struct PlainDeviceSource : cmio::ExtensionDeviceSource {
  cmio::PropertySet availableProperties() override { return {}; }
  Result<cmio::ExtensionDeviceProperties> devicePropertiesForProperties(const cmio::PropertySet&) override {
    return cmio::ExtensionDeviceProperties{};
  }
  Result<void> setDeviceProperties(const cmio::ExtensionDeviceProperties&) override { return {}; }
};

struct PlainStreamSource : cmio::ExtensionStreamSource {
  std::shared_ptr<cmio::ExtensionStreamFormat> format = std::make_shared<cmio::ExtensionStreamFormat>(
      media::VideoFormatDescription{camera::kPixelFormatBGRA, 1280, 720}, media::MediaTime::make(1, 30),
      media::MediaTime::make(1, 30), std::nullopt);
  std::vector<std::shared_ptr<cmio::ExtensionStreamFormat>> formats() override { return {format}; }
  cmio::PropertySet availableProperties() override { return {cmio::Property::StreamSinkBufferQueueSize}; }
  Result<cmio::ExtensionStreamProperties> streamPropertiesForProperties(const cmio::PropertySet&) override {
    cmio::ExtensionStreamProperties p;
    p.sinkBufferQueueSize = 1;
    return p;
  }
  Result<void> setStreamProperties(const cmio::ExtensionStreamProperties&) override { return {}; }
  bool authorizedToStartStreamForClient(const cmio::ExtensionClientRef&) override { return true; }
  Result<void> startStream() override { return {}; }
  Result<void> stopStream() override { return {}; }
};

struct PlainProviderSource : cmio::ExtensionProviderSource {
  Result<void> connectClient(const cmio::ExtensionClientRef&) override { return {}; }
  void disconnectClient(const cmio::ExtensionClientRef&) override {}
  cmio::PropertySet availableProperties() override { return {}; }
  Result<cmio::ExtensionProviderProperties> providerPropertiesForProperties(const cmio::PropertySet&) override {
    return cmio::ExtensionProviderProperties{};
  }
  Result<void> setProviderProperties(const cmio::ExtensionProviderProperties&) override { return {}; }
};

// A provider in this process with one device of the given uid and streams of the given directions.
struct TestProvider {
  std::shared_ptr<PlainProviderSource> providerSource = std::make_shared<PlainProviderSource>();
  std::shared_ptr<PlainDeviceSource> deviceSource = std::make_shared<PlainDeviceSource>();
  std::vector<std::shared_ptr<PlainStreamSource>> streamSources;
  std::shared_ptr<cmio::ExtensionProvider> provider;

  TestProvider(const std::string& folder, const std::string& uid, std::vector<cmio::StreamDirection> directions) {
    provider = cmio::ExtensionProvider::make(providerSource, nullptr);
    auto device = *cmio::ExtensionDevice::make("Tamberlo", uid, std::nullopt, deviceSource);
    int n = 0;
    for (auto direction : directions) {
      auto source = std::make_shared<PlainStreamSource>();
      streamSources.push_back(source);
      const std::string streamID = "11111111-2222-3333-4444-00000000000" + std::to_string(n);
      auto stream = *cmio::ExtensionStream::make("Stream " + std::to_string(n++), streamID, direction,
                                                 cmio::StreamClockType::HostTime, source);
      const auto added = device->addStream(stream);
      EXPECT_TRUE(added) << added.error().message;
    }
    const auto added = provider->addDevice(device);
    EXPECT_TRUE(added) << added.error().message;
    cmio::ServiceOptions options;
    options.folder = folder;
    options.acceptSocketActivation = false;
    const auto serving = cmio::ExtensionProvider::startService(provider, options);
    EXPECT_TRUE(serving) << serving.error().message;
  }
  ~TestProvider() { provider->stopService(); }
};

TEST_F(FeederTest, DeviceShapes) {
  std::string lower = camera::kDeviceID;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string uid;
    std::vector<cmio::StreamDirection> directions;
    const char* status;
  };
  const Case cases[] = {
      {"uid in lower case", lower, {cmio::StreamDirection::Source, cmio::StreamDirection::Sink}, "Feeding camera"},
      {"two output streams", camera::kDeviceID, {cmio::StreamDirection::Source, cmio::StreamDirection::Source},
       kNoInput},
      {"another device", "00000000-0000-0000-0000-000000000000",
       {cmio::StreamDirection::Source, cmio::StreamDirection::Sink},
       CameraFeeder::kCameraNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    qputenv("TAMBERLO_CAMERA_SERVICE_DIR", folder.path().toUtf8());
    cmio::resetApplicationConnection();
    TestProvider provider(folder.path().toStdString(), c.uid, c.directions);
    CameraFeeder feeder;
    feeder.connect();
    EXPECT_TRUE(saysSoon(feeder, QString::fromUtf8(c.status)));
    feeder.disconnect();
    cmio::resetApplicationConnection();
  }
}

}  // namespace
