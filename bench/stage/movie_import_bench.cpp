// A 1080p30 H.264 movie brought in as Choose Picture or Movie… does, in the whole window (its
// import line and pending tile drawn at every percent) against the real camera extension, while
// the main thread pushes a new picture into the camera every 1/30 s (as a Fade or a loop on air
// does):
//   - the longest gap between two pictures the camera sends a client during the conversion, next
//     to the same over two quiet seconds (goal 40 ms); the main thread's new pictures must keep
//     arriving there too (their own gaps say little: two 30 Hz clocks beat against each other);
//   - the main thread's longest stall during the conversion: the largest lateness of a 1 ms
//     timer, and the longest queued call the conversion hands the main thread (goal 8 ms); and the
//     same for the turn that stores the new card once the loop is converted;
//   - the CPU the process takes with the converted clip on air, against a loop of the same length
//     written as the recorder writes its loops, and a caption card on air.
// Each run checks that the movie became a loop card and that the camera client saw pictures
// throughout, and fails loudly otherwise. Medians over several runs; run from build/bin.
//   bench_movie_import [seconds of movie] [runs]   (default 10 seconds, 3 runs)
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/library/pending_cards.h"
#include "app/shell/content_view.h"
#include "app/shell/main_window.h"
#include "app/model/app_model.h"
#include "app/render/frame_renderer.h"
#include "app/library/movie_imports.h"
#include "app/stage/stage.h"
#include "platform/settings/settings.h"
#include "bench/support/camera_bench_support.h"
#include "bench/support/change_watcher.h"
#include "bench/support/main_thread_timing.h"
#include "shared/camera_identity.h"
#include "tests/media/movie_fixtures.h"

using namespace tamberlo;
using bench::nowMs;
using bench::percentile;
using bench::TimingApplication;
using bench::longestGap;
using bench::solidFrame;
using bench::spin;
using bench::spinUntil;

namespace {

// A 1 ms timer on the main thread: how late its ticks come is how long the thread was held.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double now = nowMs();
      if (last_ > 0) longest_ = std::max(longest_, now - last_ - 1.0);
      last_ = now;
      ++ticks_;
    });
  }
  void start() {
    longest_ = 0;
    last_ = 0;
    ticks_ = 0;
    timer_.start();
  }
  void stop() { timer_.stop(); }
  double longestMs() const { return std::max(0.0, longest_); }
  int ticks() const { return ticks_; }

 private:
  QTimer timer_;
  double last_ = 0;
  double longest_ = 0;
  int ticks_ = 0;
};

// Every picture the camera sends a client of its own, by host time: the camera's ticks.
class TickWatcher {
 public:
  explicit TickWatcher(const QString& folder) {
    auto connected = cmio::StreamClient::connect(folder.toStdString());
    auto device = cmio::findDeviceByUID(camera::kDeviceID);
    auto output = device ? cmio::findOutputStream(*device) : std::nullopt;
    if (!connected || !output) return;
    client_ = std::move(*connected);
    static_cast<void>(client_->start(*device, *output, [this](const cmio::StreamClient::Sample& s) {
      const uint64_t print = fingerprint(s.sampleBuffer->imageBuffer);
      std::lock_guard lock(mutex_);
      ticks_.push_back(nowMs());
      if (print != last_) ++changes_;
      last_ = print;
    }));
  }
  ~TickWatcher() {
    if (client_) static_cast<void>(client_->stop());
  }
  bool ok() const { return client_ != nullptr; }
  // Pictures that differed from the one before, since the start.
  int changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  std::vector<double> since(double start) {
    std::lock_guard lock(mutex_);
    std::vector<double> result;
    for (double t : ticks_)
      if (t >= start) result.push_back(t);
    return result;
  }

 private:
  std::unique_ptr<cmio::StreamClient> client_;
  std::mutex mutex_;
  std::vector<double> ticks_;
  uint64_t last_ = 0;
  int changes_ = 0;

  // A few hundred pixels spread over the picture: enough to tell one movie picture from the next.
  static uint64_t fingerprint(const media::Frame& f) {
    media::PixelBufferLock lock(f, media::kLockReadOnly);
    if (!lock.ok()) return 0;
    uint64_t hash = 1469598103934665603ull;
    for (int y = 8; y < f->height(); y += 37)
      for (int x = 8; x < f->width(); x += 53) {
        hash ^= *reinterpret_cast<const uint32_t*>(lock.data() + y * f->bytesPerRow() + x * 4);
        hash *= 1099511628211ull;
      }
    return hash;
  }
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int fail(const char* what) {
  std::fprintf(stderr, "bench_movie_import: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TimingApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  QTemporaryDir cameraDir, workDir;
  QProcess extension;
  bench::startExtension(extension, cameraDir.path());
  qputenv("TAMBERLO_LIBRARY_DIR", (workDir.path() + "/library").toUtf8());

  const QString movie = workDir.path() + "/clip.mp4";
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t",
                          QString::number(seconds), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast",
                          movie});
  if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0) return fail("ffmpeg could not make the movie");

  Settings::shared().useFile(workDir.path() + "/settings.ini");
  Settings::shared().setArguments({});
  // The whole window, as a person has it: the import line and the pending tile are drawn too.
  shell::MainWindow window;
  window.show();
  model::AppModel& model = window.content()->model();
  library::CardLibrary& library = model.library();
  camera::CameraFeeder& feeder = model.feeder();
  stage::Stage& stage = model.videoStage();
  feeder.connect();
  spinUntil([&] { return feeder.isConnected(); }, 10000);
  bench::ChangeWatcher client(cameraDir.path());
  TickWatcher ticks(cameraDir.path());
  if (!feeder.isConnected() || !client.ok() || !ticks.ok()) return fail("the camera is not reachable");

  const media::Frame frames[] = {solidFrame(Qt::red), solidFrame(Qt::blue)};
  int tick = 0;
  QTimer pusher;
  pusher.setTimerType(Qt::PreciseTimer);
  pusher.setInterval(1000 / 30);
  QObject::connect(&pusher, &QTimer::timeout, [&] { feeder.feed(frames[tick++ % 2]); });
  pusher.start();
  spin(500);

  StallMeter stalls;
  std::vector<double> quietStallMs, tickGaps, quietTickGaps, stallMs, queuedMs, finishStallMs, finishQueuedMs, convertMs;
  std::optional<render::CardContent> converted;
  library::PendingCards& pending = stage.movieImports().pending();
  for (int run = 0; run < runs; ++run) {
    const double quietStart = nowMs();
    stalls.start();
    spin(2000);
    stalls.stop();
    quietStallMs.push_back(stalls.longestMs());
    quietTickGaps.push_back(longestGap(ticks.since(quietStart)));

    const qsizetype cards = library.cards().size();
    stalls.start();
    app.longestQueuedCallMs = 0;
    app.recording = true;
    const double start = nowMs();
    stage.importFile(movie, false, true);
    // The conversion proper: until its last percent is in (the loop then is written whole).
    if (!spinUntil([&] { return pending.count() == 0 || (pending.at(0).progress && *pending.at(0).progress >= 1.0); },
                   600000))
      return fail("the conversion did not finish");
    const double convertedAt = nowMs();
    stallMs.push_back(stalls.longestMs());
    queuedMs.push_back(app.longestQueuedCallMs);
    const int meterTicks = stalls.ticks();
    const std::vector<double> changes = client.changesSince(start);
    const std::vector<double> sent = ticks.since(start);
    // Then the turns that store the poster and the card.
    stalls.start();
    app.longestQueuedCallMs = 0;
    if (!spinUntil([&] { return library.cards().size() == cards + 1 && pending.count() == 0; }, 60000))
      return fail("the converted movie never became a card");
    spin(60);
    app.recording = false;
    stalls.stop();
    finishStallMs.push_back(stalls.longestMs());
    finishQueuedMs.push_back(app.longestQueuedCallMs);
    converted = library.cards().constLast().content;
    if (!converted->videoFile || !library.loopFile(converted->videoFile)) return fail("the new card holds no loop");
    const double elapsed = convertedAt - start;
    if (meterTicks < elapsed / 4) return fail("the stall meter hardly ticked: it measured nothing");
    if (changes.size() < size_t(elapsed / 1000 * 30 / 2)) return fail("the camera client saw too few pictures");
    convertMs.push_back(elapsed);
    if (sent.size() < size_t(elapsed / 1000 * 30 * 8 / 10)) return fail("the camera hardly ticked");
    tickGaps.push_back(longestGap(sent));
  }

  // The converted clip on air, as the stage plays it into the camera, against a caption card.
  pusher.stop();
  const auto cpuOver = [&](int ms) {
    const double cpu = cpuSeconds();
    const double start = nowMs();
    spin(ms);
    return 100.0 * (cpuSeconds() - cpu) / ((nowMs() - start) / 1000.0);
  };
  stage.setDraft({std::nullopt, "Caption on air", std::nullopt});
  stage.take(false);
  spin(1000);
  const double captionCpu = cpuOver(5000);
  // A loop cost as it plays on air: the same stage, the same camera, 5 s after a second's start.
  // The stage's On Air preview follows every sixth loop picture: how many came says it played.
  int previews = 0;
  QObject::connect(&stage, &stage::Stage::livePreviewChanged, [&] { ++previews; });
  const auto loopCpu = [&](const render::CardContent& card, double* cpu) {
    stage.setDraft(card);
    stage.take(false);
    if (!stage.isPlayingLoop()) return false;
    spin(1000);
    const int changesBefore = ticks.changes();
    const int previewsBefore = previews;
    *cpu = cpuOver(5000);
    return previews - previewsBefore >= 5 * 30 / stage::Stage::kLoopPreviewEvery * 8 / 10 &&
           ticks.changes() > changesBefore;
  };
  double convertedCpu = 0, recordedCpu = 0;
  if (!loopCpu(*converted, &convertedCpu)) return fail("the converted clip did not play at 30 pictures a second");
  // A loop of the same length written as the recorder writes its loops, for comparison.
  const QString recorded = library.loopsDirectory() + "/0F0F0F0F-0000-4000-8000-000000000000.mov";
  if (!testing::writePatternMovie(recorded.toStdString(), seconds * 30, 30000, 1000))
    return fail("the recorder-like loop could not be written");
  QImage poster(1280, 720, QImage::Format_RGB32);
  poster.fill(Qt::darkGray);
  const render::CardContent recordedCard{library.savePoster(poster), QString(), QFileInfo(recorded).fileName()};
  if (!loopCpu(recordedCard, &recordedCpu)) return fail("the recorder-like loop did not play at 30 pictures a second");

  std::printf("A %d s 1080p30 H.264 movie made into a loop card, %zu runs (medians):\n", seconds, tickGaps.size());
  std::printf("  conversion: %.1f s (%.0f frames a second)\n", percentile(convertMs, 0.5) / 1000,
              seconds * 30 / (percentile(convertMs, 0.5) / 1000));
  std::printf("  longest gap between two pictures the camera sent a client: %.1f ms during the conversion (max %.1f), "
              "%.1f ms over 2 quiet seconds\n",
              percentile(tickGaps, 0.5), percentile(tickGaps, 1.0), percentile(quietTickGaps, 0.5));
  std::printf("  main thread's longest stall during the conversion: %.2f ms (max %.2f; %.2f ms over 2 quiet seconds); "
              "longest queued call %.2f ms\n",
              percentile(stallMs, 0.5), percentile(stallMs, 1.0), percentile(quietStallMs, 0.5), percentile(queuedMs, 0.5));
  std::printf("  storing the new card (poster, card, Up Next): longest stall %.2f ms, longest queued call %.2f ms\n",
              percentile(finishStallMs, 0.5), percentile(finishQueuedMs, 0.5));
  // Decoding costs with the bits a picture takes: the rates tell how alike the two loops' pictures are.
  const auto megabits = [&](const QString& file) { return QFileInfo(file).size() * 8.0 / 1e6 / seconds; };
  std::printf("  CPU of the process with it on air: %.1f %% of a core (%.1f Mbit/s); %.1f %% with a loop of the same "
              "length written as the recorder writes (%.1f Mbit/s, plainer pictures); %.1f %% with a caption card\n",
              convertedCpu, megabits(*library.loopFile(converted->videoFile)), recordedCpu, megabits(recorded),
              captionCpu);
  extension.terminate();
  extension.waitForFinished(5000);
  return 0;
}
