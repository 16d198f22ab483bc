// Figures for the saved-cards section, in a real window (offscreen unless QT_QPA_PLATFORM says
// otherwise) over a library of still cards with pictures:
//   - opening with 1,000 and 10,000 cards: the library and stage, then the view until its grid
//     has painted once; how many thumbnails were drawn to fill the tiles in view, against how
//     many tiles are in view, and how long until all of them showed;
//   - scrolling from the first card to the last at 10,000 cards, a step every frame (60 Hz): the
//     longest the main thread stayed away from its event loop, the thumbnails drawn on the way,
//     and the process's resident memory afterwards.
//   - filtering at 10,000 cards: typing "Back in f" into the filter field a key at a time, the
//     longest a keystroke kept the main thread (the filter, the grid's new layout and paint).
// Prints medians of several runs (`--runs N`, default 3; `--rows-per-step N`, default 2).
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>

#include <sys/resource.h>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/shell/card_grid_view.h"
#include "app/library/card_library.h"
#include "app/shell/library_view.h"
#include "app/library/thumbnail_cache.h"
#include "app/stage/stage.h"
#include "bench/library/sample_library.h"
#include "platform/settings/settings.h"
#include "shared/camera_identity.h"
#include "platform/ui/style.h"

using namespace tamberlo;

namespace {

// Times every event the main thread handles from its event loop (nested deliveries count as
// part of the outer one): the longest of them is the longest stall a user could feel.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuStart = threadCpuNs();
    const Switches switchesStart = switches();
    const QEvent::Type type = event->type();  // the event may be gone once handled
    const char* receiverClass = receiver->metaObject()->className();
    const bool handled = QApplication::notify(receiver, event);
    longestCpuNs_ = std::max(longestCpuNs_, threadCpuNs() - cpuStart);
    if (clock.nsecsElapsed() > kFrameNs) ++overFrame_;
    ++events_;
    if (const qint64 ns = clock.nsecsElapsed(); ns > longestNs_) {
      const Switches end = switches();
      longestNs_ = ns;
      longestWhat_ = QStringLiteral("event %1 to %2, %3 ms on the processor, %4 waits, %5 preemptions")
                         .arg(int(type))
                         .arg(QString::fromLatin1(receiverClass))
                         .arg((threadCpuNs() - cpuStart) / 1e6, 0, 'f', 1)
                         .arg(end.voluntary - switchesStart.voluntary)
                         .arg(end.involuntary - switchesStart.involuntary);
    }
    --depth_;
    return handled;
  }

  void resetLongest() {
    overFrame_ = 0;
    events_ = 0;
    longestNs_ = 0;
    longestCpuNs_ = 0;
    longestWhat_.clear();
  }
  double longestMs() const { return longestNs_ / 1e6; }
  // The most processor time one event took on the main thread: the stall without the time the
  // thread waited for a core (this machine is shared).
  double longestCpuMs() const { return longestCpuNs_ / 1e6; }
  // Events that kept the main thread longer than a 60 Hz frame, of all events handled.
  qint64 overFrame() const { return overFrame_; }
  qint64 events() const { return events_; }
  // Which event it was: its type number and the class that received it.
  const QString& longestWhat() const { return longestWhat_; }

 private:
  static constexpr qint64 kFrameNs = 16'666'667;
  int depth_ = 0;
  qint64 overFrame_ = 0;
  qint64 events_ = 0;
  qint64 longestNs_ = 0;
  qint64 longestCpuNs_ = 0;
  QString longestWhat_;

  struct Switches {
    long voluntary = 0;  // the thread waited (a lock, the disk, the display)
    long involuntary = 0;  // another thread took the core
  };
  static Switches switches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return Switches{usage.ru_nvcsw, usage.ru_nivcsw};
  }

  static qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64{now.tv_sec} * 1000000000 + now.tv_nsec;
  }
};

TimedApplication* timedApp() { return static_cast<TimedApplication*>(QCoreApplication::instance()); }

void runEventsFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

template <typename Done>
bool waitFor(Done done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

long residentKiB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').first().toLong();
  }
  return -1;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct OpenFigures {
  double libraryMs = 0;  // CardLibrary read
  double stageMs = 0;  // Stage constructed (Up Next and On Air rendered)
  double firstPaintMs = 0;  // LibraryView constructed, shown, grid painted once
  double thumbnailsMs = 0;  // from the first paint until every tile in view has its picture
  double rendered = 0;  // thumbnails drawn by then
  double inView = 0;  // tiles in view
};

struct ScrollFigures {
  double longestStallMs = 0;
  double longestCpuMs = 0;
  double overFrame = 0;
  double events = 0;
  QString longestWhat;
  double longestStepMs = 0;  // the scroll call itself, outside the event loop
  double rendered = 0;
  double heldMiB = 0;
  double residentMiB = 0;
  double peakMiB = 0;
};

class Run {
 public:
  explicit Run(const QString& folder) { qputenv("TAMBERLO_LIBRARY_DIR", folder.toUtf8()); }

  OpenFigures open() {
    OpenFigures figures;
    QElapsedTimer clock;
    clock.start();
    library_ = std::make_unique<library::CardLibrary>(QList<library::Starter>{});
    figures.libraryMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    stage_ =
        std::make_unique<stage::Stage>(*library_, library::videoSessionKey, nullptr, QSizeF(camera::kFrameWidth, camera::kFrameHeight));
    figures.stageMs = clock.nsecsElapsed() / 1e6;

    clock.restart();
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle(QStringLiteral("Tamberlo"));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(20, 20, 20, 20);
    view_ = new shell::LibraryView(*stage_, *library_, new QAction(QStringLiteral("Save Up Next as Card"), window_.get()),
                                   QStringLiteral("double-click to fade on air"),
                                     [this] { stage_->take(true); });
    layout->addWidget(view_);
    window_->setFixedWidth(856);
    window_->resize(856, 480);
    window_->show();
    shell::CardGridView& grid = view_->grid();
    waitFor([&] { return grid.tilesPainted() > 0; }, 30000);
    figures.firstPaintMs = clock.nsecsElapsed() / 1e6;

    clock.restart();
    const auto [first, last] = grid.visibleRows();
    figures.inView = last - first + 1;
    library::ThumbnailCache& thumbnails = view_->thumbnails();
    waitFor([&] { return thumbnails.renderedCount() >= figures.inView && thumbnails.pendingCount() == 0; }, 60000);
    figures.thumbnailsMs = clock.nsecsElapsed() / 1e6;
    runEventsFor(100);  // anything drawn beyond the tiles in view would show up now
    figures.rendered = static_cast<double>(thumbnails.renderedCount());
    return figures;
  }

  ScrollFigures scrollToEnd(int rowsPerStep) {
    ScrollFigures figures;
    shell::CardGridView& grid = view_->grid();
    library::ThumbnailCache& thumbnails = view_->thumbnails();
    const qint64 renderedBefore = thumbnails.renderedCount();
    QScrollBar* bar = grid.verticalScrollBar();
    const int step = rowsPerStep * (grid.tileHeight() + shell::CardGridView::kSpacing);
    timedApp()->resetLongest();
    QElapsedTimer clock;
    while (bar->value() < bar->maximum()) {
      clock.restart();
      bar->setValue(std::min(bar->maximum(), bar->value() + step));
      figures.longestStepMs = std::max(figures.longestStepMs, clock.nsecsElapsed() / 1e6);
      runEventsFor(16);
    }
    waitFor([&] { return thumbnails.pendingCount() == 0; }, 60000);
    runEventsFor(100);
    figures.longestStallMs = timedApp()->longestMs();
    figures.longestWhat = timedApp()->longestWhat();
    figures.longestCpuMs = timedApp()->longestCpuMs();
    figures.overFrame = static_cast<double>(timedApp()->overFrame());
    figures.events = static_cast<double>(timedApp()->events());
    figures.rendered = static_cast<double>(thumbnails.renderedCount() - renderedBefore);
    figures.heldMiB = thumbnails.heldBytes() / 1048576.0;
    figures.residentMiB = residentKiB("VmRSS:") / 1024.0;
    figures.peakMiB = residentKiB("VmHWM:") / 1024.0;
    return figures;
  }

  // The longest main-thread time of one keystroke, typed into the empty filter a key at a time,
  // and the filter cleared again.
  double filterKeystrokes(const QString& typed) {
    QLineEdit* filter = view_->filterField();
    double longest = 0;
    QElapsedTimer clock;
    for (const QChar key : typed) {
      timedApp()->resetLongest();
      clock.restart();
      filter->insert(QString(key));  // as a key press does: textChanged, the filter, a reset
      const double inCall = clock.nsecsElapsed() / 1e6;
      runEventsFor(16);  // the layout and paint it asked for
      longest = std::max({longest, inCall + timedApp()->longestMs()});
    }
    filter->clear();
    runEventsFor(50);
    return longest;
  }

  ~Run() {
    window_.reset();
    stage_.reset();
    library_.reset();
  }

 private:
  std::unique_ptr<library::CardLibrary> library_;
  std::unique_ptr<stage::Stage> stage_;
  std::unique_ptr<QWidget> window_;
  shell::LibraryView* view_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApplication app(argc, argv);
  ui::applyApplicationStyle(app);
  int runs = 3;
  int rowsPerStep = 2;
  const QStringList arguments = QApplication::arguments();
  for (int i = 1; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--runs")) runs = std::max(1, arguments[i + 1].toInt());
    if (arguments[i] == QLatin1String("--rows-per-step")) rowsPerStep = std::max(1, arguments[i + 1].toInt());
  }
  QTemporaryDir scratch;
  Settings::shared().useFile(scratch.filePath(QStringLiteral("settings.ini")));

  for (int count : {1000, 10000}) {
    const QString folder = scratch.filePath(QStringLiteral("library-%1").arg(count));
    if (!bench::writeSampleLibrary(folder, count)) {
      std::fprintf(stderr, "could not write a library of %d cards\n", count);
      return 1;
    }
    std::vector<double> library, stageTimes, firstPaint, thumbs, rendered, inView;
    std::vector<double> stall, stallCpu, step, scrolled, held, resident, peak, keystroke;
    for (int r = 0; r < runs; ++r) {
      Run run(folder);
      const OpenFigures open = run.open();
      library.push_back(open.libraryMs);
      stageTimes.push_back(open.stageMs);
      firstPaint.push_back(open.firstPaintMs);
      thumbs.push_back(open.thumbnailsMs);
      rendered.push_back(open.rendered);
      inView.push_back(open.inView);
      if (count == 10000) {
        const ScrollFigures scroll = run.scrollToEnd(rowsPerStep);
        stall.push_back(scroll.longestStallMs);
        stallCpu.push_back(scroll.longestCpuMs);
        std::printf("  run %d: longest stall %.1f ms (%s); %.0f of %.0f events over 16.7 ms\n", r + 1,
                    scroll.longestStallMs, qPrintable(scroll.longestWhat), scroll.overFrame, scroll.events);
        step.push_back(scroll.longestStepMs);
        scrolled.push_back(scroll.rendered);
        held.push_back(scroll.heldMiB);
        resident.push_back(scroll.residentMiB);
        peak.push_back(scroll.peakMiB);
        keystroke.push_back(run.filterKeystrokes(QStringLiteral("Back in f")));
      }
    }
    std::printf(
        "%5d cards: library %.1f ms, stage %.1f ms, view to first paint %.1f ms (first run %.1f ms); "
        "%.0f thumbnails drawn for %.0f tiles in view, all shown %.0f ms after the first paint\n",
        count, median(library), median(stageTimes), median(firstPaint), firstPaint.front(), median(rendered),
        median(inView), median(thumbs));
    if (!stall.empty()) {
      std::printf(
          "%5d cards, scrolled to the end %d rows a frame: longest main-thread stall %.1f ms "
          "(%.1f ms of processor time; scroll call %.1f ms), %.0f thumbnails drawn on the way, %.1f MiB held; "
          "resident %.0f MiB (peak %.0f MiB)\n",
          count, rowsPerStep, median(stall), median(stallCpu), median(step), median(scrolled), median(held),
          median(resident), median(peak));
      std::printf("%5d cards, typing \"Back in f\" into the filter: longest keystroke %.1f ms of main thread\n", count,
                  median(keystroke));
    }
    std::fflush(stdout);
  }
  return 0;
}
