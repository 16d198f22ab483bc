// The whole road of a frame: the real extension and the real application (offscreen), each in
// private folders, and a camera client that should see the first start's "Hello from Tamberlo".
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/cmio/cmio_client.h"
#include "platform/cmio/object_search.h"
#include "platform/cmio/stream_client.h"
#include "shared/camera_identity.h"

using namespace tamberlo;

namespace {

struct Pixel {
  int b, g, r, a;
};

Pixel pixelAt(const media::Frame& f, int x, int y) {
  media::PixelBufferLock lock(f, media::kLockReadOnly);
  const uint8_t* p = lock.data() + y * f->bytesPerRow() + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

class Process {
 public:
  Process(const QString& program, const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(program, {});
  }
  ~Process() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  bool started() { return process_.waitForStarted(5000); }

 private:
  QProcess process_;
};

TEST(EndToEnd, FirstStartShowsHelloFromTamberloOnTheCamera) {
  QTemporaryDir cameraDir, libraryDir, configDir;
  ASSERT_TRUE(cameraDir.isValid() && libraryDir.isValid() && configDir.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TAMBERLO_CAMERA_SERVICE_DIR", cameraDir.path());
  env.insert("TAMBERLO_LIBRARY_DIR", libraryDir.path());
  env.insert("XDG_CONFIG_HOME", configDir.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TAMBERLO_LOG", "stderr");
  qputenv("TAMBERLO_CAMERA_SERVICE_DIR", cameraDir.path().toUtf8());

  Process extension(QString(TAMBERLO_BIN_DIR) + "/tamberlo-camera-extension", env);
  ASSERT_TRUE(extension.started());
  std::optional<cmio::ObjectID> device;
  for (int i = 0; i < 100 && !device; ++i) {
    cmio::resetApplicationConnection();
    device = cmio::findDeviceByUID(camera::kDeviceID);
    if (!device) QTest::qWait(50);
  }
  ASSERT_TRUE(device) << "the extension did not publish its device";

  std::string error;
  auto client = cmio::StreamClient::connect(cameraDir.path().toStdString(), &error);
  ASSERT_TRUE(client) << error;
  std::mutex mutex;
  media::Frame latest;
  const auto output = cmio::findOutputStream(*device);
  ASSERT_TRUE(output);
  ASSERT_EQ(client->start(*device, *output,
                          [&](const cmio::StreamClient::Sample& s) {
                            std::lock_guard lock(mutex);
                            latest = s.sampleBuffer->imageBuffer;
                          }),
            cmio::kNoError);

  Process app(QString(TAMBERLO_BIN_DIR) + "/tamberlo", env);
  ASSERT_TRUE(app.started());

  auto isCard = [&] {
    std::lock_guard lock(mutex);
    if (!latest) return false;
    const Pixel corner = pixelAt(latest, 2, 2);
    return !(corner.r == 32 && corner.g == 36 && corner.b == 40);
  };
  QTRY_VERIFY_WITH_TIMEOUT(isCard(), 20000);

  std::lock_guard lock(mutex);
  ASSERT_EQ(latest->width(), 1280);
  for (auto [x, y] : {std::pair{2, 2}, {1277, 2}, {2, 717}, {1277, 717}}) {
    const Pixel p = pixelAt(latest, x, y);
    SCOPED_TRACE(testing::Message() << "corner " << x << "," << y);
    EXPECT_NEAR(p.r, 18, 3);
    EXPECT_NEAR(p.g, 20, 3);
    EXPECT_NEAR(p.b, 26, 3);
  }
  // The caption is white text across the middle of a text card.
  int white = 0;
  for (int y = 330; y < 390; ++y)
    for (int x = 200; x < 1080; x += 2) {
      const Pixel p = pixelAt(latest, x, y);
      if (p.r > 240 && p.g > 240 && p.b > 240) ++white;
    }
  EXPECT_GT(white, 500) << "no white caption in the middle";
  client->stop();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
