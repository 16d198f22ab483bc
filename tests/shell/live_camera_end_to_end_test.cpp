// The live camera end to end: the real extension, the real `tamberlo` (offscreen, on a private
// session bus, with the synthetic pattern camera) and a camera client. `tamberlo --camera --cut`
// puts the live picture on the camera, `--fade` blends back to the card and `--camera --fade`
// blends to the camera again; the client sees the pattern's moving pixels, not a frozen frame.
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

#include "tests/extension/camera_test_support.h"
#include "tests/support/pattern_bar.h"

using namespace tamberlo;
using tamberlo::testing::CameraObjects;
using tamberlo::testing::ExtensionProcess;
using tamberlo::testing::FrameRecorder;

namespace {

// The pattern camera's first colour bar, light grey, is what the first pixel of its picture shows.
constexpr uint32_t kPatternCorner = 0xFFC0C0C0;

int barX(const media::Frame& frame) { return tamberlo::testing::patternBarX(frame); }

struct Outcome {
  int exitCode = -1;
  QString out, err;
};

class LiveCameraEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(extension.started()) << extension.log();
    busAddress = "unix:path=" + dir.filePath("bus");
    bus.start("dbus-daemon", {"--session", "--nofork", "--address=" + busAddress});
    ASSERT_TRUE(bus.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(dir.filePath("bus")); }, 5000));
    env = QProcessEnvironment::systemEnvironment();  // holds the extension's folder
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    env.insert("TAMBERLO_LIBRARY_DIR", dir.filePath("library"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("TAMBERLO_TEST_CAMERA", "pattern");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TAMBERLO_LOG", "stderr");
  }
  void TearDown() override {
    if (app.state() != QProcess::NotRunning) {
      app.terminate();
      if (!app.waitForFinished(10000)) app.kill();
    }
    bus.kill();
    bus.waitForFinished(5000);
  }

  Outcome run(const QStringList& arguments) {
    QProcess command;
    command.setProcessEnvironment(env);
    command.start(QString(TAMBERLO_BIN_DIR) + "/tamberlo", arguments);
    EXPECT_TRUE(QTest::qWaitFor([&] { return command.state() == QProcess::NotRunning; }, 30000));
    return {command.exitCode(), QString::fromUtf8(command.readAllStandardOutput()),
            QString::fromUtf8(command.readAllStandardError())};
  }

  QJsonObject status() {
    const Outcome outcome = run({"--status", "--json"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    return QJsonDocument::fromJson(outcome.out.toUtf8()).object();
  }

  bool waitForWord(FrameRecorder& client, bool pattern, size_t from) {
    return client.waitUntil(
        [&](const std::vector<FrameRecorder::Arrival>& arrivals) {
          return arrivals.size() > from && (arrivals.back().word == kPatternCorner) == pattern;
        },
        std::chrono::seconds(20));
  }

  QTemporaryDir dir;
  ExtensionProcess extension;
  QString busAddress;
  QProcess bus, app;
  QProcessEnvironment env;
};

TEST_F(LiveCameraEndToEnd, LivePixelsReachAClientAndCutAndFadeGoBothWays) {
  const std::optional<CameraObjects> camera = tamberlo::testing::findCamera();
  ASSERT_TRUE(camera);
  FrameRecorder client(extension.folder());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.start(*camera), cmio::ServiceStatus::Ok);

  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedChannels);
  app.start(QString(TAMBERLO_BIN_DIR) + "/tamberlo", {});
  ASSERT_TRUE(app.waitForStarted(10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return run({"--status"}).exitCode == 0; }, 30000));
  // The first start's card reaches the client before anything else happens.
  ASSERT_TRUE(client.waitUntil(
      [](const auto& arrivals) { return !arrivals.empty() && arrivals.back().word != 0 && arrivals.back().word != kPatternCorner; },
      std::chrono::seconds(30)));

  Outcome cut = run({"--camera", "--cut"});
  ASSERT_EQ(cut.exitCode, 0) << cut.err.toStdString();
  ASSERT_TRUE(waitForWord(client, true, 0)) << "the camera's picture never reached the client";
  EXPECT_EQ(status().value("onAir").toObject().value("kind").toString(), "camera");
  // The status says what the live camera shows.
  QJsonObject live;
  EXPECT_TRUE(QTest::qWaitFor([&] { return (live = status().value("liveCamera").toObject())["state"] == "live"; }, 10000))
      << live["state"].toString().toStdString();
  EXPECT_EQ(live["status"].toString(), "Live from Test Pattern Camera");
  EXPECT_EQ(live["name"].toString(), "Test Pattern Camera");
  const Outcome text = run({"--status"});
  EXPECT_TRUE(text.out.contains("Live camera: Live from Test Pattern Camera\n")) << text.out.toStdString();
  // Live: the pattern's bar moves from picture to picture at the client.
  std::set<int> bars;
  for (int i = 0; i < 12; ++i) {
    QTest::qWait(70);
    if (media::Frame frame = client.lastFrame()) bars.insert(barX(frame));
  }
  EXPECT_GE(bars.size(), 6u) << "the client sees a frozen picture";

  // Fade back to the card: blended pictures, then the card.
  size_t from = client.count();
  Outcome fade = run({"--fade"});
  ASSERT_EQ(fade.exitCode, 0) << fade.err.toStdString();
  ASSERT_TRUE(waitForWord(client, false, from));
  ASSERT_TRUE(client.waitUntil([&](const auto& arrivals) { return arrivals.size() > from + 45; }, std::chrono::seconds(20)));
  const auto afterFade = client.arrivals();
  std::set<uint32_t> blends;
  for (size_t i = from; i < afterFade.size(); ++i)
    if (afterFade[i].word != kPatternCorner && afterFade[i].word != afterFade.back().word) blends.insert(afterFade[i].word);
  EXPECT_GE(blends.size(), 10u) << "a fade from the camera blends over a second";
  EXPECT_EQ(status().value("upNext").toObject().value("kind").toString(), "camera");

  // And a fade to the camera, ending on its live picture.
  from = client.count();
  fade = run({"--camera", "--fade"});
  ASSERT_EQ(fade.exitCode, 0) << fade.err.toStdString();
  ASSERT_TRUE(waitForWord(client, true, from));
  EXPECT_EQ(status().value("onAir").toObject().value("kind").toString(), "camera");
  static_cast<void>(client.stop());
}

// The camera in a corner over the card, as a camera client gets it: the pattern's first bar at
// the inset's top left and its last at its top right (not mirrored), the card around it.
TEST_F(LiveCameraEndToEnd, TheInsetReachesAClientInItsCornerOverTheCard) {
  const std::optional<CameraObjects> camera = tamberlo::testing::findCamera();
  ASSERT_TRUE(camera);
  FrameRecorder client(extension.folder());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.start(*camera), cmio::ServiceStatus::Ok);
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedChannels);
  app.start(QString(TAMBERLO_BIN_DIR) + "/tamberlo", {});
  ASSERT_TRUE(app.waitForStarted(10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return run({"--status"}).exitCode == 0; }, 30000));

  const auto word = [](const media::Frame& frame, int x, int y) {
    media::PixelBufferLock lock(frame, media::kLockReadOnly);
    return *reinterpret_cast<const uint32_t*>(lock.data() + y * frame->bytesPerRow() + x * 4);
  };
  const auto near = [](uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 14) return false;
    return true;
  };
  // Top left, small: a quarter of the width, 16:9, 32 pixels from the edges.
  const auto showsInset = [&](const media::Frame& f) {
    return f && near(word(f, 32 + 20, 32 + 22), kPatternCorner) && near(word(f, 32 + 300, 32 + 22), 0xFF101010);
  };
  Outcome on = run({"--inset", "on", "--corner", "top-left", "--size", "small", "--cut"});
  ASSERT_EQ(on.exitCode, 0) << on.err.toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return showsInset(client.lastFrame()); }, 20000))
      << "the inset never reached the client";
  const media::Frame frame = client.lastFrame();
  EXPECT_NE(word(frame, 20, 400), kPatternCorner);
  EXPECT_EQ(word(frame, 20, 400), word(frame, 1260, 700)) << "the card's background around the inset";
  EXPECT_EQ(status().value("onAir").toObject().value("inset").toString(), "top-left small");
  // Live: the pattern's moving bar crosses the inset's lower part from picture to picture.
  std::set<uint32_t> moving;
  for (int i = 0; i < 10; ++i) {
    QTest::qWait(70);
    if (media::Frame f = client.lastFrame()) {
      uint32_t hash = 0;
      for (int x = 34; x < 350; x += 3) hash = hash * 31 + word(f, x, 32 + 150);
      moving.insert(hash);
    }
  }
  EXPECT_GE(moving.size(), 5u) << "the client sees a frozen inset";

  // Fading back to the card without the inset takes it out.
  Outcome back = run({"--fade"});
  ASSERT_EQ(back.exitCode, 0) << back.err.toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !showsInset(client.lastFrame()) && word(client.lastFrame(), 52, 54) == word(client.lastFrame(), 20, 400); }, 20000));
  EXPECT_EQ(status().value("upNext").toObject().value("inset").toString(), "top-left small");
  static_cast<void>(client.stop());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
