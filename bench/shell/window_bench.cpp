// Figures for the main window, on whatever platform Qt is given (offscreen by default):
//   - start to the first painted window, with an empty library and with 1,000 and 10,000 cards
//     (each start in a fresh process; median of several);
//   - a Fade with the window shown and fed to the real extension: distinct pictures a camera
//     client receives, the largest gap between them, and main-thread CPU per fade tick with both
//     previews updating;
//   - idle with the window shown and a still card on air: the application's CPU;
//   - the pattern camera (29.5 Hz, a clock of its own) with the window shown: Fades between it and
//     a card both ways (largest gap at the client), and the application's CPU with it on air.
// Prints its figures; run from build/bin (it starts the programs beside it).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <vector>

#include "app/camera/camera_feeder.h"
#include "app/render/card_content.h"
#include "app/recording/live_camera.h"
#include "app/library/card_library.h"
#include "app/shell/content_view.h"
#include "app/shell/main_window.h"
#include "app/model/app_model.h"
#include "app/stage/stage.h"
#include "bench/support/camera_bench_support.h"
#include "bench/support/change_watcher.h"
#include "platform/cmio/client/stream_client.h"
#include "platform/settings/settings.h"
#include "platform/ui/style.h"

using namespace tamberlo;
using bench::nowMs;
using bench::percentile;
using bench::ChangeWatcher;

namespace {

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The process's CPU in percent of a core over each of three 4 s runs of a plain event loop, as
// the program runs: QTest::qWait wakes every 10 ms and would count its own polling as the
// window's.
std::vector<double> cpuShareOverThreeRuns() {
  std::vector<double> shares;
  for (int run = 0; run < 3; ++run) {
    const double cpuBefore = processCpuMs();
    const double wallBefore = nowMs();
    QEventLoop loop;
    QTimer::singleShot(4000, &loop, &QEventLoop::quit);
    loop.exec();
    shares.push_back(100.0 * (processCpuMs() - cpuBefore) / (nowMs() - wallBefore));
  }
  return shares;
}

// Child: from the top of main to the first paint of the window's content, in ms.
int childStartUp(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  QApplication app(argc, argv);
  ui::applyApplicationStyle(app);
  Settings::shared().setArguments({});
  shell::MainWindow window;
  struct FirstPaint : QObject {
    QElapsedTimer* clock;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) {
        // Report after this paint has been done.
        QMetaObject::invokeMethod(qApp, [this] {
          std::printf("%.1f\n", double(clock->nsecsElapsed()) / 1e6);
          QCoreApplication::exit(0);
        }, Qt::QueuedConnection);
      }
      return false;
    }
  } filter;
  filter.clock = &clock;
  window.content()->installEventFilter(&filter);
  window.show();
  return QApplication::exec();
}

void benchStartUp(const QString& workDir, const char* self) {
  // Libraries of 1,000 and 10,000 cards (each made once, read by every start).
  for (const auto& [folder, count] : {std::pair{"thousand", 1000}, std::pair{"tenthousand", 10000}}) {
    qputenv("TAMBERLO_LIBRARY_DIR", (workDir + "/" + folder).toUtf8());
    library::CardLibrary library(QList<library::Starter>{});
    for (int i = 0; i < count; ++i) library.addCard({std::nullopt, QString("Card %1").arg(i), std::nullopt});
  }
  for (const char* name : {"empty", "thousand", "tenthousand"}) {
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      // The empty library is made anew for every start, as a first start would.
      const QString library = QString("%1/%2%3").arg(workDir, name).arg(std::string(name) == "empty" ? run : 0);
      env.insert("TAMBERLO_LIBRARY_DIR", std::string(name) == "empty" ? library : workDir + "/" + name);
      env.insert("TAMBERLO_CAMERA_SERVICE_DIR", workDir + "/no-camera");
      env.insert("XDG_CONFIG_HOME", workDir + "/config");
      child.setProcessEnvironment(env);
      child.start(self, {"--child-startup"});
      child.waitForFinished(30000);
      bool ok = false;
      const double ms = QString::fromUtf8(child.readAllStandardOutput()).trimmed().toDouble(&ok);
      if (ok) times.push_back(ms);
    }
    std::printf("start to first painted window, %s library: median %.0f ms, max %.0f ms (%zu starts)\n", name,
                percentile(times, 0.5), percentile(times, 1.0), times.size());
  }
}

void benchFadeAndIdle(const QString& workDir) {
  QProcess extension;
  bench::startExtension(extension, workDir + "/camera");
  qputenv("TAMBERLO_LIBRARY_DIR", (workDir + "/fade").toUtf8());
  shell::MainWindow window;
  window.show();
  model::AppModel& model = window.content()->model();
  if (!QTest::qWaitFor([&] { return model.feeder().isConnected(); }, 10000))
    bench::fail("fade: camera not reachable: %s", model.feeder().status().english().toUtf8().constData());
  auto watcher = std::make_unique<ChangeWatcher>(workDir + "/camera");
  if (!watcher->ok()) bench::fail("fade: no camera client");
  stage::Stage& stage = model.videoStage();
  std::vector<double> counts, gaps, tickCpu;
  // Solid pictures, so the centre of every blended frame differs from the one before.
  std::vector<QString> pictures;
  for (const QColor& colour : {QColor(Qt::red), QColor(Qt::blue)}) {
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = workDir + "/" + colour.name().mid(1) + ".png";
    image.save(path);
    pictures.push_back(*model.library().importImage(path));
  }
  for (int i = 0; i < 6; ++i) {
    stage.setDraft({pictures[i % 2], "", std::nullopt});
    QTest::qWait(300);
    const double start = nowMs();
    const double cpuBefore = threadCpuMs();
    stage.take(true);
    QTest::qWaitFor([&] { return !stage.isFading(); }, 5000);
    const double cpu = threadCpuMs() - cpuBefore;
    QTest::qWait(200);
    const std::vector<double> changes = watcher->changesSince(start);
    double gap = 0;
    for (size_t k = 1; k < changes.size(); ++k) gap = std::max(gap, changes[k] - changes[k - 1]);
    counts.push_back(double(changes.size()));
    gaps.push_back(gap);
    tickCpu.push_back(cpu / (stage::Stage::kFadeSeconds * 1000.0 / stage::Stage::kFadeIntervalMs + 1));
    if (changes.size() < 20) bench::fail("fade with the window shown: only %zu distinct pictures", changes.size());
  }
  std::printf("fade with the window shown: %.0f distinct pictures at the client (median), largest gap %.1f ms "
              "(median of runs, worst %.1f ms); main-thread CPU per tick %.2f ms\n",
              percentile(counts, 0.5), percentile(gaps, 0.5), percentile(gaps, 1.0), percentile(tickCpu, 0.5));

  // Idle: a still card on air, nothing changing, nobody in this process watching the camera.
  watcher.reset();
  QTest::qWait(1500);
  const std::vector<double> idle = cpuShareOverThreeRuns();
  std::printf("idle with the window shown and a still on air: %.2f %% of a core (median of 3 x 4 s)\n",
              percentile(idle, 0.5));

  // The camera with the window shown. A pixel in the pattern's last colour bar, which is dark and
  // still (the moving bar never passes it), against the red and blue cards.
  stage.setDraft(render::liveCameraContent());
  if (!QTest::qWaitFor([&] { return model.liveCamera().state() == recording::LiveCamera::State::live; }, 10000))
    bench::fail("camera: the pattern camera did not go live with the window shown");
  watcher = std::make_unique<ChangeWatcher>(workDir + "/camera", 1200, 90);
  if (!watcher->ok()) bench::fail("camera fade: no camera client");
  bench::spin(500);
  std::vector<double> toCamera, toCard;
  for (int i = 0; i < 10; ++i) {
    const bool intoCamera = stage.draft().liveCamera;
    bench::spinToRandomPhase(300);
    const double start = nowMs();
    stage.take(true);
    bench::spin(1000);
    std::vector<double> changes = watcher->changesSince(start);
    double gap = 0;
    for (size_t k = 1; k < changes.size(); ++k) gap = std::max(gap, changes[k] - changes[k - 1]);
    if (changes.size() < 20) bench::fail("camera fade: only %zu distinct pictures in its second", changes.size());
    (intoCamera ? toCamera : toCard).push_back(gap);
    bench::spin(300);
  }
  std::printf("fade card -> camera with the window shown: largest gap median %.1f ms, max %.1f ms (%zu fades)\n",
              percentile(toCamera, 0.5), percentile(toCamera, 1.0), toCamera.size());
  std::printf("fade camera -> card with the window shown: largest gap median %.1f ms, max %.1f ms (%zu fades)\n",
              percentile(toCard, 0.5), percentile(toCard, 1.0), toCard.size());
  if (!stage.live() || !stage.live()->liveCamera) {
    stage.take(false);
    bench::spin(300);
  }
  if (!stage.live() || !stage.live()->liveCamera) bench::fail("camera: not on air for the CPU figure");
  watcher.reset();
  bench::spin(1000);
  const std::vector<double> onAir = cpuShareOverThreeRuns();
  std::printf("the pattern camera on air with the window shown: %.2f %% of a core (median of 3 x 4 s)\n",
              percentile(onAir, 0.5));
  extension.kill();
  extension.waitForFinished(5000);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc > 1 && std::string(argv[1]) == "--child-startup") return childStartUp(argc, argv);
  QApplication app(argc, argv);
  ui::applyApplicationStyle(app);
  QTemporaryDir work;
  qputenv("XDG_CONFIG_HOME", (work.path() + "/config").toUtf8());
  Settings::shared().useFile(work.path() + "/settings.ini");
  Settings::shared().setArguments({});
  benchStartUp(work.path(), argv[0]);
  // Listed only for the window's own run, after the start-ups timed without it.
  qputenv("TAMBERLO_TEST_CAMERA", "pattern");
  qputenv("TAMBERLO_TEST_CAMERA_FPS", "29.5");
  benchFadeAndIdle(work.path());
  return 0;
}
