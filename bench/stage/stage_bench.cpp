// Figures for the stage and the application model, against the real camera extension:
//   - a Cut: from take() to the new picture reaching a camera client, 100 Cuts each at a random
//     phase of the camera's 30 Hz tick (median, p90, p99, max), with an empty library and with
//     10,000 saved cards;
//   - a caption keystroke: the main thread's time in setDraft (render and session hand-over) with
//     1,000 and 10,000 saved cards, the writes it costs, and when the last key is on disk;
//   - a Fade: frames handed out over the second, the largest interval between them, and the
//     main-thread work of one tick (still pictures are made once; each tick blends, previews and
//     feeds a feeder connected to the real extension);
//   - start-up: from starting `tamberlo` to its first On Air frame reaching a camera client,
//     with an empty library and with 1,000 saved cards.
// Prints its figures; run from build/bin (it starts the programs beside it).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/library/library_document.h"
#include "app/model/app_model.h"
#include "app/render/frame_renderer.h"
#include "app/stage/stage.h"
#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/client/stream_client.h"
#include "bench/support/camera_bench_support.h"
#include "bench/support/change_watcher.h"
#include "shared/camera_identity.h"
#include "tests/support/frame_sinks.h"

using namespace tamberlo;
using bench::nowMs;
using bench::centreWord;
using bench::percentile;

namespace {

QString importSolid(library::CardLibrary& library, const QColor& colour, const QString& dir) {
  QImage image(64, 36, QImage::Format_RGB32);
  image.fill(colour);
  const QString path = dir + "/" + colour.name().mid(1) + ".png";
  image.save(path);
  return *library.importImage(path);
}

// A library folder whose document holds `count` caption cards.
QString libraryWithCards(const QString& folder, int count) {
  QDir().mkpath(folder);
  QList<library::Card> cards;
  for (int i = 0; i < count; ++i)
    cards.append({QUuid::createUuid(), {std::nullopt, QString("Saved card number %1").arg(i), std::nullopt}});
  QFile file(folder + "/library.json");
  file.open(QIODevice::WriteOnly);
  file.write(library::encodeLibraryDocument(cards, {}));
  return folder;
}

void benchCut(const QString& cameraDir, const QString& workDir, int savedCards) {
  qputenv("TAMBERLO_LIBRARY_DIR", libraryWithCards(workDir + QString("/cut-library-%1").arg(savedCards), savedCards).toUtf8());
  model::AppModel model;
  model.feeder().connect();
  // connect() returns at once; the link is made on the feeder's queue.
  if (!QTest::qWaitFor([&] { return model.feeder().isConnected(); }, 10000))
    bench::fail("cut: camera not reachable: %s", model.feeder().status().english().toUtf8().constData());
  bench::ChangeWatcher client(cameraDir);
  if (!client.ok()) bench::fail("cut: no camera client");
  auto& stage = model.videoStage();
  std::vector<render::CardContent> cards;
  for (int i = 0; i < 8; ++i)
    cards.push_back({importSolid(model.library(), QColor::fromHsv(i * 45, 255, 255), workDir), "", std::nullopt});
  constexpr int kCuts = 100;
  std::vector<double> latencies;
  for (int i = 0; i < kCuts; ++i) {
    stage.setDraft(cards[i % cards.size()]);
    const uint32_t expected = centreWord(stage.draftFrame());
    bench::spinToRandomPhase(40);  // the previous picture settles; then any phase of the tick
    const double start = nowMs();
    const qint64 pushedBefore = model.feeder().framesPushed();
    stage.take(false);
    const bool dropped = model.feeder().framesPushed() == pushedBefore;
    const double arrived = client.waitFor(expected);
    if (arrived > 0) latencies.push_back(arrived - start);
    if (getenv("BENCH_VERBOSE") && arrived - start > 40) std::printf("  slow cut %.1f ms (its first push found the queue full: %d)\n", arrived - start, dropped);
  }
  if (latencies.size() < kCuts)
    bench::fail("cut with %d saved cards: only %zu of %d Cuts reached the client", savedCards, latencies.size(), kCuts);
  std::printf("cut with %d saved cards: take() to client at random phases: %s\n", savedCards,
              bench::distribution(latencies).c_str());
}

// One caption keystroke on the main thread: setDraft with the caption one letter longer, which
// renders Up Next and hands the session to the library's writer. Keys come 40 ms apart, as in
// fast typing, so the writer works while the next key is handled. Then: how many documents the
// typing cost, and how long after the last key the document held it.
void benchKeystroke(const QString& workDir, int savedCards) {
  const QString folder = libraryWithCards(workDir + QString("/typing-library-%1").arg(savedCards), savedCards);
  qputenv("TAMBERLO_LIBRARY_DIR", folder.toUtf8());
  library::CardLibrary library(QList<library::Starter>{});
  stage::Stage stage(library, library::videoSessionKey, nullptr, QSizeF(camera::kFrameWidth, camera::kFrameHeight));
  library.flush();
  const qint64 writesBefore = library.documentWrites();
  const QString sentence = "Back in five minutes, the coffee machine needs me. ";
  std::vector<double> keys;
  QString caption;
  double lastKey = 0;
  for (int i = 0; i < 150; ++i) {
    caption += sentence[i % sentence.size()];
    const double start = nowMs();
    stage.setDraft({std::nullopt, caption, std::nullopt});
    lastKey = nowMs();
    keys.push_back(lastKey - start);
    if (i + 1 < 150) QTest::qWait(40);
  }
  QFile file(folder + "/library.json");
  const QByteArray last = caption.toUtf8();
  double storedAfter = -1;
  while (nowMs() - lastKey < 5000) {
    file.open(QIODevice::ReadOnly);
    const bool stored = file.readAll().contains(last);
    file.close();
    if (stored) {
      storedAfter = nowMs() - lastKey;
      break;
    }
    QTest::qWait(2);
  }
  // The two parts of a keystroke apart: the render, and handing the session to the writer.
  std::vector<double> renders, handOvers;
  for (int i = 0; i < 150; ++i) {
    const QString text = caption.left(i + 1);
    double start = nowMs();
    const media::Frame frame = render::renderCardFrame(QImage(), text, 1280, 720);
    renders.push_back(nowMs() - start);
    start = nowMs();
    library.setSession(library::videoSessionKey, {std::nullopt, text + "!", std::nullopt}, std::nullopt);
    handOvers.push_back(nowMs() - start);
    QTest::qWait(40);
  }
  std::printf("keystroke with %d saved cards: main thread median %.2f ms, p99 %.2f ms (render alone median %.2f ms, "
              "session hand-over median %.3f ms); %lld writes for %zu keys; last key on disk after %.0f ms\n",
              savedCards, percentile(keys, 0.5), percentile(keys, 0.99), percentile(renders, 0.5),
              percentile(handOvers, 0.5), static_cast<long long>(library.documentWrites() - writesBefore), keys.size(),
              storedAfter);
}

void benchFade(const QString& workDir) {
  qputenv("TAMBERLO_LIBRARY_DIR", (workDir + "/fade-library").toUtf8());
  library::CardLibrary library(QList<library::Starter>{});
  std::vector<double> times;
  test::FunctionSink sink([&](const media::Frame&) { times.push_back(nowMs()); });
  stage::Stage stage(library, library::videoSessionKey, &sink, QSizeF(camera::kFrameWidth, camera::kFrameHeight));
  stage.setDraft({importSolid(library, Qt::black, workDir), "From", std::nullopt});
  stage.take(false);
  stage.setDraft({importSolid(library, Qt::white, workDir), "To", std::nullopt});
  for (int run = 0; run < 3; ++run) {
    times.clear();
    const double start = nowMs();
    stage.take(true);
    while (stage.isFading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    double largest = 0;
    for (size_t i = 1; i < times.size(); ++i) largest = std::max(largest, times[i] - times[i - 1]);
    std::printf("fade %d: %zu frames in %.0f ms, largest interval %.1f ms, first after %.1f ms\n", run, times.size(),
                times.empty() ? 0 : times.back() - start, largest, times.empty() ? 0 : times.front() - start);
    if (times.size() < 25) bench::fail("fade %d: only %zu frames handed out in its second", run, times.size());
  }
  // The work of one tick on the main thread: blend, preview, and the hand-off to a feeder
  // connected to the real extension (which pushes the frame into the camera's input at once).
  camera::CameraFeeder feeder;
  feeder.connect();
  if (!QTest::qWaitFor([&] { return feeder.isConnected(); }, 10000))
    bench::fail("fade tick: camera not reachable: %s", feeder.status().english().toUtf8().constData());
  const qint64 pushedBefore = feeder.framesPushed();
  const QImage from = render::stillImageFromFrame(stage.liveFrame());
  const QImage to = render::stillImageFromFrame(stage.draftFrame());
  std::vector<double> tick;
  for (int i = 0; i < 200; ++i) {
    const double t0 = nowMs();
    media::Frame f = render::blendImages(from, to, 1280, 720, i / 200.0);
    QImage preview = render::previewImageFromFrame(f);
    feeder.feed(f);
    tick.push_back(nowMs() - t0);
    QCoreApplication::processEvents();  // the camera's releases come back, as between real ticks
  }
  if (feeder.framesPushed() - pushedBefore < 190)
    bench::fail("fade tick: only %lld of 200 blended frames went into the camera",
                static_cast<long long>(feeder.framesPushed() - pushedBefore));
  std::printf("fade tick main-thread work (blend, preview, feed a connected camera): median %.2f ms, p99 %.2f ms\n",
              percentile(tick, 0.5), percentile(tick, 0.99));
  feeder.disconnect();
}

double startUpOnce(const QString& cameraDir, const QString& libraryDir, bench::ChangeWatcher& client) {
  const uint32_t before = client.last();
  QProcess app;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TAMBERLO_LIBRARY_DIR", libraryDir);
  env.insert("TAMBERLO_CAMERA_SERVICE_DIR", cameraDir);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const double start = nowMs();
  app.start(QCoreApplication::applicationDirPath() + "/tamberlo", {});
  double arrived = -1;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 15000) {
    const uint32_t word = client.last();
    if (word != before && word != camera::kPlaceholderWord) {
      arrived = client.waitFor(word);
      break;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  app.terminate();
  app.waitForFinished(5000);
  QTest::qWait(300);  // the extension shows the placeholder again
  return arrived > 0 ? arrived - start : -1;
}

void benchStartUp(const QString& cameraDir, const QString& workDir) {
  bench::ChangeWatcher client(cameraDir);
  if (!client.ok()) bench::fail("start-up: no camera client");
  const QString big = workDir + "/big-library";
  {
    qputenv("TAMBERLO_LIBRARY_DIR", big.toUtf8());
    library::CardLibrary library(QList<library::Starter>{});
    for (int i = 0; i < 1000; ++i) library.addCard({std::nullopt, QString("Card %1").arg(i), std::nullopt});
  }
  for (const auto& [name, folder] : {std::pair<const char*, QString>{"empty library", ""}, {"1,000 cards", big}}) {
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
      QString dir = folder;
      QTemporaryDir fresh;
      if (dir.isEmpty()) dir = fresh.path();
      const double ms = startUpOnce(cameraDir, dir, client);
      if (ms > 0) runs.push_back(ms);
    }
    if (runs.size() < 4) bench::fail("start-up, %s: the first frame reached the client in only %zu of 5 runs", name, runs.size());
    std::printf("start-up, %s: process start to first frame at a client: median %.0f ms over %zu runs\n", name,
                percentile(runs, 0.5), runs.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir cameraDir, workDir;
  QProcess extension;
  bench::startExtension(extension, cameraDir.path());
  for (const int savedCards : {0, 10000}) benchCut(cameraDir.path(), workDir.path(), savedCards);
  for (const int savedCards : {1000, 10000}) benchKeystroke(workDir.path(), savedCards);
  benchFade(workDir.path());
  benchStartUp(cameraDir.path(), workDir.path());
  extension.terminate();
  extension.waitForFinished(5000);
  return 0;
}
