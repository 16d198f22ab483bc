// "Choose Image…" for a 6000 × 4000 JPEG, against the real camera extension:
//   - the main thread's time: the button's handler (the dialog answered at once through its seam)
//     plus the longest queued call the import hands back to the main thread (caching the decoded
//     picture, rendering Up Next, storing the session); the checking, copying and decoding run on
//     the import queue;
//   - the longest gap between two new pictures at a camera client while the main thread pushes a
//     new picture every 1/30 s (as during a Fade or a loop on air), from the click until Up Next
//     shows the picture, next to the same gap over a quiet second without an import.
// Prints medians over several runs; run from build/bin (it starts the extension beside it).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/shell/draft_editor.h"
#include "app/render/frame_renderer.h"
#include "app/stage/stage.h"
#include "bench/support/camera_bench_support.h"
#include "bench/support/change_watcher.h"
#include "bench/support/main_thread_timing.h"
#include "bench/support/plain_actions.h"
#include "platform/ui/desktop.h"
#include "shared/camera_identity.h"

using namespace tamberlo;
using bench::nowMs;
using bench::percentile;
using bench::TimingApplication;
using bench::longestGap;
using bench::solidFrame;
using bench::spin;
using bench::spinUntil;

namespace {

QString makePhoto(const QString& folder) {
  QImage photo(6000, 4000, QImage::Format_RGB32);
  for (int y = 0; y < photo.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
    for (int x = 0; x < photo.width(); ++x) row[x] = qRgb((x * 255) / 6000, (y * 255) / 4000, (x ^ y) & 0xFF);
  }
  const QString path = folder + "/photo.jpg";
  photo.save(path, "JPG", 90);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TimingApplication app(argc, argv);
  QTemporaryDir cameraDir, workDir;
  QProcess extension;
  bench::startExtension(extension, cameraDir.path());
  qputenv("TAMBERLO_LIBRARY_DIR", (workDir.path() + "/library").toUtf8());

  const QString photo = makePhoto(workDir.path());
  library::CardLibrary library(QList<library::Starter>{});
  camera::CameraFeeder feeder;
  feeder.connect();
  // connect() returns at once; the link is made on the feeder's queue.
  if (!QTest::qWaitFor([&] { return feeder.isConnected(); }, 10000))
    bench::fail("import: camera not reachable: %s", feeder.status().english().toUtf8().constData());
  bench::ChangeWatcher client(cameraDir.path());
  if (!client.ok()) bench::fail("import: no camera client");
  stage::Stage stage(library, library::videoSessionKey, nullptr,
                     QSizeF(camera::kFrameWidth, camera::kFrameHeight));
  QObject owner;
  const bench::PlainActions actions(&owner);
  shell::DraftEditor editor(stage, actions, {}, 14);
  QObject::connect(actions.action(model::Command::chooseImage), &QAction::triggered, &editor,
                   [&editor] { editor.chooseImageFile(); });
  ui::setImageFileChooser([&](QWidget*) { return std::optional<QString>(photo); });

  // A new picture every tick from the main thread, as a Fade or a loop on air makes them.
  const media::Frame frames[] = {solidFrame(Qt::red), solidFrame(Qt::blue)};
  int tick = 0;
  QTimer pusher;
  pusher.setTimerType(Qt::PreciseTimer);
  pusher.setInterval(1000 / 30);
  QObject::connect(&pusher, &QTimer::timeout, [&] { feeder.feed(frames[tick++ % 2]); });
  pusher.start();
  spin(500);

  std::vector<double> clicks, queued, totals, gaps, quietGaps, imports;
  constexpr int kRuns = 7;
  for (int run = 0; run < kRuns; ++run) {
    const double quietStart = nowMs();
    spin(1000);
    quietGaps.push_back(longestGap(client.changesSince(quietStart)));

    stage.setDraft({std::nullopt, QString("run %1").arg(run), std::nullopt});
    spin(100);
    app.longestQueuedCallMs = 0;
    app.recording = true;
    const double start = nowMs();
    editor.chooseImageButton()->click();
    const double click = nowMs() - start;
    const bool shown = spinUntil([&] { return stage.draft().imageFile.has_value(); }, 20000);
    const double done = nowMs();
    spin(60);  // the frames right after the picture arrived count too
    app.recording = false;
    if (!shown) bench::fail("import %d: the picture never became Up Next", run);
    clicks.push_back(click);
    queued.push_back(app.longestQueuedCallMs);
    totals.push_back(click + app.longestQueuedCallMs);
    imports.push_back(done - start);
    gaps.push_back(longestGap(client.changesSince(start)));
  }
  pusher.stop();
  // The gaps are a feed's only if pictures arrived at the pusher's pace.
  if (client.changesSince(0).size() < static_cast<size_t>(kRuns * 30))
    bench::fail("import: only %zu new pictures reached the client", client.changesSince(0).size());

  std::printf("Choose Image… of a 6000 × 4000 JPEG, %zu runs (medians):\n", totals.size());
  std::printf("  main thread: %.2f ms (click %.2f ms + longest queued call %.2f ms; max %.2f ms)\n",
              percentile(totals, 0.5), percentile(clicks, 0.5), percentile(queued, 0.5),
              percentile(totals, 1.0));
  std::printf("  click to Up Next showing it: %.0f ms (off the main thread)\n", percentile(imports, 0.5));
  std::printf("  longest gap between new pictures at a camera client: %.1f ms during the import (max %.1f), "
              "%.1f ms over a quiet second\n",
              percentile(gaps, 0.5), percentile(gaps, 1.0), percentile(quietGaps, 0.5));
  extension.terminate();
  extension.waitForFinished(5000);
  return 0;
}
