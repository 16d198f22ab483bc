// Figures for a PipeWire camera on air, against the real camera extension, on a private PipeWire
// session with a 1280 × 720, 30 frames-per-second camera made here (YUY2, then MJPG of a busy
// picture, as large as a webcam's):
//   - capture to client: from the time stamped on a camera picture (its buffer's header, on the
//     host clock) to its arrival at a camera client of the extension, with the camera on air,
//     beside the same figure for the synthetic pattern camera, which stands in for a V4L2 camera
//     on a machine without one (the same capture session, frame delivery and stage); median and
//     90th percentile, median of three runs;
//   - the application's CPU with the PipeWire camera on air: the real tamberlo-app, % of one core
//     over 10 s, median of three runs, beside the same with the pattern camera on air.
// Each figure is checked to be what it names: enough matched pictures for the latency, and for
// the CPU a client that saw the camera's bar move all along and a camera that was read.
// Exits 1 when a check fails. Prints its figures; run from build/bin (it starts the programs
// beside it).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/recording/live_camera.h"
#include "app/recording/loop_recorder.h"
#include "app/recording/shared_capture_backend.h"
#include "app/model/app_model.h"
#include "app/stage/stage.h"
#include "bench/support/camera_bench_support.h"
#include "bench/support/capture_to_client.h"
#include "bench/support/pattern_latency.h"
#include "platform/cmio/client/stream_client.h"
#include "platform/settings/settings.h"
#include "tests/support/pipewire_session.h"
#include "tests/support/pipewire_test_camera.h"

using namespace tamberlo;
using bench::cpuSeconds;
using bench::LatencyProbe;
using bench::nowMs;
using bench::patternBarX;
using bench::percentile;
using tamberlo::testing::PipeWireTestCamera;

namespace {

bool failed = false;

void fail(const char* what) {
  std::printf("FAILED: %s\n", what);
  failed = true;
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// A camera client that counts the pictures in which the camera's bar has moved: a camera on air.
class BarWatcher {
 public:
  explicit BarWatcher(const QString& folder) {
    auto connected = cmio::StreamClient::connect(folder.toStdString());
    auto device = cmio::findDeviceByUID(camera::kDeviceID);
    auto output = device ? cmio::findOutputStream(*device) : std::nullopt;
    if (!connected || !output) return;
    client_ = std::move(*connected);
    static_cast<void>(client_->start(*device, *output, [this](const cmio::StreamClient::Sample& s) {
      const int bar = patternBarX(s.sampleBuffer->imageBuffer);
      std::lock_guard lock(mutex_);
      if (bar >= 0 && bar != last_) ++moves_;
      last_ = bar;
    }));
  }
  ~BarWatcher() {
    if (client_) static_cast<void>(client_->stop());
  }
  int moves() {
    std::lock_guard lock(mutex_);
    return moves_;
  }

 private:
  std::unique_ptr<cmio::StreamClient> client_;
  std::mutex mutex_;
  int last_ = -1;
  int moves_ = 0;
};

// Median and p90 of capture-to-client over three runs, with the first camera listed on air.
std::pair<double, double> latency(const char* name, const QString& cameraDir, const QString& workDir) {
  std::vector<double> medians, p90s;
  for (int run = 0; run < 3; ++run) {
    qputenv("TAMBERLO_LIBRARY_DIR", (workDir + QString("/latency-%1-%2").arg(name).arg(run)).toUtf8());
    Settings::shared().useFile(workDir + QString("/latency-%1-%2.ini").arg(name).arg(run));
    model::AppModel model;
    model.feeder().connect();
    if (!QTest::qWaitFor([&] { return model.feeder().isConnected(); }, 10000)) {
      fail("latency: the camera extension is not reachable");
      return {};
    }
    stage::Stage& stage = model.videoStage();
    stage.setDraft(render::liveCameraContent());
    if (!QTest::qWaitFor([&] { return model.liveCamera().state() == recording::LiveCamera::State::live; }, 10000)) {
      fail("latency: the camera did not go live");
      return {};
    }
    stage.take(false);
    LatencyProbe probe;
    if (!bench::probeCaptureToClient(model, cameraDir, probe)) {
      fail("latency: no session or client");
      return {};
    }
    std::lock_guard lock(probe.mutex);
    if (probe.latencies.size() < 100) fail("latency: fewer than 100 pictures matched between camera and client");
    std::printf("capture to client, %s, run %d (%s): %zu pictures, median %.1f ms, p90 %.1f ms\n", name, run + 1,
                model.loopRecorder().cameras().first()->localizedName().c_str(), probe.latencies.size(),
                median(probe.latencies), percentile(probe.latencies, 0.9));
    medians.push_back(median(probe.latencies));
    p90s.push_back(percentile(probe.latencies, 0.9));
  }
  std::printf("capture to client, %s: median of 3 runs: median %.1f ms, p90 %.1f ms\n", name, median(medians),
              median(p90s));
  return {median(medians), median(p90s)};
}

// The real application with the PipeWire camera (or, with none, the pattern camera) on air, % of
// a core over 10 s.
double applicationCpu(const tamberlo::testing::PipeWireSession& session, const PipeWireTestCamera* pipewireCamera,
                      const QString& cameraDir, const QString& workDir, int run) {
  QProcessEnvironment env;
  for (const std::string& entry : session.environment()) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos)
      env.insert(QString::fromStdString(entry.substr(0, equals)), QString::fromStdString(entry.substr(equals + 1)));
  }
  const QString home = workDir + QString("/cpu-%1").arg(run);
  QDir().mkpath(home);
  env.insert("TAMBERLO_LIBRARY_DIR", home + "/library");
  env.insert("XDG_CONFIG_HOME", home + "/config");
  env.insert("TAMBERLO_CAMERA_SERVICE_DIR", cameraDir);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("TAMBERLO_TEST_CAMERA");
  if (!pipewireCamera) env.insert("TAMBERLO_TEST_CAMERA", "pattern");
  BarWatcher client(cameraDir);
  QProcess app;
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(QCoreApplication::applicationDirPath() + "/tamberlo-app", {"--camera", "--cut"});
  app.waitForStarted(10000);
  QTest::qWait(4000);  // started, camera open, settled
  const int movesBefore = client.moves();
  const uint64_t sentBefore = pipewireCamera ? pipewireCamera->framesSent() : 0;
  const double before = cpuSeconds(app.processId());
  QElapsedTimer wall;
  wall.start();
  QTest::qWait(10000);
  const double used = cpuSeconds(app.processId()) - before;
  const double share = 100.0 * used / (wall.elapsed() / 1000.0);
  const int changes = client.moves() - movesBefore;
  const uint64_t sent = pipewireCamera ? pipewireCamera->framesSent() - sentBefore : 300;
  app.terminate();
  app.waitForFinished(10000);
  // 30 pictures a second, each with the bar moved: the client sees it move about 300 times.
  if (changes < 200 || sent < 250) {
    std::printf("  run %d: the bar moved in %d pictures at the client, the camera sent %llu\n", run, changes,
                static_cast<unsigned long long>(sent));
    fail("cpu: the camera was not on air all along");
  }
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tamberlo::testing::PipeWireSession session;
  std::string whyNot;
  if (!session.start(&whyNot)) {
    std::printf("FAILED: no private PipeWire session: %s\n", whyNot.c_str());
    return 1;
  }
  QTemporaryDir cameraDir, workDir;
  QProcess extension;
  bench::startExtension(extension, cameraDir.path());

  qputenv("TAMBERLO_TEST_CAMERA", "pattern");
  const auto pattern = latency("pattern camera (V4L2 stand-in)", cameraDir.path(), workDir.path());
  qunsetenv("TAMBERLO_TEST_CAMERA");

  int run = 0;
  const bool cpu = !(argc >= 2 && QString(argv[1]) == "--no-cpu");
  if (cpu) {
    std::vector<double> shares;
    for (int i = 0; i < 3; ++i) shares.push_back(applicationCpu(session, nullptr, cameraDir.path(), workDir.path(), run++));
    std::printf("application CPU, pattern camera (V4L2 stand-in) on air: %.1f %% of a core (median of 3: %.1f, %.1f, %.1f)\n",
                median(shares), shares[0], shares[1], shares[2]);
  }
  for (const auto format : {PipeWireTestCamera::Format::YUY2, PipeWireTestCamera::Format::MJPG}) {
    const char* name = format == PipeWireTestCamera::Format::YUY2 ? "PipeWire camera YUY2 720p30"
                                                                  : "PipeWire camera MJPG 720p30";
    PipeWireTestCamera camera("bench-camera", "Bench Camera", format);
    camera.setTextured(true);
    if (Result<void> started = camera.start(); !started) {
      std::printf("FAILED: the PipeWire camera did not start: %s\n", started.error().message.c_str());
      return 1;
    }
    if (format == PipeWireTestCamera::Format::MJPG) {
      std::printf("MJPG pictures of %zu KiB on average\n", camera.averageJpegBytes() / 1024);
      if (camera.averageJpegBytes() < 50 * 1024) fail("the MJPG pictures are smaller than a webcam's");
    }
    const auto through = latency(name, cameraDir.path(), workDir.path());
    std::printf("capture to client, %s minus pattern camera: median %+.1f ms, p90 %+.1f ms\n", name,
                through.first - pattern.first, through.second - pattern.second);
    if (!cpu) continue;
    std::vector<double> shares;
    for (int i = 0; i < 3; ++i) shares.push_back(applicationCpu(session, &camera, cameraDir.path(), workDir.path(), run++));
    std::printf("application CPU, %s on air: %.1f %% of a core (median of 3: %.1f, %.1f, %.1f)\n", name, median(shares),
                shares[0], shares[1], shares[2]);
  }
  extension.terminate();
  extension.waitForFinished(5000);
  return failed ? 1 : 0;
}
