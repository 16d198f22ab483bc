// Figures for the live camera in a corner over a card, against the real camera extension:
//   - composing one frame: a 1280 × 720 card with a 1280 × 720 camera picture in its inset, each
//     size, on this thread as the stage does on the main thread (median of 5 runs of 300);
//   - the application's CPU: the real tamberlo-app with a still card and the 720p pattern
//     camera's inset on air, and with a 720p MJPEG camera's (the test movie camera decoding an
//     MJPEG movie), % of one core over 10 s, median of 3 runs, beside the same card without the
//     inset and each camera full-frame;
//   - a Fade from a card to the same card with the inset and back: distinct pictures of the
//     inset at a camera client in the second after the command and the largest gap, 5 each way.
// Every figure is checked to be of what it names: the composed inset holds the camera's picture,
// the client sees the live inset on air, the fades end with and without the inset. A check that
// fails prints why and makes the run fail.
// Prints its figures; run from build/bin (it starts the programs beside it).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/recording/live_camera.h"
#include "app/model/app_model.h"
#include "app/render/camera_inset.h"
#include "app/render/frame_renderer.h"
#include "app/stage/stage.h"
#include "bench/support/camera_bench_support.h"
#include "bench/support/pattern_latency.h"
#include "platform/capture/test_pattern.h"
#include "platform/cmio/client/stream_client.h"
#include "platform/settings/settings.h"

using namespace tamberlo;
using bench::cpuSeconds;
using bench::nowMs;
using bench::percentile;

namespace {

bool failed = false;

void fail(const char* what) {
  std::printf("FAILED: %s\n", what);
  failed = true;
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

uint32_t word(const media::Frame& f, int x, int y) {
  media::PixelBufferLock lock(f, media::kLockReadOnly);
  return lock.ok() ? *reinterpret_cast<const uint32_t*>(lock.data() + y * f->bytesPerRow() + x * 4) : 0;
}

bool near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

// The pattern's first and last bars at the inset's top left and right: the camera's picture,
// unmirrored.
bool showsCamera(const media::Frame& f, const QRect& r) {
  return f && near(word(f, r.x() + r.width() / 16, r.y() + r.height() / 8), 0xFFC0C0C0, 14) &&
         near(word(f, r.x() + r.width() * 15 / 16, r.y() + r.height() / 8), 0xFF101010, 14);
}

// A hash of one row across the inset, where the pattern's moving bar crosses it.
uint64_t insetRowHash(const media::Frame& f, const QRect& r) {
  media::PixelBufferLock lock(f, media::kLockReadOnly);
  if (!lock.ok()) return 0;
  const uint8_t* row = lock.data() + (r.y() + r.height() * 3 / 4) * f->bytesPerRow() + r.x() * 4;
  uint64_t hash = 1469598103934665603ull;
  for (int i = 0; i < r.width() * 4; ++i) hash = (hash ^ row[i]) * 1099511628211ull;
  return hash;
}

// A camera client that notes when the inset's row changes and keeps the latest picture.
class InsetWatcher {
 public:
  InsetWatcher(const QString& folder, QRect rect) : rect_(rect) {
    auto connected = cmio::StreamClient::connect(folder.toStdString());
    auto device = cmio::findDeviceByUID(camera::kDeviceID);
    auto output = device ? cmio::findOutputStream(*device) : std::nullopt;
    if (!connected || !output) return;
    client_ = std::move(*connected);
    static_cast<void>(client_->start(*device, *output, [this](const cmio::StreamClient::Sample& s) {
      const media::Frame& frame = s.sampleBuffer->imageBuffer;
      const uint64_t hash = insetRowHash(frame, rect_);
      std::lock_guard lock(mutex_);
      last_ = frame;
      if (hash != hash_) {
        hash_ = hash;
        changes_.push_back(nowMs());
      }
    }));
  }
  ~InsetWatcher() {
    if (client_) static_cast<void>(client_->stop());
  }
  bool ok() const { return client_ != nullptr; }
  std::vector<double> changesSince(double t) {
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    for (double c : changes_)
      if (c >= t) out.push_back(c);
    return out;
  }
  media::Frame last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  QRect rect_;
  std::unique_ptr<cmio::StreamClient> client_;
  std::mutex mutex_;
  uint64_t hash_ = 0;
  std::vector<double> changes_;
  media::Frame last_;
};

void benchCompose() {
  const media::Frame card = render::renderCardFrame(QImage(), "Back in five", 1280, 720);
  Result<media::Frame> created = media::PixelBufferPool::shared().create(1280, 720);
  if (!card || !created) return fail("compose: no frames");
  const media::Frame picture = *created;
  {
    media::PixelBufferLock lock(picture, media::kLockNone);
    capture::drawTestPattern(picture, lock.data(), 7, 0);
  }
  for (render::InsetSize size : render::kInsetSizes) {
    const QRect rect = render::insetRect({render::InsetCorner::bottomRight, size}, QSize(1280, 720));
    render::InsetPainter painter;
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
      QElapsedTimer clock;
      clock.start();
      media::Frame composed;
      // As the stage does per camera picture: halve it once, then draw it into the card.
      for (int i = 0; i < 300; ++i) composed = render::composeInset(card, render::insetPicture(picture), rect, painter);
      runs.push_back(clock.nsecsElapsed() / 1e6 / 300);
      if (!showsCamera(composed, rect) || word(composed, 100, 100) != word(card, 100, 100))
        return fail("compose: the composed frame is not the card with the camera in its corner");
    }
    std::printf("compose one 1280x720 frame with a %s inset (%dx%d): median %.2f ms (runs %.2f %.2f %.2f %.2f %.2f)\n",
                render::insetSizeName(size).toUtf8().constData(), rect.width(), rect.height(), median(runs), runs[0],
                runs[1], runs[2], runs[3], runs[4]);
  }
}

// The real application on its first start (its Up Next goes on air), with the pattern camera and
// Up Next's inset given as settings for this run; % of a core over 10 s.
enum class OnAir { card, cardWithInset, camera };

// `testCamera`: "pattern" or a movie file the test camera plays.
double applicationCpu(const QString& cameraDir, const QString& workDir, OnAir onAir, const QString& testCamera, int run) {
  const bool inset = onAir == OnAir::cardWithInset;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString home = workDir + QString("/cpu-%1").arg(run);
  QDir().mkpath(home);
  env.insert("TAMBERLO_LIBRARY_DIR", home + "/library");
  env.insert("XDG_CONFIG_HOME", home + "/config");
  env.insert("TAMBERLO_CAMERA_SERVICE_DIR", cameraDir);
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TAMBERLO_TEST_CAMERA", testCamera);
  const bool pattern = testCamera == QLatin1String("pattern");
  const QRect rect = render::insetRect({}, QSize(1280, 720));
  InsetWatcher client(cameraDir, rect);
  if (!client.ok()) {
    fail("cpu: no camera client");
    return 0;
  }
  QProcess app;
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const QStringList arguments = inset                   ? QStringList{"-insetUpNext", "true"}
                                : onAir == OnAir::camera ? QStringList{"--camera", "--cut"}
                                                         : QStringList{};
  app.start(QCoreApplication::applicationDirPath() + "/tamberlo-app", arguments);
  app.waitForStarted(10000);
  QTest::qWait(4000);  // started, camera open, settled
  if (inset && pattern && !showsCamera(client.last(), rect)) fail("cpu: the client does not see the camera in the corner");
  const uint32_t outside = word(client.last(), 100, 100);
  const double start = nowMs();
  const double before = cpuSeconds(app.processId());
  QElapsedTimer wall;
  wall.start();
  QTest::qWait(10000);
  const double used = cpuSeconds(app.processId()) - before;
  const double share = 100.0 * used / (wall.elapsed() / 1000.0);
  const size_t changes = client.changesSince(start).size();
  if (inset && changes < 250) fail("cpu: the inset at the client did not follow the camera");
  if (inset && word(client.last(), 100, 100) != outside) fail("cpu: the card around the inset did not stay still");
  if (inset) std::printf("  run %d: the inset changed %zu times at the client in 10 s\n", run, changes);
  app.terminate();
  app.waitForFinished(10000);
  return share;
}

void benchCpu(const QString& cameraDir, const QString& workDir) {
  // MJPEG pictures decoded by FFmpeg, as a USB camera's are.
  const QString mjpeg = workDir + "/camera-mjpeg.avi";
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "10",
                          "-pix_fmt", "yuvj422p", "-c:v", "mjpeg", "-q:v", "4", mjpeg});
  const bool haveMjpeg = ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
  if (!haveMjpeg) fail("cpu: ffmpeg could not make the MJPEG movie");
  struct Case {
    OnAir onAir;
    QString camera;
    const char* name;
  };
  std::vector<Case> cases{{OnAir::card, "pattern", "a still card on air, no inset"},
                          {OnAir::cardWithInset, "pattern", "a still card on air with the 720p pattern camera in its corner"},
                          {OnAir::camera, "pattern", "the 720p pattern camera full-frame on air, for comparison"}};
  if (haveMjpeg) {
    cases.push_back({OnAir::cardWithInset, mjpeg, "a still card on air with a 720p MJPEG camera in its corner"});
    cases.push_back({OnAir::camera, mjpeg, "a 720p MJPEG camera full-frame on air, for comparison"});
  }
  int run = 0;
  for (const Case& c : cases) {
    std::vector<double> shares;
    for (int i = 0; i < 3; ++i) shares.push_back(applicationCpu(cameraDir, workDir, c.onAir, c.camera, run++));
    std::printf("application CPU, %s: %.1f %% of a core (median of 3: %.1f, %.1f, %.1f)\n", c.name, median(shares),
                shares[0], shares[1], shares[2]);
  }
}

void benchFade(const QString& cameraDir, const QString& workDir) {
  qputenv("TAMBERLO_LIBRARY_DIR", (workDir + "/fade").toUtf8());
  Settings::shared().useFile(workDir + "/fade.ini");
  model::AppModel model;
  model.feeder().connect();
  static_cast<void>(QTest::qWaitFor([&] { return model.feeder().isConnected(); }, 10000));
  const render::CameraInset shape{render::InsetCorner::bottomRight, render::InsetSize::medium};
  const QRect rect = render::insetRect(shape, QSize(1280, 720));
  InsetWatcher client(cameraDir, rect);
  if (!client.ok() || !model.feeder().isConnected()) return fail("fade: camera not reachable");
  stage::Stage& stage = model.videoStage();
  // A white card: every blend step between it and the camera changes the inset's pixels.
  QImage white(64, 36, QImage::Format_RGB32);
  white.fill(Qt::white);
  white.save(workDir + "/white.png");
  const render::CardContent card{model.library().importImage(workDir + "/white.png"), QString(), std::nullopt};
  stage.setDraft(card);
  stage.take(false);
  stage.setDraft(card);
  stage.setDraftInset({true, shape});
  if (!QTest::qWaitFor([&] { return model.liveCamera().state() == recording::LiveCamera::State::live; }, 10000))
    return fail("fade: the camera is not live");
  QTest::qWait(500);
  struct Direction {
    std::vector<double> distinct, gaps;
  } in, out;
  for (int i = 0; i < 10; ++i) {
    const bool insetIn = stage.draftInset().on;
    const double start = nowMs();
    stage.take(true);
    QTest::qWait(1300);
    std::vector<double> inFade;
    for (double t : client.changesSince(start))
      if (t <= start + 1000.0) inFade.push_back(t);
    double gap = 0;
    for (size_t k = 1; k < inFade.size(); ++k) gap = std::max(gap, inFade[k] - inFade[k - 1]);
    if (showsCamera(client.last(), rect) != insetIn) return fail("fade: the client does not show what the fade ended on");
    Direction& d = insetIn ? in : out;
    d.distinct.push_back(static_cast<double>(inFade.size()));
    d.gaps.push_back(gap);
    QTest::qWait(300);
  }
  for (const auto& [name, d] : {std::pair{"card -> card with inset", &in}, std::pair{"card with inset -> card", &out}})
    std::printf("fade %s: distinct pictures of the inset at the client in 1 s: median %.0f (min %.0f), largest gap: "
                "median %.1f ms (max %.1f ms)\n",
                name, median(d->distinct), *std::min_element(d->distinct.begin(), d->distinct.end()), median(d->gaps),
                *std::max_element(d->gaps.begin(), d->gaps.end()));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("TAMBERLO_TEST_CAMERA", "pattern");
  QApplication app(argc, argv);
  benchCompose();
  QTemporaryDir cameraDir, workDir;
  QProcess extension;
  bench::startExtension(extension, cameraDir.path());
  benchFade(cameraDir.path(), workDir.path());
  if (argc < 2 || QString(argv[1]) != "--no-cpu") benchCpu(cameraDir.path(), workDir.path());
  extension.terminate();
  extension.waitForFinished(5000);
  return failed ? 1 : 0;
}
