// From the feeder's feed() of a new frame to its first arrival at camera clients, with 1 and 8
// clients watching the real extension, each feed at a random phase of the camera's 30 Hz tick
// (median, p90, p99, max); and how the feeder comes through restarts of the extension.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "app/camera/camera_feeder.h"
#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/client/stream_client.h"
#include "bench/support/camera_bench_support.h"
#include "shared/camera_identity.h"

using namespace tamberlo;
using bench::nowMs;
using bench::percentile;

namespace {

// Steps from row to row by bytesPerRow and writes 1280 words in each, so rows may be longer than
// 5120 bytes without shifting the picture.
media::Frame solid(uint32_t word) {
  media::Frame frame = media::PixelBufferPool::shared().create(1280, 720).value();
  media::PixelBufferLock lock(frame, media::kLockNone);
  for (int y = 0; y < 720; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(lock.data() + y * frame->bytesPerRow());
    std::fill(row, row + 1280, word);
  }
  return frame;
}

// A camera client that notes when one particular picture first reaches it. The callback and the
// waiting code share the wanted word and the arrival time under the mutex; an arrival of -1 means
// not yet seen.
struct Watcher {
  std::unique_ptr<cmio::StreamClient> client;
  std::mutex mutex;
  uint32_t wanted = 0;
  double arrived = -1;

  // Returns false if the connection, the device or its output stream is missing. It can be called
  // again after that, as restartRecovery does until the new extension answers. The callback
  // captures this, so a watcher must not move once started.
  bool start(const std::string& folder) {
    if (auto connected = cmio::StreamClient::connect(folder)) client = std::move(*connected);
    auto device = cmio::findDeviceByUID(camera::kDeviceID);
    auto output = device ? cmio::findOutputStream(*device) : std::nullopt;
    if (!client || !output) return false;
    const auto started = client->start(*device, *output, [this](const cmio::StreamClient::Sample& s) {
      const media::Frame& f = s.sampleBuffer->imageBuffer;
      media::PixelBufferLock lock(f, media::kLockReadOnly);
      const uint32_t word = *reinterpret_cast<const uint32_t*>(lock.data());
      std::lock_guard guard(mutex);
      // Keeps the first match only, so repeats of the same picture do not push the arrival time
      // later.
      if (word == wanted && arrived < 0) arrived = nowMs();
    });
    return started.ok();
  }
  // Changes the word and clears the arrival under one lock, so the callback cannot pair the new
  // word with an old time. Call it before feeding the picture, or an early arrival would be
  // missed.
  void expect(uint32_t word) {
    std::lock_guard guard(mutex);
    wanted = word;
    arrived = -1;
  }
  double arrival() {
    std::lock_guard guard(mutex);
    return arrived;
  }
};

void run(const std::string& folder, int clients) {
  std::vector<std::unique_ptr<Watcher>> watchers;
  for (int i = 0; i < clients; ++i) {
    watchers.push_back(std::make_unique<Watcher>());
    if (!watchers.back()->start(folder)) {
      bench::fail("%d clients: camera not reachable", clients);
    }
  }
  camera::CameraFeeder feeder;
  feeder.connect();
  if (!QTest::qWaitFor([&] { return feeder.isConnected(); }, 10000))
    bench::fail("%d clients: the feeder did not connect: %s", clients, feeder.status().english().toUtf8().constData());
  std::vector<media::Frame> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(solid(0xFF000000u | (0x10203u * (i + 1))));
  std::vector<double> latencies;
  constexpr int kFeeds = 100;
  for (int i = 0; i < kFeeds; ++i) {
    const media::Frame& frame = frames[i % frames.size()];
    uint32_t word;
    {
      media::PixelBufferLock lock(frame, media::kLockReadOnly);
      word = *reinterpret_cast<const uint32_t*>(lock.data());
    }
    for (auto& w : watchers) w->expect(word);
    const double start = nowMs();
    feeder.feed(frame);
    QElapsedTimer t;
    t.start();
    for (auto& w : watchers) {
      while (w->arrival() < 0 && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (w->arrival() > 0) latencies.push_back(w->arrival() - start);
    }
    bench::spinToRandomPhase(15);
  }
  if (latencies.size() < static_cast<size_t>(kFeeds * clients))
    bench::fail("%d client(s): only %zu of %d arrivals", clients, latencies.size(), kFeeds * clients);
  std::printf("%d client(s): feed to first arrival at random phases: %s\n", clients,
              bench::distribution(latencies).c_str());
  feeder.disconnect();
}

// The extension is killed and started again under a connected feeder: how long the feeder takes
// to notice, and from the new extension's socket appearing to a client's first frame of the
// application's picture, without anyone calling connect().
void restartRecovery(QProcess& extension, const QString& folder, int samples) {
  camera::CameraFeeder feeder;
  feeder.connect();
  const media::Frame frame = solid(0xFF00C000);
  feeder.feed(frame);
  const QString socket = folder + "/camera.sock";
  std::vector<double> noticed, recovered;
  for (int i = 0; i < samples; ++i) {
    extension.kill();
    extension.waitForFinished(5000);
    const double killedAt = nowMs();
    QElapsedTimer t;
    t.start();
    while (feeder.status().kind != camera::FeederStatus::Kind::cameraNotFound && t.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    noticed.push_back(nowMs() - killedAt);
    QTest::qWait(1500);
    extension.start(QCoreApplication::applicationDirPath() + "/tamberlo-camera-extension", {});
    t.restart();
    while (!QFileInfo(socket).exists() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double servingAt = nowMs();
    Watcher watcher;
    while (!watcher.start(folder.toStdString()) && t.elapsed() < 10000) QTest::qWait(5);
    watcher.expect(0xFF00C000);
    while (watcher.arrival() < 0 && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (watcher.arrival() > 0) recovered.push_back(watcher.arrival() - servingAt);
  }
  if (recovered.size() < static_cast<size_t>(samples))
    bench::fail("extension restart: the picture came back only %zu of %d times", recovered.size(), samples);
  std::printf("extension restart under a connected feeder (%d times): noticed after median %.0f ms (worst %.0f ms); "
              "picture back %zu times, median %.0f ms (worst %.0f ms) after the extension listened again\n",
              samples, percentile(noticed, 0.5), percentile(noticed, 1), recovered.size(), percentile(recovered, 0.5),
              percentile(recovered, 1));
  feeder.disconnect();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Declared before the process, so the folder is removed only after the QProcess object has been
  // destroyed.
  QTemporaryDir dir;
  QProcess extension;
  bench::startExtension(extension, dir.path());
  run(dir.path().toStdString(), 1);
  run(dir.path().toStdString(), 8);
  restartRecovery(extension, dir.path(), 5);
  // The last restart leaves an extension running, which is asked to end here and given up to five
  // seconds.
  extension.terminate();
  extension.waitForFinished(5000);
  return 0;
}
